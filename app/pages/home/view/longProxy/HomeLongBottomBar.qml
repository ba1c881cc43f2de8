import QtQuick
import QtQuick.Controls
import HaldenApp

// The bottom bar of the long-term pages: "Port Forward List" and
// "Refresh" centred, the "Country Code" link at the right end.
Rectangle {
    id: bar
    property QtObject home: null
    // Whether opening the port list also closes the drop-downs and panels.
    property bool closePopups: true
    signal refresh()
    height: 60
    color: "white"

    Row {
        anchors.centerIn: parent
        spacing: 16
        FilledButton {
            objectName: "portForwardListButton"
            width: 150; height: 34
            text: qsTr("Port Forward List")
            onClicked: bar.home.showPortForwardListView(bar.closePopups)
        }
        FilledButton {
            objectName: "refreshButton"
            light: true
            width: 120; height: 34
            text: qsTr("Refresh")
            onClicked: bar.refresh()
        }
    }
    LinkText {
        objectName: "countryCodeLink"
        anchors.right: parent.right; anchors.rightMargin: 24
        anchors.verticalCenter: parent.verticalCenter
        text: qsTr("Country Code")
        onClicked: bar.home.jumpBrowser(AppPalette.siteUrl + "/country.html")
    }
}
