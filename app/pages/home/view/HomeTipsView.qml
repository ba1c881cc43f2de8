import QtQuick
import QtQuick.Controls
import HaldenApp

// A "Tips" card of the forward-all run: the tip picture, a text, and
// "YES" / "NO".
DialogCard {
    id: view
    property alias text: message.text
    signal yes()
    signal no()
    implicitWidth: 400
    implicitHeight: 210
    title: qsTr("Tips")
    showLogo: false
    showClose: false

    Row {
        x: 24; y: 4
        width: parent.width - 48
        spacing: 16
        Image {
            width: 48; height: 48; sourceSize: Qt.size(96, 96)
            source: AppPalette.image("tip_left")
        }
        Label {
            id: message
            objectName: "tipsText"
            width: parent.width - 64
            wrapMode: Text.Wrap
            color: AppPalette.text
            font.pixelSize: 14
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
    Row {
        anchors.right: parent.right; anchors.rightMargin: 24
        anchors.bottom: parent.bottom; anchors.bottomMargin: 20
        spacing: 12
        FilledButton {
            objectName: "noButton"
            light: true
            width: 96; height: 32
            text: qsTr("NO")
            onClicked: view.no()
        }
        FilledButton {
            objectName: "yesButton"
            width: 96; height: 32
            text: qsTr("YES")
            onClicked: view.yes()
        }
    }
}
