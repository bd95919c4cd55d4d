// The page of a kind whose view is not built yet: the page panel alone.
import QtQuick

Item {
    objectName: "placeholderPage"
    property QtObject appState
}
