import QtQuick
import QtQuick.Controls
import HaldenApp

// The context menu of a long-term row: the single entry "Forward Port To
// Proxy", and beside it the port sub-menu (48-high items, at most 330 high,
// scrolling when longer). Choosing a port closes both.
Item {
    id: menus
    property QtObject model: null
    anchors.fill: parent

    Connections {
        target: menus.model
        function onIpMenuRequested(position) {
            subMenu.close()
            var at = menus.mapFromItem(null, position.x, position.y)
            ipMenu.x = Math.min(at.x, menus.width - ipMenu.width)
            ipMenu.y = Math.min(at.y, menus.height - ipMenu.height)
            ipMenu.open()
        }
        function onIpMenuClosed() {
            subMenu.close()
            ipMenu.close()
        }
    }

    Popup {
        id: ipMenu
        objectName: "longIpMenu"
        width: 200
        padding: 1
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onClosed: subMenu.close()
        background: Rectangle { color: "white"; border.color: AppPalette.divider; radius: 3 }
        // The same entry as in the ISP row menu, with its sub-menu arrow.
        contentItem: CustomRenderView {
            objectName: "longMenuForward"
            text: qsTr("Forward Port To Proxy")
            onMeasured: {
                subMenu.x = Math.min(ipMenu.x + ipMenu.width, menus.width - subMenu.width)
                subMenu.y = Math.max(0, Math.min(ipMenu.y - 8, menus.height - subMenu.height))
                subMenu.open()
            }
        }
    }
    Popup {
        id: subMenu
        objectName: "longPortSubMenu"
        width: 180
        height: Math.min(330, ports.contentHeight + 2)
        padding: 1
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
        background: Rectangle { color: "white"; border.color: AppPalette.divider; radius: 3 }
        contentItem: ListView {
            id: ports
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: menus.model ? menus.model.popupMenuItems : []
            ScrollBar.vertical: ScrollBar {}
            Accessible.role: Accessible.PopupMenu
            Accessible.name: qsTr("Forward Port To Proxy")
            delegate: ItemDelegate {
                id: item
                required property int index
                required property var modelData
                objectName: "longPort_" + modelData.port
                width: ListView.view.width
                height: 48
                leftPadding: 14
                focusPolicy: Qt.NoFocus
                hoverEnabled: true
                text: modelData.text
                background: Rectangle { color: item.hovered ? AppPalette.selected : "white" }
                contentItem: Text {
                    text: item.text
                    color: item.hovered ? AppPalette.accent : AppPalette.text
                    font.pixelSize: AppPalette.fontSize
                    verticalAlignment: Text.AlignVCenter
                }
                onClicked: menus.model.choosePopupMenuItem(index)
                Accessible.role: Accessible.MenuItem
                Accessible.name: text
            }
        }
    }
}
