import QtQuick
import QtQuick.Controls
import HaldenApp

// The static-package details: a veil over the whole window and a 492 x 270
// card with the offer, and one row per package of the offer (name,
// remaining IPs, and a radio that marks the package exits are taken from).
// Only the close icon closes it; a click on the veil does nothing.
Rectangle {
    id: overlay
    objectName: "staticIpDetailsView"
    property QtObject model: null
    color: "#4C000000"

    MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons }

    Rectangle {
        anchors.centerIn: parent
        width: 492; height: 270
        radius: 6
        color: "white"
        Accessible.role: Accessible.Dialog
        Accessible.name: qsTr("Details")
        DialogShadow { radius: 6 }

        Row {
            x: 20; height: 48
            spacing: 8
            Image {
                anchors.verticalCenter: parent.verticalCenter
                width: 20; height: 20; sourceSize: Qt.size(40, 40)
                source: AppPalette.image("PortForwardList_logo")
            }
            UiText { anchors.verticalCenter: parent.verticalCenter; text: qsTr("Details"); font.bold: true; font.pixelSize: 15; height: 24 }
        }
        IconButton {
            objectName: "detailsClose"
            anchors.right: parent.right; anchors.rightMargin: 16; y: 16
            width: 16; height: 16; imageWidth: 16; imageHeight: 16
            name: qsTr("Close")
            source: AppPalette.image("PortForwardList_close")
            onClicked: overlay.model.closeStaticIpDetails()
        }
        Row {
            x: 20; y: 50
            height: 24
            UiText { text: qsTr("To be extracted in the : "); height: 24 }
            // The offer's name is shown as is.
            UiText {
                objectName: "detailsOffer"
                text: overlay.model && overlay.model.staticType === 1 ? "USA" : "All countries"
                color: AppPalette.accent
                height: 24
            }
        }
        Rectangle {
            objectName: "detailsHeader"
            x: 20; y: 84
            width: parent.width - 40; height: 34
            color: AppPalette.selected
            Accessible.role: Accessible.Row
            Accessible.name: qsTr("Type") + ", " + qsTr("IPs remaining")
            UiText { x: 12; width: parent.width / 2; height: parent.height; text: qsTr("Type"); color: AppPalette.muted }
            UiText { x: parent.width / 2; width: parent.width / 2 - 40; height: parent.height; text: qsTr("IPs remaining"); color: AppPalette.muted }
        }
        ListView {
            objectName: "detailsPackages"
            x: 20; y: 118
            width: parent.width - 40
            height: parent.height - y - 12
            clip: true
            model: overlay.model ? overlay.model.staticPackages : []
            delegate: AbstractButton {
                id: pack
                required property int index
                required property var modelData
                objectName: "package_" + index
                width: ListView.view.width
                height: 34
                focusPolicy: Qt.NoFocus
                // Package names are shown as is.
                text: modelData.pak_name
                background: Rectangle {
                    color: "white"
                    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: AppPalette.divider }
                }
                contentItem: Item {
                    Text {
                        x: 12; width: parent.width / 2 - 12; height: parent.height
                        text: pack.text; color: AppPalette.text; font.pixelSize: AppPalette.fontSize
                        elide: Text.ElideRight; verticalAlignment: Text.AlignVCenter
                    }
                    Text {
                        x: parent.width / 2; height: parent.height
                        text: String(pack.modelData.balance); color: AppPalette.text; font.pixelSize: AppPalette.fontSize
                        verticalAlignment: Text.AlignVCenter
                    }
                    Image {
                        anchors.right: parent.right; anchors.rightMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        width: 14; height: 14; sourceSize: Qt.size(28, 28)
                        source: AppPalette.image(pack.modelData.is_top === 1 ? "home_long_selected" : "home_long_unselect")
                    }
                }
                onClicked: overlay.model.userSetStaticRequest(modelData.id)
                Accessible.role: Accessible.RadioButton
                Accessible.name: text + ", " + modelData.balance
                Accessible.checkable: true
                Accessible.checked: modelData.is_top === 1
            }
        }
    }
}
