import QtQuick
import QtQuick.Controls
import HaldenApp

// The password-reset dialog: e-mail, the e-mailed code with its send
// button and 60-second count-down, the new password twice; "Confirm" and
// the way back to the sign-in dialog.
AccountDialogFrame {
    id: page
    objectName: "forgotPasswordPage"
    property QtObject home: null
    readonly property QtObject model: home ? home.loginViewModel : null
    signal done()
    implicitWidth: 400
    implicitHeight: column.height + 52
    title: qsTr("Forgot your password?")
    onCloseClicked: done()

    Column {
        id: column
        x: 40; y: 26
        width: parent.width - 80
        spacing: 8
        UiText {
            objectName: "forgotTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Forgot your password?")
            font.pixelSize: 18; font.bold: true
            height: 28
        }
        Label {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: qsTr("We'll email you a link to reset your password.")
            color: AppPalette.muted
            font.pixelSize: 12
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        FieldLabel { text: qsTr("Email") }
        AccountField {
            objectName: "resetEmail"
            width: parent.width
            placeholderText: "name@example.com"
            value: page.model ? page.model.resetEmail : ""
            onEdited: function(t) { page.model.resetEmail = t }
        }
        FieldLabel { text: qsTr("Code") }
        Item {
            width: parent.width; height: 40
            AccountField {
                objectName: "resetCode"
                width: parent.width - sendCode.width - 8
                // Shown as is.
                placeholderText: "Verification Code"
                value: page.model ? page.model.resetCode : ""
                onEdited: function(t) { page.model.resetCode = t }
            }
            AbstractButton {
                id: sendCode
                objectName: "sendCodeButton"
                anchors.right: parent.right
                width: Math.max(84, codeLabel.implicitWidth + 20); height: 40
                focusPolicy: Qt.NoFocus
                // Looks the same during the count-down but does nothing then.
                text: page.model ? page.model.sendCodeLabel : ""
                background: Rectangle { radius: 4; color: "#F0F2F7" }
                contentItem: Text {
                    id: codeLabel
                    text: sendCode.text
                    color: "#3D76F7"
                    font.pixelSize: 13
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                onClicked: if (page.model.canSendCode) page.model.sendCode()
                Accessible.role: Accessible.Button
                Accessible.name: text
            }
        }
        FieldLabel { text: qsTr("Password") }
        AccountField {
            objectName: "resetPassword"
            width: parent.width
            masked: true
            placeholderText: qsTr("Minimum 6 characters")
            value: page.model ? page.model.resetPassword : ""
            onEdited: function(t) { page.model.resetPassword = t }
        }
        FieldLabel { text: qsTr("Confirm password") }
        AccountField {
            objectName: "resetConfirm"
            width: parent.width
            masked: true
            placeholderText: qsTr("Enter again")
            value: page.model ? page.model.resetConfirm : ""
            onEdited: function(t) { page.model.resetConfirm = t }
        }
        Item { width: 1; height: 4 }
        FilledButton {
            objectName: "confirmButton"
            width: parent.width; height: 40
            text: qsTr("Confirm")
            onClicked: page.model.forgotPassword()
        }
        LinkText {
            objectName: "backToLoginLink"
            anchors.horizontalCenter: parent.horizontalCenter
            underline: false
            text: qsTr("Back to Log in")
            onClicked: { page.done(); page.home.showLoginPage() }
        }
    }
    // The password was changed: back to the sign-in dialog.
    Connections {
        target: page.model
        function onPasswordChanged() { page.done(); page.home.showLoginPage() }
    }
}
