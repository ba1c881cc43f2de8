import QtQuick
import HaldenApp

// One row of the line list. The record's texts come from the list model's
// roles; the row names its cells in order for screen readers. Each cell
// binds to its own text only: when a scrolled row is reused for another
// record, each text is set once.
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

    component CellText: Text {
        required property int column
        objectName: "cell" + column
        x: HomeListColumns.margin + HomeListColumns.x(column)
        width: column < 6 ? HomeListColumns.widths[column] : cell.width - x - 20
        height: cell.height
        color: AppPalette.text
        font.pixelSize: AppPalette.fontSize
        elide: Text.ElideRight
        maximumLineCount: 1
        wrapMode: Text.NoWrap
        verticalAlignment: Text.AlignVCenter
    }

    height: 30
    color: hover.containsMouse ? AppPalette.selected : "white"
    Accessible.role: Accessible.Row
    Accessible.name: [maskedIp, pingText, country, state, city, postal, isp].join(", ")

    CellText { column: 0; text: cell.maskedIp; color: AppPalette.ipText }
    CellText { column: 1; text: cell.pingText }
    CellText { column: 2; text: cell.country }
    CellText { column: 3; text: cell.state }
    CellText { column: 4; text: cell.home ? cell.home.breakWord(cell.city) : cell.city }
    CellText { column: 5; text: cell.home ? cell.home.breakWord(cell.postal) : cell.postal }
    CellText { column: 6; text: cell.home ? cell.home.breakWord(cell.isp) : cell.isp }
    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: AppPalette.selected }
    MouseArea {
        id: hover
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onPressed: function(mouse) { cell.pressed(mouse) }
    }
}
