// The element of one visited page: the page kind's QML with the state and
// the kind's model; the world map under its header bar, which holds the map's
// time-window tabs. The page's file and model come as one value, so an item
// is only ever given the model of its own file: while a page is replaced,
// the outgoing item keeps its model until it is gone.
import QtQuick
import Sorvanel.Components
import Sorvanel.Controls

Item {
    id: element
    required property Palette colours
    required property QtObject appState
    property alias loaderName: loader.objectName
    property alias active: loader.active
    // {source, model}
    property var view: ({ source: "", model: null })
    property bool worldMap: false

    // The list pages keep their items from their first visit on, hidden
    // while another page is shown: their model is one for the window's
    // life, and making their rows again on every visit cost more than the
    // rest of a page switch together.
    readonly property var keptSources: [Qt.resolvedUrl("AppsPage.qml"), Qt.resolvedUrl("DestinationsPage.qml")]
    readonly property bool showsKept: keptSources.some(s => String(s) === String(view.source))

    function attach(item, source) {
        if (item.hasOwnProperty("appState")) item.appState = element.appState
        if (item.hasOwnProperty("pageModel")) {
            let own = element.view.model
            item.pageModel = Qt.binding(() => {
                const view = element.view
                if (String(view.source) === source) own = view.model
                return own
            })
        }
        if (item.hasOwnProperty("colours")) item.colours = Qt.binding(() => element.colours)
        else if (item.hasOwnProperty("dark")) item.dark = Qt.binding(() => element.colours.dark)
    }

    Loader {
        id: loader
        anchors.fill: parent
        source: element.showsKept ? "" : element.view.source
        onLoaded: element.attach(item, String(loader.source))
    }
    component KeptPage: Loader {
        property url page
        source: page
        readonly property bool current: String(element.view.source) === String(page)
        // Made at the first visit, kept while the element is active.
        property bool made: false
        onCurrentChanged: if (current) made = true
        Component.onCompleted: made = current
        anchors.fill: parent
        active: loader.active && (made || current)
        visible: current
        onLoaded: element.attach(item, String(page))
        onActiveChanged: if (!active) made = current
    }
    KeptPage { page: element.keptSources[0] }
    KeptPage { page: element.keptSources[1] }
    HeaderBar {
        visible: element.worldMap
        colours: element.colours
        header: StickyHeader {
            offset: 112
            maxOffset: 112
            fold: element.appState.root.foldProgress
            dark: element.colours.dark
            hasTrailing: true
        }
        title: "World Map"
        tile: 1
        trailing: Component {
            TextTabs {
                objectName: element.appState.mapWindowTabs.name
                colours: element.colours
                labels: element.appState.mapWindowTabs.labels
                selected: element.appState.mapWindowTabs.selected
                onChanged: index => element.appState.mapWindowTabs.choose(index)
            }
        }
    }
}
