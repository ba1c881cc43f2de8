import QtQuick
import QtQuick.Controls
import HaldenApp

// The update overlay: a 500 x 220 panel on a translucent backdrop over the
// whole window, with the release notes, "Remind me later" and "Update and
// restart". It never forces the update.
Rectangle {
    id: overlay
    objectName: "updateView"
    property QtObject home: null
    readonly property var update: home && home.updateModel ? home.updateModel : ({})
    color: "#4C000000"

    // The backdrop takes every click.
    MouseArea { anchors.fill: parent }

    DialogCard {
        anchors.centerIn: parent
        width: 500; height: 220
        title: qsTr("Update")
        showLogo: false
        onCloseClicked: overlay.home.isShowUpdateView = false

        Image {
            x: 24; y: 4
            width: 88; height: 88; sourceSize: Qt.size(176, 176)
            source: AppPalette.image("update_picture")
        }
        Column {
            x: 132; y: 4
            width: parent.width - 156
            spacing: 6
            UiText {
                objectName: "updateTitle"
                text: qsTr("Time to update")
                font.pixelSize: 15; font.bold: true
                height: 22
            }
            Label {
                objectName: "updateNotes"
                width: parent.width
                height: 60
                text: overlay.update.desc || ""
                color: AppPalette.muted
                font.pixelSize: 12
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
        LinkText {
            objectName: "remindLater"
            anchors.left: parent.left; anchors.leftMargin: 132
            anchors.bottom: parent.bottom; anchors.bottomMargin: 28
            text: qsTr("Remind me later")
            color: AppPalette.muted
            onClicked: overlay.home.clickRemindMeLater()
        }
        FilledButton {
            objectName: "updateAndRestart"
            anchors.right: parent.right; anchors.rightMargin: 24
            anchors.bottom: parent.bottom; anchors.bottomMargin: 20
            width: 170; height: 34
            text: qsTr("Update and restart")
            onClicked: overlay.home.clickToUpdate()
        }
    }
}
