// The program's own icon in the variant of the appearance, drawn as an app's
// in-bundle icon.
import QtQuick
import Sorvanel.Components

AppIcon {
    property bool dark: false

    kind: AppIcon.InBundle
    picture: Widgets.ownIcon(dark)
    name: "Sorvanel"
    fallback: "transparent"
}
