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

    Label {
        objectName: "titleLabel"
        anchors.centerIn: parent
        text: qsTr("Halden S5 Proxy")
    }
}
