import QtQuick
import QtQuick.Controls
import HaldenApp

// The one-line field of the account dialogs: a light grey box with rounded
// corners and no border. CJK ideographs are left out of whatever is typed
// or pasted; `value` is the bound text, `edited` reports the filtered text.
TextField {
    id: field
    property string value: ""
    property bool masked: false
    signal edited(string text)

    implicitHeight: 40
    leftPadding: 12
    rightPadding: 12
    topPadding: 0
    bottomPadding: 0
    verticalAlignment: Text.AlignVCenter
    font.pixelSize: 13
    color: AppPalette.text
    placeholderTextColor: "#A9B6C4"
    selectByMouse: true
    echoMode: masked ? TextInput.Password : TextInput.Normal
    passwordCharacter: "\u2022"
    text: value
    background: Rectangle { radius: 4; color: "#F0F2F7" }
    onTextEdited: {
        var kept = text.replace(/[\u4e00-\u9fa5]/g, "")
        if (kept === text) {
            edited(kept)
            return
        }
        var at = cursorPosition - (text.length - kept.length)
        edited(kept)
        // Show the filtered text and follow the bound value again.
        text = Qt.binding(function() { return field.value })
        cursorPosition = Math.max(0, Math.min(at, length))
    }
    Accessible.role: Accessible.EditableText
    Accessible.name: placeholderText
    Accessible.description: placeholderText
    Accessible.passwordEdit: masked
}
