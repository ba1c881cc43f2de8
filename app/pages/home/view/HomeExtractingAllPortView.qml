import QtQuick
import QtQuick.Controls
import HaldenApp

// The progress of a forward-all run: the bar, the IP being bound and the
// count bound so far, all live; "Cancel" stops the run after the current
// port (the ports bound so far stay bound).
DialogCard {
    id: view
    objectName: "extractingAllPortView"
    property QtObject home: null
    signal cancelled()
    implicitWidth: 440
    implicitHeight: 180
    title: qsTr("Extracting...")
    showLogo: false
    showClose: false

    Column {
        x: 24; y: 8
        width: parent.width - 48
        spacing: 14
        ProgressBar {
            id: bar
            objectName: "extractProgress"
            width: parent.width; height: 8
            from: 0; to: 1
            value: view.home ? view.home.extractProgress : 0
            background: Rectangle { radius: 4; color: AppPalette.unselectedDot }
            contentItem: Item {
                Rectangle {
                    width: bar.visualPosition * parent.width
                    height: parent.height
                    radius: 4
                    color: AppPalette.accent
                }
            }
            Accessible.role: Accessible.ProgressBar
            Accessible.name: qsTr("Extracting...")
        }
        Item {
            width: parent.width; height: 20
            UiText {
                objectName: "extractNowIp"
                width: parent.width / 2
                text: qsTr("Now IP:") + (view.home ? view.home.extractNowIp : "")
                height: 20
            }
            UiText {
                objectName: "extractProcessing"
                anchors.right: parent.right
                horizontalAlignment: Text.AlignRight
                width: parent.width / 2
                text: qsTr("Processing:") + (view.home ? view.home.extractProcessing : "")
                height: 20
            }
        }
    }
    FilledButton {
        objectName: "cancelButton"
        anchors.right: parent.right; anchors.rightMargin: 24
        anchors.bottom: parent.bottom; anchors.bottomMargin: 18
        light: true
        width: 96; height: 32
        text: qsTr("Cancel")
        onClicked: view.cancelled()
    }
}
