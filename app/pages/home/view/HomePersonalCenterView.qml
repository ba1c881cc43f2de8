import QtQuick
import QtQuick.Controls
import HaldenApp

// The personal-centre panel under the user name. Its entries come with the
// account screens; until then it offers signing in or out.
Rectangle {
    id: panel
    objectName: "personalCenterView"
    property QtObject home: null
    width: 180
    height: column.height + 16
    radius: 6
    color: "white"
    border.color: AppPalette.divider
    Accessible.role: Accessible.Pane
    Accessible.name: qsTr("Log In")
    Column {
        id: column
        x: 8; y: 8
        width: parent.width - 16
        ItemDelegate {
            objectName: "personalCenterLogInOut"
            width: parent.width
            height: 34
            text: panel.home && panel.home.isLogin ? qsTr("Log Out") : qsTr("Log In")
            font.pixelSize: 13
            onClicked: {
                if (panel.home.isLogin) panel.home.logout()
                else panel.home.showLoginPage()
                panel.home.isShowPersonalCenter = false
            }
        }
    }
}
