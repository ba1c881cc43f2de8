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
    // The label centred over the rest of the cell (after the inset), as the
    // cells of a centred column are; the arrows follow it.
    property bool centred: false
    readonly property Item labelItem: label
    signal hoverMoved(bool inside)

    hoverEnabled: true
    focusPolicy: Qt.NoFocus
    padding: 0
    background: null
    onHoveredChanged: hoverMoved(hovered)

    contentItem: Item {
        Row {
            anchors.verticalCenter: parent.verticalCenter
            x: cell.centred ? cell.labelInset + Math.max(0, (cell.width - cell.labelInset - label.width) / 2)
                            : cell.labelInset
            spacing: 6
            Text {
                id: label
                text: cell.text
                color: AppPalette.text
                font.pixelSize: AppPalette.fontSize
                anchors.verticalCenter: parent.verticalCenter
                // A label longer than its column (as in some languages)
                // takes a second line, and only then a smaller size.
                width: Math.min(implicitWidth, cell.width - cell.labelInset - 16)
                height: cell.height
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.WordWrap
                maximumLineCount: 2
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 9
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
