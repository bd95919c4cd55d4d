// A program's icon from the page model's description of it.
import QtQuick
import Sorvanel.Components

AppIcon {
    property var look: ({})
    kind: look.kind ?? AppIcon.NoIcon
    picture: look.picture
    name: look.name ?? ""
    appleSystem: look.apple === true
    fallback: look.colour ?? "black"
}
