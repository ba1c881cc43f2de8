import QtQuick
import QtQuick.Controls
import HaldenApp

// One language of the language dialog: its name (blue when selected) and a
// round marker (selected, hover or normal picture).
AbstractButton {
    id: cell
    property bool selectedLanguage: false
    implicitHeight: 30
    hoverEnabled: true
    focusPolicy: Qt.NoFocus
    padding: 0
    background: null
    contentItem: Item {
        Text {
            x: 4
            width: parent.width - 36
            height: parent.height
            text: cell.text
            color: cell.selectedLanguage ? "#0D80FF" : AppPalette.text
            font.pixelSize: 13
            elide: Text.ElideRight
            maximumLineCount: 1
            wrapMode: Text.WrapAnywhere
            verticalAlignment: Text.AlignVCenter
        }
        Image {
            objectName: "languageMarker"
            anchors.right: parent.right; anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            width: 16; height: 16; sourceSize: Qt.size(32, 32)
            source: AppPalette.image(cell.selectedLanguage ? "language_selected"
                                                            : (cell.hovered ? "language_hover" : "language_normal"))
        }
    }
    Accessible.role: Accessible.RadioButton
    Accessible.name: text
    Accessible.checkable: true
    Accessible.checked: selectedLanguage
}
