import QtQuick
import QtQuick.Controls
import HaldenApp

// The registration dialog: e-mail, password, its confirmation and the
// optional invitation code, bound to the sign-in view model; "Sign up" and
// the way back to the sign-in dialog.
AccountDialogFrame {
    id: page
    objectName: "registerPage"
    property QtObject home: null
    readonly property QtObject model: home ? home.loginViewModel : null
    signal done()
    implicitWidth: 400
    implicitHeight: column.height + 52
    title: qsTr("Sign up")
    onCloseClicked: done()

    Column {
        id: column
        x: 40; y: 26
        width: parent.width - 80
        spacing: 8
        UiText {
            objectName: "registerTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Sign up")
            font.pixelSize: 18; font.bold: true
            height: 30
        }
        FieldLabel { text: qsTr("Email"); required: true }
        AccountField {
            objectName: "registerEmail"
            width: parent.width
            // A neutral example address, shown as is.
            placeholderText: "name@example.com"
            value: page.model ? page.model.registerEmail : ""
            onEdited: function(t) { page.model.registerEmail = t }
        }
        FieldLabel { text: qsTr("Password"); required: true }
        AccountField {
            objectName: "registerPassword"
            width: parent.width
            masked: true
            placeholderText: qsTr("Minimum 6 characters")
            value: page.model ? page.model.registerPassword : ""
            onEdited: function(t) { page.model.registerPassword = t }
        }
        FieldLabel { text: qsTr("Confirm password"); required: true }
        AccountField {
            objectName: "registerConfirm"
            width: parent.width
            masked: true
            placeholderText: qsTr("Enter again")
            value: page.model ? page.model.registerConfirm : ""
            onEdited: function(t) { page.model.registerConfirm = t }
        }
        FieldLabel { text: qsTr("Invitation code "); suffix: qsTr("(Optional)") }
        AccountField {
            objectName: "registerInviteCode"
            width: parent.width
            placeholderText: qsTr("Enter the invitation code")
            value: page.model ? page.model.registerInviteCode : ""
            onEdited: function(t) { page.model.registerInviteCode = t }
        }
        Item { width: 1; height: 4 }
        FilledButton {
            objectName: "signUpButton"
            width: parent.width; height: 40
            text: qsTr("Sign up")
            onClicked: page.model.registerAccount()
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 2
            UiText { text: qsTr("Already have an account? "); color: AppPalette.muted; height: 20 }
            LinkText {
                objectName: "loginLink"
                underline: false
                height: 20
                verticalAlignment: Text.AlignVCenter
                text: qsTr("Log In")
                onClicked: { page.done(); page.home.showLoginPage() }
            }
        }
    }
    // The account exists and the user is signed in: the dialog closes.
    Connections {
        target: page.model
        function onRegistered() { page.done() }
    }
}
