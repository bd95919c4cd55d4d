import QtQuick

Text {
    property real maximumWidth: 440
    width: Math.min(implicitWidth, maximumWidth)
    wrapMode: Text.Wrap
    font.family: Dark.font
    font.pixelSize: 15
    lineHeight: 22
    lineHeightMode: Text.FixedHeight
    horizontalAlignment: Text.AlignHCenter
    color: Dark.textMuted
}
