import QtQuick
import QtQuick.Controls

// The App's one-line text field: a thin border that turns accent while
// focused; the placeholder is also the accessible description.
TextField {
    id: field
    property string name: placeholderText

    implicitHeight: 30
    leftPadding: 8
    rightPadding: 8
    topPadding: 0
    bottomPadding: 0
    verticalAlignment: Text.AlignVCenter
    font.pixelSize: AppPalette.fontSize
    color: AppPalette.text
    placeholderTextColor: "#A9B6C4"
    selectByMouse: true
    background: Rectangle {
        radius: 3
        color: field.enabled ? "white" : AppPalette.selected
        border.width: 1
        border.color: field.activeFocus ? AppPalette.accent : AppPalette.divider
    }
    Accessible.role: Accessible.EditableText
    Accessible.name: name
    Accessible.description: placeholderText
}
