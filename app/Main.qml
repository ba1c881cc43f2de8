import QtQuick
import QtQuick.Controls
import HaldenApp

ApplicationWindow {
    id: root
    objectName: "mainWindow"
    width: 1250
    height: 810
    visible: true
    title: qsTr("Halden S5 Proxy")
    color: AppPalette.page

    HomePage {
        anchors.fill: parent
        home: typeof homePageController !== "undefined" ? homePageController : null
        toast: typeof toastLayer !== "undefined" ? toastLayer : null
        connections: typeof connectionsViewModel !== "undefined" ? connectionsViewModel : null
    }
}
