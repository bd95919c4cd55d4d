import QtQuick

Text {
    font.family: Dark.font
    font.weight: Font.DemiBold
    font.pixelSize: 28
    lineHeight: 34
    lineHeightMode: Text.FixedHeight
    horizontalAlignment: Text.AlignHCenter
    color: Dark.text
}
