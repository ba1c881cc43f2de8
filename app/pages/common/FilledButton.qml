import QtQuick
import QtQuick.Controls

// The App's push button: accent fill with white text, or, with `light`, a
// pale fill with accent text. Its text shrinks to stay on one line.
AbstractButton {
    id: control
    property bool light: false
    property url iconSource: ""

    implicitWidth: 150
    implicitHeight: 34
    hoverEnabled: true
    focusPolicy: Qt.NoFocus
    background: Rectangle {
        radius: 3
        color: control.light ? (control.hovered ? AppPalette.accentLightHover : AppPalette.accentLight)
                             : (control.hovered ? AppPalette.accentHover : AppPalette.accent)
    }
    contentItem: Row {
        spacing: 6
        Image {
            visible: control.iconSource != ""
            source: control.iconSource
            width: 14; height: 14
            sourceSize: Qt.size(28, 28)
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            id: label
            text: control.text
            width: control.availableWidth - (control.iconSource != "" ? 20 : 0)
            height: control.availableHeight
            color: control.light ? AppPalette.accent : "white"
            font.pixelSize: 13
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 8
            horizontalAlignment: control.iconSource != "" ? Text.AlignLeft : Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }
    leftPadding: 8
    rightPadding: 8
    Accessible.role: Accessible.Button
    Accessible.name: text
}
