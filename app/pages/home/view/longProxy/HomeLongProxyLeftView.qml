import QtQuick
import QtQuick.Controls
import HaldenApp

// The left panel of the Long-term Proxy mode: logo and version, the
// section title, the entries "ProxyList" and "Used List", and the foot.
Rectangle {
    id: panel
    property QtObject home: null
    readonly property QtObject navigation: home ? home.longProxyViewModel.longLeftNavigationViewModel : null
    width: 198
    color: AppPalette.panel
    Column {
        width: parent.width
        HomeLeftHeader { home: panel.home; title: qsTr("Exclusive long-term") }
        Repeater {
            model: panel.navigation ? panel.navigation.entries : []
            AbstractButton {
                id: entry
                required property var modelData
                objectName: "longNav" + modelData.index
                width: 198; height: 40
                focusPolicy: Qt.NoFocus
                text: qsTr(modelData.label)
                background: Rectangle {
                    color: entry.modelData.background
                    Image {
                        anchors.left: parent.left
                        height: parent.height; width: 4
                        source: AppPalette.image("home_left_icon")
                        sourceSize: Qt.size(8, 80)
                        opacity: entry.modelData.iconOpacity
                    }
                }
                contentItem: Item {
                    Rectangle {
                        x: 28
                        anchors.verticalCenter: parent.verticalCenter
                        width: 6; height: 6; radius: 2
                        color: entry.modelData.dotColor
                    }
                    Text {
                        x: 44
                        width: parent.width - 52
                        height: parent.height
                        text: entry.text
                        color: AppPalette.text
                        font.pixelSize: 14
                        elide: Text.ElideRight
                        verticalAlignment: Text.AlignVCenter
                    }
                }
                onClicked: panel.home.clickLongLeftButton(modelData.index)
                Accessible.role: Accessible.PageTab
                Accessible.name: text
                Accessible.selected: modelData.isShown
            }
        }
    }
    HomeLeftFootView { home: panel.home; anchors.bottom: parent.bottom; width: parent.width }
}
