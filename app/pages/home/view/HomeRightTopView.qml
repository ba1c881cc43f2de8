import QtQuick
import QtQuick.Controls
import HaldenApp

// The header strip of the ISP-mode pages: remaining IPs and the local IP.
Item {
    id: strip
    property QtObject home: null
    implicitHeight: 104

    component Card: Rectangle {
        property alias icon: cardIcon.source
        property alias title: cardTitle.text
        default property alias content: body.data
        radius: 6
        color: AppPalette.panel
        Row {
            x: 20; y: 16
            spacing: 8
            Image { id: cardIcon; width: 20; height: 20; sourceSize: Qt.size(40, 40) }
            UiText { id: cardTitle; color: AppPalette.muted; height: 20 }
        }
        Item { id: body; anchors.fill: parent }
    }

    Row {
        anchors.fill: parent
        anchors.margins: 14
        anchors.rightMargin: 20
        spacing: 14
        Card {
            objectName: "stillHaveCard"
            width: (parent.width - 14) / 2
            height: parent.height
            icon: AppPalette.image("still_have")
            title: qsTr("Still Have ")
            Row {
                x: 20; y: 42
                spacing: 6
                Label {
                    objectName: "ipsNumber"
                    text: strip.home ? strip.home.ipsNumber : 0
                    font.pixelSize: 24
                    font.bold: true
                    color: AppPalette.text
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                UiText { text: "IPs"; height: 30 }
                IconButton {
                    objectName: "ipsRefresh"
                    name: qsTr("Refresh")
                    width: 16; height: 16
                    imageWidth: 16; imageHeight: 16
                    anchors.verticalCenter: parent.verticalCenter
                    source: AppPalette.image(strip.home && strip.home.isIpsRefreshHover ? "ips_refresh_hov" : "ips_refresh_nor")
                    onHoveredChanged: if (strip.home) strip.home.isIpsRefreshHover = hovered
                    onClicked: strip.home.getIpsNumber(true)
                }
            }
            LinkText {
                objectName: "rechargeLink"
                anchors.right: parent.right; anchors.rightMargin: 20
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Recharge")
                onClicked: strip.home.jumpBrowser(strip.home.loginModel.pay_desk_url || "")
            }
        }
        Card {
            objectName: "localIpCard"
            width: (parent.width - 14) / 2
            height: parent.height
            icon: AppPalette.image("local_ip")
            title: qsTr("Local IP ")
            Label {
                objectName: "localIp"
                x: 20; y: 44
                text: strip.home ? strip.home.localIp : "----"
                font.pixelSize: 20
                font.bold: true
                color: AppPalette.text
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            LinkText {
                objectName: "checkLink"
                anchors.right: parent.right; anchors.rightMargin: 20
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Check")
                onClicked: strip.home.checkIp(true)
            }
        }
    }
}
