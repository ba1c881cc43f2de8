import QtQuick
import QtQuick.Controls
import HaldenApp

// The rebate-level dialog (552 x 367) on its background picture: the
// account's accumulated amount and level and the rules. A click anywhere
// but the close cross opens the invitation page.
Item {
    id: view
    objectName: "rebateLevelView"
    property QtObject home: null
    signal done()
    readonly property var login: home ? home.loginModel : ({})
    readonly property var info: login && login.info ? login.info : null
    readonly property string amount: {
        if (!info || info.total_money === undefined || info.total_money === null) return "0"
        var m = Number(info.total_money)
        return Number.isInteger(m) ? m.toFixed(1) : String(m)
    }
    readonly property string level: String(AppPalette.accountLevel(login))
    implicitWidth: 552
    implicitHeight: 367
    Accessible.role: Accessible.Dialog
    Accessible.name: qsTr("Rules for Inviting Activities")

    Image {
        anchors.fill: parent
        source: AppPalette.image("rebate_level_bg")
        sourceSize: Qt.size(1104, 734)
    }
    MouseArea {
        objectName: "rebateInviteArea"
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: view.home.jumpBrowser(view.login.inviter_url || "")
        // It opens the same invitation page as "Get Free IPs".
        Accessible.role: Accessible.Link
        Accessible.name: qsTr("Get Free IPs")
    }
    IconButton {
        objectName: "rebateClose"
        anchors.right: parent.right; anchors.rightMargin: 16
        anchors.top: parent.top; anchors.topMargin: 16
        width: 24; height: 24; imageWidth: 24; imageHeight: 24
        name: qsTr("Close")
        source: AppPalette.image(view.home && view.home.isRebateCloseHover ? "rebate_close_hov" : "rebate_close_nor")
        onHoveredChanged: view.home.isRebateCloseHover = hovered
        onClicked: view.done()
    }
    Column {
        x: 40; y: 36
        width: parent.width - 80
        spacing: 0
        Label {
            objectName: "rebateTitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: qsTr("Rules for Inviting Activities")
            color: "white"
            font.pixelSize: 20
            font.bold: true
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Item { width: 1; height: 86 }
        Label {
            objectName: "rebateAmount"
            width: parent.width
            wrapMode: Text.Wrap
            // "USD, Lv" is shown as is.
            text: qsTr("Accumulated amount: ") + view.amount + "USD, Lv" + view.level
            color: AppPalette.text
            font.pixelSize: 15
            font.bold: true
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Item { width: 1; height: 16 }
        Label {
            objectName: "rebateRules"
            width: parent.width
            wrapMode: Text.Wrap
            lineHeight: 1.3
            text: qsTr("For example, if you invite user A and A accumulates 1500USD in the account, the commission rate you can get is 4% and the amount of commission you can get is 60USD.")
            color: AppPalette.muted
            font.pixelSize: 13
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
