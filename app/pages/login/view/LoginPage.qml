import QtQuick
import QtQuick.Controls
import HaldenApp

// The sign-in dialog (400 x 354): e-mail and password bound to the home
// controller's sign-in fields, the masking eye, "Log In", and the links to
// the reset and registration dialogs.
AccountDialogFrame {
    id: login
    objectName: "loginPage"
    property QtObject home: null
    signal done()
    implicitWidth: 400
    implicitHeight: 354
    title: qsTr("Welcome!")
    onCloseClicked: done()

    Column {
        x: 40; y: 26
        width: parent.width - 80
        spacing: 10
        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            source: AppPalette.image("home_logo")
            width: 113; height: 31
            sourceSize: Qt.size(226, 62)
            Accessible.role: Accessible.Graphic
            Accessible.name: "HaldenRelay"
        }
        UiText {
            objectName: "loginTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Welcome!")
            font.pixelSize: 18; font.bold: true
            height: 26
        }
        AccountField {
            objectName: "loginEmail"
            width: parent.width
            placeholderText: qsTr("Enter e-mail")
            value: login.home ? login.home.accountTextController : ""
            onEdited: function(t) { login.home.accountTextController = t }
        }
        AccountField {
            objectName: "loginPassword"
            width: parent.width
            rightPadding: 40
            placeholderText: qsTr("Enter password")
            masked: login.home ? login.home.isPasswordHidden : true
            value: login.home ? login.home.passwordTextController : ""
            onEdited: function(t) { login.home.passwordTextController = t }
            onAccepted: login.home.login()
            IconButton {
                objectName: "passwordEye"
                anchors.right: parent.right; anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                width: 18; height: 18; imageWidth: 18; imageHeight: 18
                readonly property bool hidden: login.home ? login.home.isPasswordHidden : true
                name: hidden ? qsTr("Show") : qsTr("Hide")
                source: AppPalette.image(hidden ? "password_hidden" : "password_shown")
                onClicked: login.home.isPasswordHidden = !hidden
            }
        }
        Label {
            objectName: "passwordNote"
            width: parent.width
            // The same rule the registration and reset forms state (and the
            // account service applies): a hint, not an error.
            text: qsTr("Minimum 6 characters")
            color: AppPalette.muted
            font.pixelSize: 11
            elide: Text.ElideRight
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        FilledButton {
            objectName: "loginButton"
            width: parent.width; height: 40
            text: qsTr("Log In")
            onClicked: login.home.login()
        }
        Item {
            width: parent.width; height: 20
            LinkText {
                objectName: "forgotLink"
                anchors.left: parent.left
                underline: false
                text: qsTr("Forgot")
                onClicked: { login.done(); login.home.showForgotPasswordPage() }
            }
            Row {
                anchors.right: parent.right
                spacing: 4
                UiText { text: qsTr("Don't have an account?"); color: AppPalette.muted; height: 20 }
                LinkText {
                    objectName: "registerLink"
                    underline: false
                    height: 20
                    verticalAlignment: Text.AlignVCenter
                    text: qsTr("Register")
                    onClicked: { login.done(); login.home.showRegisterPage() }
                }
            }
        }
    }
    // A successful sign-in closes the dialog; a failed one leaves it open.
    Connections {
        target: login.home
        function onIsLoginChanged() { if (login.home.isLogin) login.done() }
    }
}
