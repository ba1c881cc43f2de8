import QtQuick
import QtQuick.Controls
import HaldenApp

// The header strip of the long-term pages (104 high): the static card
// (offer choice, remaining count, "Details", "Recharge") and the local IP
// card.
Item {
    id: strip
    objectName: "longTopView"
    property QtObject home: null
    readonly property QtObject model: home ? home.longProxyViewModel : null
    implicitHeight: 104

    component Card: Rectangle {
        radius: 6
        color: AppPalette.panel
    }
    component Choice: AbstractButton {
        id: choice
        property bool chosen: false
        height: 20
        width: choiceRow.width
        focusPolicy: Qt.NoFocus
        background: null
        contentItem: Item {
            Row {
                id: choiceRow
                height: parent.height
                spacing: 5
                Image {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 14; height: 14; sourceSize: Qt.size(28, 28)
                    source: AppPalette.image(choice.chosen ? "home_long_selected" : "home_long_unselect")
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: choice.text
                    color: AppPalette.text
                    font.pixelSize: AppPalette.fontSize
                }
            }
        }
        Accessible.role: Accessible.RadioButton
        Accessible.name: text
        Accessible.checkable: true
        Accessible.checked: chosen
    }

    Row {
        x: 14; y: 14
        height: parent.height - 28
        spacing: 14
        Card {
            objectName: "staticCard"
            width: 300
            height: parent.height
            Row {
                x: 16; y: 14
                spacing: 10
                Image {
                    width: 20; height: 20; sourceSize: Qt.size(40, 40)
                    source: AppPalette.image("StillHave_long")
                }
                Choice {
                    objectName: "offerUsa"
                    text: qsTr("USA")
                    chosen: strip.model ? strip.model.staticType === 1 : true
                    onClicked: strip.model.chooseStaticType(1)
                }
                Choice {
                    objectName: "offerAll"
                    text: qsTr("All countries")
                    chosen: strip.model ? strip.model.staticType === 2 : false
                    onClicked: strip.model.chooseStaticType(2)
                }
            }
            Row {
                x: 16; y: 42
                spacing: 6
                Label {
                    objectName: "staticRemaining"
                    text: strip.model ? strip.model.remainingCount : 0
                    font.pixelSize: 22
                    font.bold: true
                    color: AppPalette.text
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                UiText { text: "IPs"; height: 30 }
                IconButton {
                    objectName: "staticRefresh"
                    name: qsTr("Refresh")
                    width: 16; height: 16; imageWidth: 16; imageHeight: 16
                    anchors.verticalCenter: parent.verticalCenter
                    source: AppPalette.image(strip.home && strip.home.isIpsRefreshHover ? "ips_refresh_hov" : "ips_refresh_nor")
                    onHoveredChanged: if (strip.home) strip.home.isIpsRefreshHover = hovered
                    onClicked: strip.model.getStaticIpInfoRequest(true)
                }
            }
            Row {
                anchors.right: parent.right; anchors.rightMargin: 16
                y: 48
                spacing: 12
                LinkText {
                    objectName: "detailsLink"
                    text: qsTr("Details")
                    onClicked: strip.model.showStaticIpDetails()
                }
                LinkText {
                    objectName: "staticRechargeLink"
                    text: qsTr("Recharge")
                    onClicked: strip.home.jumpBrowser(strip.home.loginModel.pay_desk_url || "")
                }
            }
        }
        Card {
            objectName: "longLocalIpCard"
            // As wide as the static card: room for any IPv4 address.
            width: 300
            height: parent.height
            Row {
                x: 16; y: 14
                spacing: 8
                Image { width: 20; height: 20; sourceSize: Qt.size(40, 40); source: AppPalette.image("local_ip") }
                UiText { text: qsTr("Local IP "); color: AppPalette.muted; height: 20 }
            }
            Label {
                objectName: "longLocalIp"
                x: 16; y: 44
                width: longCheck.x - x - 8
                elide: Text.ElideRight
                text: strip.home ? strip.home.localIp : "----"
                font.pixelSize: 18
                font.bold: true
                color: AppPalette.text
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            LinkText {
                id: longCheck
                objectName: "longCheckLink"
                anchors.right: parent.right; anchors.rightMargin: 16
                y: 48
                text: qsTr("Check")
                onClicked: strip.home.checkIp(true)
            }
        }
    }
}
