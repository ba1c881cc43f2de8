import QtQuick
import QtQuick.Controls
import HaldenApp

// The voucher dialog (392 x 208): the code field and "Exchange".
DialogCard {
    id: view
    objectName: "cdkView"
    property QtObject home: null
    signal done()
    implicitWidth: 392
    implicitHeight: 208
    title: qsTr("Redeem Cdkey")
    onCloseClicked: done()

    Column {
        x: 24
        width: parent.width - 48
        y: 12
        spacing: 22
        InputField {
            objectName: "cdkField"
            width: parent.width; height: 40
            placeholderText: qsTr("please enter the Cdkey redeem code")
            text: view.home ? view.home.cdkTextController : ""
            onTextEdited: view.home.cdkTextController = text
            onAccepted: view.home.exchangeCdk()
        }
        FilledButton {
            objectName: "exchangeButton"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 160; height: 38
            text: qsTr("Exchange")
            onClicked: view.home.exchangeCdk()
        }
    }
}
