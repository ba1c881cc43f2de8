import QtQuick
import QtQuick.Controls

// An image that acts as a button, with no tint or highlight of its own.
// `name` is what it does ("Refresh"), for screen readers.
AbstractButton {
    id: control
    property alias source: image.source
    readonly property alias status: image.status
    property string name: ""
    property int imageWidth: width
    property int imageHeight: height

    hoverEnabled: true
    padding: 0
    focusPolicy: Qt.NoFocus
    background: null
    contentItem: Item {
        Image {
            id: image
            anchors.centerIn: parent
            width: control.imageWidth
            height: control.imageHeight
            sourceSize.width: control.imageWidth * 2
            sourceSize.height: control.imageHeight * 2
        }
    }
    Accessible.role: Accessible.Button
    Accessible.name: name
}
