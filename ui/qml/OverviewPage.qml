// The Overview: all traffic of the window, the busiest programs and every
// destination by scope, under the permissions warning when one applies.
import QtQuick
import Sorvanel.Controls
import Sorvanel.Components

DetailPageBase {
    id: overview
    objectName: "overviewPage"
    pageId: "app-detail"
    title: "Overview"
    headerBeforeData: true
    icon: Component { OwnAppIcon { dark: overview.pagePalette.dark; side: parent ? parent.width : 32 } }

    Column {
        id: body
        width: parent.width
        spacing: 2 * Theme.rem
        opacity: overview.pageModel && overview.pageModel.dimmed ? 0.3 : 1
        // The destination sections build their rows once they are in place.
        onPositioningComplete: {
            for (let i = 0; i < children.length; ++i)
                if (children[i].placed === false)
                    children[i].placed = true
        }

        // The window's missing-permissions warning, with the way to Settings.
        Loader {
            objectName: "overview-callout"
            active: overview.pageModel !== null && overview.pageModel.callout >= 0
                    && overview.appState !== null && overview.appState.permissions !== null
            visible: active
            width: body.width
            sourceComponent: MissingCallout {
                width: body.width
                colours: overview.pagePalette
                permissions: overview.appState.permissions
                kind: overview.pageModel.callout
                control: Component {
                    Button {
                        objectName: "open-settings"
                        colours: overview.pagePalette
                        text: "Settings"
                        onClicked: overview.pageModel.openSettings()
                    }
                }
            }
        }
        TrafficBlock {
            visible: overview.pageModel !== null && overview.pageModel.loaded
            width: body.width
            colours: overview.pagePalette
            model: overview.pageModel
            live: Component {
                LiveCard { colours: overview.pagePalette; appState: overview.appState; dark: overview.pagePalette.dark }
            }
        }
        TopApps {
            visible: overview.pageModel !== null && overview.pageModel.topAppRows.count > 0
            width: body.width
            colours: overview.pagePalette
            model: overview.pageModel
        }
        Repeater {
            model: overview.pageModel ? overview.pageModel.sectionRows : null
            DestinationSection {
                required property var modelData
                width: body.width
                colours: overview.pagePalette
                badgeColours: overview.badgePalette
                model: overview.pageModel
                part: modelData
                flickable: overview.page.flickable
            }
        }
    }
}
