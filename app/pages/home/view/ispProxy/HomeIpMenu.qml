import QtQuick
import QtQuick.Controls
import HaldenApp

// The row menu of the ISP lists and the port sub-menu beside it, drawn
// from the controller's menu data. The row menu stays open under the
// sub-menu; choosing a port closes both.
Item {
    id: menus
    property QtObject home: null
    property rect forwardRow: Qt.rect(0, 0, 0, 0)
    anchors.fill: parent

    Connections {
        target: menus.home
        function onIpMenuRequested(x, y) {
            subMenu.close()
            ipMenu.x = Math.min(x, menus.width - ipMenu.width)
            ipMenu.y = Math.min(y, menus.height - ipMenu.height)
            ipMenu.open()
        }
        function onPopupMenuRequested() {
            var top = menus.mapFromItem(null, menus.forwardRow.x + menus.forwardRow.width, menus.forwardRow.y - 8)
            subMenu.x = Math.min(top.x, menus.width - subMenu.width)
            subMenu.y = Math.max(0, Math.min(top.y, menus.height - subMenu.height))
            subMenu.open()
        }
        function onIpMenuCloseRequested() {
            subMenu.close()
            ipMenu.close()
        }
    }

    Popup {
        id: ipMenu
        objectName: "ipMenu"
        width: 200
        padding: 1
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onClosed: subMenu.close()
        background: Rectangle { color: "white"; border.color: AppPalette.divider; radius: 3 }
        contentItem: Column {
            Accessible.role: Accessible.PopupMenu
            Repeater {
                model: menus.home ? menus.home.ipMenuItems : []
                delegate: Loader {
                    required property var modelData
                    width: ipMenu.width - 2
                    sourceComponent: modelData.subMenu ? forwardEntry : plainEntry
                    Component {
                        id: forwardEntry
                        CustomRenderView {
                            objectName: "menu_" + modelData.action
                            text: modelData.text
                            onMeasured: function(area) {
                                menus.forwardRow = area
                                menus.home.ipMenuAction(modelData.action)
                            }
                        }
                    }
                    Component {
                        id: plainEntry
                        MenuItem {
                            id: entry
                            objectName: "menu_" + modelData.action
                            implicitHeight: 30
                            padding: 0
                            leftPadding: 14
                            focusPolicy: Qt.NoFocus
                            hoverEnabled: true
                            text: modelData.text
                            background: Rectangle { color: entry.hovered ? AppPalette.selected : "white" }
                            contentItem: Text {
                                text: entry.text
                                color: entry.hovered ? AppPalette.accent : AppPalette.text
                                font.pixelSize: AppPalette.fontSize
                                verticalAlignment: Text.AlignVCenter
                            }
                            onClicked: menus.home.ipMenuAction(modelData.action)
                            Accessible.role: Accessible.MenuItem
                            Accessible.name: text
                        }
                    }
                }
            }
        }
    }

    Popup {
        id: subMenu
        objectName: "portSubMenu"
        width: 150
        height: Math.min(330, ports.contentHeight + 2)
        padding: 1
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        background: Rectangle { color: "white"; border.color: AppPalette.divider; radius: 3 }
        contentItem: ListView {
            id: ports
            objectName: "portSubMenuList"
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: menus.home ? menus.home.popupMenuItems : []
            ScrollBar.vertical: ScrollBar { policy: ports.contentHeight > ports.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded }
            Accessible.role: Accessible.PopupMenu
            delegate: MenuItem {
                id: portEntry
                required property var modelData
                objectName: "port_" + modelData.port
                width: ports.width
                implicitHeight: 30
                padding: 0
                leftPadding: 14
                focusPolicy: Qt.NoFocus
                hoverEnabled: true
                text: modelData.text
                background: Rectangle { color: portEntry.hovered ? AppPalette.selected : "white" }
                contentItem: Text {
                    text: portEntry.text
                    color: portEntry.hovered ? AppPalette.accent : (portEntry.modelData.used ? AppPalette.muted : AppPalette.text)
                    font.pixelSize: AppPalette.fontSize
                    verticalAlignment: Text.AlignVCenter
                }
                onClicked: menus.home.choosePopupMenuPort(modelData.port)
                Accessible.role: Accessible.MenuItem
                Accessible.name: text
            }
        }
    }
}
