// One table row, 48 px high; its cells go inside. In a list view only the
// rows in view exist at all.
import QtQuick
import Sorvanel.Components

Item {
    height: 48
}
