import QtQuick
import QtQuick.Controls
import HaldenApp

// One row of the line list. The record's texts come from the list model's
// roles; the row names its cells in order for screen readers.
Rectangle {
    id: cell
    property QtObject home: null
    property string ip: ""
    property string pingText: ""
    property string country: ""
    property string state: ""
    property string city: ""
    property string postal: ""
    property string isp: ""
    signal pressed(var mouse)

    // 203.0.113.7 is shown as 203.0.***.***.
    readonly property string maskedIp: {
        var parts = ip.split(".")
        return parts.length >= 3 ? parts[0] + "." + parts[1] + ".***.***" : ip
    }
    readonly property var texts: [maskedIp, pingText, country, state, city, postal, isp]

    height: 30
    color: hover.containsMouse ? AppPalette.selected : "white"
    Accessible.role: Accessible.Row
    Accessible.name: texts.join(", ")

    Repeater {
        model: 7
        Text {
            objectName: "cell" + index
            x: HomeListColumns.margin + HomeListColumns.x(index)
            width: index < 6 ? HomeListColumns.widths[index] : cell.width - x - 20
            height: cell.height
            text: index >= 4 && cell.home ? cell.home.breakWord(cell.texts[index]) : cell.texts[index]
            color: index === 0 ? AppPalette.ipText : AppPalette.text
            font.pixelSize: AppPalette.fontSize
            elide: Text.ElideRight
            maximumLineCount: 1
            wrapMode: Text.NoWrap
            verticalAlignment: Text.AlignVCenter
        }
    }
    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: AppPalette.selected }
    MouseArea {
        id: hover
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onPressed: function(mouse) { cell.pressed(mouse) }
    }
}
