import QtQuick
import QtQuick.Controls
import HaldenApp

// The personal-centre panel under the user name: the account, "Recharge",
// "Get Free IPs", and the menu entries (feedback, help, update check,
// language, sign-in or sign-out).
Rectangle {
    id: panel
    objectName: "personalCenterView"
    property QtObject home: null
    readonly property var login: home ? home.loginModel : ({})
    readonly property string userName: home && home.isLogin && login.info && login.info.username ? login.info.username : "--"
    width: 220
    height: column.height + 24
    radius: 6
    color: "white"
    border.color: AppPalette.divider
    Accessible.role: Accessible.Pane
    Accessible.name: header.text

    // Clicks inside the panel stay in it.
    MouseArea { anchors.fill: parent }

    component MenuEntry: AbstractButton {
        id: entry
        property bool hoverFlag: false
        property url iconSource: ""
        signal hoverMoved(bool inside)
        width: parent.width
        height: 34
        hoverEnabled: true
        focusPolicy: Qt.NoFocus
        padding: 0
        leftPadding: 4
        background: null
        onHoveredChanged: hoverMoved(hovered)
        contentItem: Row {
            spacing: 8
            Image {
                visible: entry.iconSource != ""
                anchors.verticalCenter: parent.verticalCenter
                width: 16; height: 16; sourceSize: Qt.size(32, 32)
                source: entry.iconSource
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: entry.text
                color: entry.hoverFlag ? "#0D86FF" : "#43556B"
                font.pixelSize: 13
            }
        }
        Accessible.role: Accessible.MenuItem
        Accessible.name: text
    }

    Column {
        id: column
        x: 14; y: 12
        width: parent.width - 28
        spacing: 4
        Row {
            width: parent.width
            height: 36
            spacing: 8
            Image {
                anchors.verticalCenter: parent.verticalCenter
                width: 32; height: 32; sourceSize: Qt.size(64, 64)
                source: AppPalette.image("account_logo")
                Accessible.role: Accessible.Graphic
                Accessible.name: qsTr("Log In")
                Accessible.ignored: true
            }
            Label {
                id: header
                objectName: "personalCenterId"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 40
                text: "ID: " + (panel.home ? panel.home.breakWord(panel.userName) : panel.userName)
                color: AppPalette.text
                font.pixelSize: 13
                font.bold: true
                elide: Text.ElideRight
                maximumLineCount: 1
                wrapMode: Text.WrapAnywhere
                Accessible.role: Accessible.StaticText
                Accessible.name: "ID: " + panel.userName
            }
        }
        Row {
            width: parent.width
            height: 30
            spacing: 10
            FilledButton {
                objectName: "personalRecharge"
                width: 84; height: 28
                text: qsTr("Recharge")
                onClicked: {
                    panel.home.jumpBrowser(panel.login.pay_desk_url || "")
                    panel.home.isShowPersonalCenter = false
                }
            }
            AbstractButton {
                id: freeIps
                objectName: "getFreeIps"
                anchors.verticalCenter: parent.verticalCenter
                height: 24
                width: freeRow.width
                hoverEnabled: true
                focusPolicy: Qt.NoFocus
                background: null
                text: qsTr("Get Free IPs")
                onHoveredChanged: panel.home.isGetFreeIpsHover = hovered
                contentItem: Item {
                    Row {
                        id: freeRow
                        height: parent.height
                        spacing: 4
                        Image {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 14; height: 14; sourceSize: Qt.size(28, 28)
                            source: AppPalette.image("gift")
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: freeIps.text
                            font.pixelSize: 12
                            font.underline: true
                            color: panel.home && panel.home.isGetFreeIpsHover ? "#FF8A8F" : "#F0474F"
                        }
                    }
                }
                onClicked: panel.home.jumpBrowser(panel.login.inviter_url || "")
                Accessible.role: Accessible.Link
                Accessible.name: text
            }
        }
        Rectangle { width: parent.width; height: 1; color: AppPalette.divider }
        MenuEntry {
            objectName: "personalFeedback"
            text: qsTr("Feedback")
            hoverFlag: panel.home ? panel.home.isFeedbackHover : false
            onHoverMoved: function(inside) { panel.home.isFeedbackHover = inside }
            onClicked: { panel.home.isShowPersonalCenter = false; panel.home.showFeedbackViewAlert() }
        }
        MenuEntry {
            objectName: "personalHelpCenter"
            text: qsTr("Help Center")
            hoverFlag: panel.home ? panel.home.isHelpCenterHover : false
            onHoverMoved: function(inside) { panel.home.isHelpCenterHover = inside }
            onClicked: {
                panel.home.isShowPersonalCenter = false
                panel.home.jumpBrowser(panel.home.configModel.s5_help_url || "")
            }
        }
        MenuEntry {
            objectName: "personalUpdate"
            text: qsTr("Update")
            hoverFlag: panel.home ? panel.home.isUpdateHover : false
            onHoverMoved: function(inside) { panel.home.isUpdateHover = inside }
            onClicked: { panel.home.isShowPersonalCenter = false; panel.home.checkUpdateRequest(true) }
        }
        MenuEntry {
            objectName: "personalLanguage"
            text: qsTr("Language")
            hoverFlag: panel.home ? panel.home.isLanguageHover : false
            iconSource: AppPalette.image(hoverFlag ? "globe_hov" : "globe_nor")
            onHoverMoved: function(inside) { panel.home.isLanguageHover = inside }
            onClicked: { panel.home.isShowPersonalCenter = false; panel.home.showLanguageSelectViewAlert() }
        }
        MenuEntry {
            objectName: "personalLogInOut"
            text: panel.home && panel.home.isLogin ? qsTr("Log Out") : qsTr("Log In")
            hoverFlag: panel.home ? panel.home.isLogOutHover : false
            onHoverMoved: function(inside) { panel.home.isLogOutHover = inside }
            onClicked: {
                var wasSignedIn = panel.home.isLogin
                panel.home.isShowPersonalCenter = false
                panel.home.showLoginPage()
                if (wasSignedIn) panel.home.logout()
            }
        }
    }
}
