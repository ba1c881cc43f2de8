import QtQuick
import QtQuick.Controls
import HaldenApp

// The end of a forward-all run that ran out of IPs: the note and
// "Recharge", which opens the account's payment page.
DialogCard {
    id: view
    objectName: "openAllPortRechargeView"
    property QtObject home: null
    signal done()
    implicitWidth: 400
    implicitHeight: 210
    title: qsTr("Tips")
    showLogo: false
    onCloseClicked: done()

    Row {
        x: 24; y: 4
        width: parent.width - 48
        spacing: 16
        Image {
            width: 48; height: 48; sourceSize: Qt.size(96, 96)
            source: AppPalette.image("tip_left")
        }
        Label {
            objectName: "tipsText"
            width: parent.width - 64
            wrapMode: Text.Wrap
            text: qsTr("Insufficient account balance,unable to continue to withdraw IP.")
            color: AppPalette.text
            font.pixelSize: 14
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
    FilledButton {
        objectName: "rechargeButton"
        anchors.right: parent.right; anchors.rightMargin: 24
        anchors.bottom: parent.bottom; anchors.bottomMargin: 20
        width: 120; height: 32
        text: qsTr("Recharge")
        onClicked: {
            view.done()
            view.home.jumpBrowser(view.home.loginModel.pay_desk_url || "")
        }
    }
}
