import QtQuick
import QtQuick.Controls

// A clickable text in the accent colour.
Label {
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
