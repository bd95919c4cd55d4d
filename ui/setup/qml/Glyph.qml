// The few line symbols of the first-run screens: the shield with its three
// marks (question, check, slash), the lock and the warning sign.
import QtQuick

Canvas {
    id: glyph
    property string name: "shield"
    property int variant: 0
    property color color: Dark.text
    onColorChanged: requestPaint()
    onNameChanged: requestPaint()
    onVariantChanged: requestPaint()

    onPaint: {
        const c = getContext("2d");
        c.reset();
        const s = width / 12;
        c.scale(s, s);
        c.strokeStyle = glyph.color;
        c.fillStyle = glyph.color;
        c.lineWidth = 1;
        c.lineCap = "round";
        c.lineJoin = "round";
        c.beginPath();
        if (name === "shield") {
            c.moveTo(6, 1.2); c.lineTo(10, 2.6); c.lineTo(10, 6);
            c.bezierCurveTo(10, 8.6, 8.2, 10.2, 6, 10.9);
            c.bezierCurveTo(3.8, 10.2, 2, 8.6, 2, 6);
            c.lineTo(2, 2.6); c.closePath();
            c.stroke();
            c.beginPath();
            if (variant === 1) { c.moveTo(4.3, 6.1); c.lineTo(5.6, 7.4); c.lineTo(7.8, 4.8); }
            else if (variant === 2) {
                c.moveTo(4.8, 4.9); c.bezierCurveTo(4.8, 3.6, 7.2, 3.6, 7.2, 4.9);
                c.bezierCurveTo(7.2, 5.8, 6, 5.9, 6, 6.9);
                c.moveTo(6, 8.3); c.lineTo(6, 8.35);
            } else if (variant === 3) { c.moveTo(4.4, 4.4); c.lineTo(7.6, 7.6); }
            c.stroke();
        } else if (name === "lock") {
            c.rect(2.5, 5.2, 7, 5.3);
            c.moveTo(4, 5.2); c.lineTo(4, 3.8);
            c.bezierCurveTo(4, 1.3, 8, 1.3, 8, 3.8); c.lineTo(8, 5.2);
            c.stroke();
        } else if (name === "warning") {
            c.moveTo(6, 1.5); c.lineTo(11, 10.3); c.lineTo(1, 10.3); c.closePath();
            c.moveTo(6, 4.6); c.lineTo(6, 7.2);
            c.moveTo(6, 8.7); c.lineTo(6, 8.75);
            c.stroke();
        }
    }
}
