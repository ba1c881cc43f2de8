import QtQuick
import QtQuick.Controls

// One cell of a sortable column header: the label, and beside it an up
// arrow (descending mark) above a down arrow (ascending mark). The marks and
// the hover flag belong to a sort view model; the cell only reports clicks
// and the pointer entering and leaving.
AbstractButton {
    id: cell
    property bool ascending: false
    property bool descending: false
    property bool hoverFlag: false
    property int labelInset: 0
    signal hoverMoved(bool inside)

    hoverEnabled: true
    focusPolicy: Qt.NoFocus
    padding: 0
    background: null
    onHoveredChanged: hoverMoved(hovered)

    contentItem: Item {
        Row {
            anchors.verticalCenter: parent.verticalCenter
            x: cell.labelInset
            spacing: 6
            Text {
                id: label
                text: cell.text
                color: AppPalette.text
                font.pixelSize: AppPalette.fontSize
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, cell.width - cell.labelInset - 16)
                elide: Text.ElideRight
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                Image {
                    objectName: "upArrow"
                    width: 8; height: 5
                    sourceSize: Qt.size(16, 10)
                    source: AppPalette.image(cell.descending ? (cell.hoverFlag ? "up_blue" : "up_gray") : "up_nor")
                }
                Image {
                    objectName: "downArrow"
                    width: 8; height: 5
                    sourceSize: Qt.size(16, 10)
                    source: AppPalette.image(cell.ascending ? (cell.hoverFlag ? "down_blue" : "down_gray") : "down_nor")
                }
            }
        }
    }
    Accessible.role: Accessible.ColumnHeader
    Accessible.name: text
}
