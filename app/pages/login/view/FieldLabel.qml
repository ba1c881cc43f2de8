import QtQuick
import QtQuick.Controls
import HaldenApp

// The label above a field of the account dialogs, with an optional red
// "*" for a required field and a muted suffix such as "(Optional)".
Row {
    property string text: ""
    property bool required: false
    property string suffix: ""
    spacing: 2
    height: 20
    UiText { text: parent.text; height: 20; font.pixelSize: 13 }
    UiText { visible: parent.suffix !== ""; text: parent.suffix; color: AppPalette.muted; height: 20 }
    Label {
        visible: parent.required
        text: "*"
        color: "#FF5757"
        height: 20
        verticalAlignment: Text.AlignVCenter
        Accessible.ignored: true
    }
}
