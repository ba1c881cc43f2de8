import QtQuick
import QtQuick.Controls
import HaldenApp

// The sign-in panel (400 x 354): e-mail, password and "Log In", bound to
// the home controller's sign-in fields.
Item {
    id: login
    objectName: "loginPage"
    property QtObject home: null
    signal done()
    implicitWidth: 400
    implicitHeight: 354

    Column {
        anchors.centerIn: parent
        width: 320
        spacing: 14
        UiText { text: qsTr("Welcome!"); font.pixelSize: 20; font.bold: true; height: 32 }
        InputField {
            objectName: "loginEmail"
            width: parent.width; height: 40
            placeholderText: qsTr("Enter e-mail")
            text: login.home ? login.home.accountTextController : ""
            onTextEdited: login.home.accountTextController = text
        }
        InputField {
            objectName: "loginPassword"
            width: parent.width; height: 40
            placeholderText: qsTr("Enter password")
            echoMode: login.home && login.home.isPasswordHidden ? TextInput.Password : TextInput.Normal
            text: login.home ? login.home.passwordTextController : ""
            onTextEdited: login.home.passwordTextController = text
            onAccepted: login.home.login()
        }
        FilledButton {
            objectName: "loginButton"
            width: parent.width; height: 40
            text: qsTr("Log In")
            onClicked: login.home.login()
        }
    }
    Connections {
        target: login.home
        function onIsLoginChanged() { if (login.home.isLogin) login.done() }
    }
}
