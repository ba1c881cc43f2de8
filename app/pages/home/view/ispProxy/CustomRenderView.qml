import QtQuick
import QtQuick.Controls
import HaldenApp

// The "Forward Port To Proxy" row of a row menu: on click it reports its
// own rectangle (in window coordinates) so the port sub-menu can open
// beside it. A MenuItem, so screen readers read it as one.
MenuItem {
    id: row
    signal measured(rect area)
    implicitHeight: 30
    padding: 0
    leftPadding: 14
    rightPadding: 12
    focusPolicy: Qt.NoFocus
    hoverEnabled: true
    background: Rectangle { color: row.hovered ? AppPalette.selected : "white" }
    contentItem: Item {
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: row.text
            color: row.hovered ? AppPalette.accent : AppPalette.text
            font.pixelSize: AppPalette.fontSize
        }
        // Says that the entry opens a sub-menu.
        Image {
            objectName: "subMenuArrow"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: 8; height: 12
            sourceSize: Qt.size(16, 24)
            source: AppPalette.image("arrows_right")
        }
    }
    onClicked: {
        var at = mapToItem(null, 0, 0)
        measured(Qt.rect(at.x, at.y, width, height))
    }
    Accessible.role: Accessible.MenuItem
    Accessible.name: text
}
