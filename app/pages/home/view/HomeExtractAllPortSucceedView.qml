import QtQuick
import QtQuick.Controls
import HaldenApp

// The end of a forward-all run: the ports bound (green) and the failed
// attempts; "YES" closes it.
DialogCard {
    id: view
    objectName: "extractAllPortSucceedView"
    property QtObject home: null
    signal done()
    implicitWidth: 400
    implicitHeight: 180
    title: qsTr("Extract IP process completed")
    showLogo: false
    showClose: false

    Row {
        x: 24; y: 10
        spacing: 40
        UiText {
            objectName: "extractSuccess"
            text: qsTr("Success: ") + (view.home ? view.home.extractSuccessCount : 0)
            color: AppPalette.green
            font.pixelSize: 15
            height: 24
        }
        UiText {
            objectName: "extractFailed"
            text: qsTr("Failed: ") + (view.home ? view.home.extractFailedCount : 0)
            font.pixelSize: 15
            height: 24
        }
    }
    FilledButton {
        objectName: "yesButton"
        anchors.right: parent.right; anchors.rightMargin: 24
        anchors.bottom: parent.bottom; anchors.bottomMargin: 20
        width: 96; height: 32
        text: qsTr("YES")
        onClicked: view.done()
    }
}
