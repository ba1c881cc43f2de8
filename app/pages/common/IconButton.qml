import QtQuick
import QtQuick.Controls

// An image that acts as a button, with no tint or highlight of its own.
// `name` is what it does ("Refresh"), for screen readers.
AbstractButton {
    id: control
    property alias source: image.source
    property string name: ""
    property int imageWidth: implicitWidth
    property int imageHeight: implicitHeight

    hoverEnabled: true
    padding: 0
    focusPolicy: Qt.NoFocus
    background: null
    contentItem: Image {
        id: image
        sourceSize.width: control.imageWidth * 2
        sourceSize.height: control.imageHeight * 2
        fillMode: Image.PreserveAspectFit
    }
    Accessible.role: Accessible.Button
    Accessible.name: name
}
