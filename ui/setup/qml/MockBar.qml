// A placeholder for a line of text.
import QtQuick

Rectangle {
    height: 4
    radius: 2
    color: Dark.bar
}
