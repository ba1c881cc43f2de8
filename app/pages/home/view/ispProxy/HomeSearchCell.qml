import QtQuick
import QtQuick.Controls
import HaldenApp

// One entry of a location drop-down; its text turns blue under the pointer.
ItemDelegate {
    id: cell
    property QtObject home: null
    implicitHeight: 30
    padding: 0
    leftPadding: 10
    rightPadding: 10
    focusPolicy: Qt.NoFocus
    hoverEnabled: true
    background: Rectangle { color: cell.hovered ? AppPalette.selected : "white" }
    contentItem: Text {
        text: cell.home ? cell.home.breakWord(cell.text) : cell.text
        color: cell.hovered ? AppPalette.accent : AppPalette.text
        font.pixelSize: AppPalette.fontSize
        elide: Text.ElideRight
        maximumLineCount: 1
        verticalAlignment: Text.AlignVCenter
    }
    Accessible.role: Accessible.ListItem
    Accessible.name: text
}
