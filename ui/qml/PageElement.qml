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

    Loader {
        id: loader
        anchors.fill: parent
        source: element.view.source
        onLoaded: {
            if (item.hasOwnProperty("appState")) item.appState = element.appState
            if (item.hasOwnProperty("pageModel")) {
                const source = String(loader.source)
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
    }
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
