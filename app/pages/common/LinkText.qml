import QtQuick
import HaldenApp

// A clickable text in the accent colour. A plain Text, not a Label: a
// Label takes the static-text role again when a screen reader is active,
// and the link would no longer read as a link.
Text {
    id: link
    property bool underline: true
    signal clicked()
    color: AppPalette.accent
    font.pixelSize: AppPalette.fontSize
    font.underline: underline
    Accessible.role: Accessible.Link
    Accessible.name: text
    Accessible.onPressAction: link.clicked()
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: link.clicked()
    }
}
