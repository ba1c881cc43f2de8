import QtQuick
import QtQuick.Controls
import HaldenApp

// One row of the static list: the masked IP, ping, country, state, city in
// five equal columns. Every pointer press goes to the view model, which
// opens the menu on a right click.
Rectangle {
    id: cell
    property QtObject viewModel: null
    property int row: -1
    property string ip: ""
    property string ping: ""
    property string country: ""
    property string stateName: ""
    property string city: ""
    // 203.0.113.7 shows as 203.0.***.***; an address with fewer than three
    // parts shows as is.
    readonly property string maskedIp: {
        var parts = ip.split(".")
        return parts.length > 2 ? parts[0] + "." + parts[1] + ".***.***" : ip
    }
    readonly property var texts: [maskedIp, ping, country, stateName, city]
    height: 40
    color: area.containsMouse ? AppPalette.selected : "white"
    Accessible.role: Accessible.Row
    Accessible.name: texts.join(", ")

    Row {
        anchors.fill: parent
        Repeater {
            model: cell.texts
            Text {
                required property string modelData
                width: cell.width / 5
                height: cell.height
                leftPadding: 12
                text: modelData
                color: AppPalette.text
                font.pixelSize: AppPalette.fontSize
                elide: Text.ElideRight
                verticalAlignment: Text.AlignVCenter
            }
        }
    }
    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: AppPalette.divider }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onPressed: function(mouse) {
            cell.viewModel.pressRow(1, cell.row, mouse.buttons, cell.mapToItem(null, mouse.x, mouse.y))
        }
    }
}
