import QtQuick
import QtQuick.Controls
import HaldenApp

// The bar under each ISP list: "Port Forward List", "Refresh" and the
// "Country Code" link.
Item {
    id: bar
    property QtObject home: null
    // The line-list page also closes the location drop-downs.
    property bool closesPopups: false
    signal refreshClicked()
    implicitHeight: 34

    Row {
        anchors.centerIn: parent
        spacing: 20
        FilledButton {
            objectName: "portForwardListButton"
            text: qsTr("Port Forward List")
            onClicked: bar.home.showPortForwardListView(bar.closesPopups)
        }
        FilledButton {
            objectName: "refreshButton"
            light: true
            text: qsTr("Refresh")
            onClicked: bar.refreshClicked()
        }
    }
    LinkText {
        objectName: "countryCodeLink"
        anchors.right: parent.right
        anchors.rightMargin: 28
        anchors.verticalCenter: parent.verticalCenter
        text: qsTr("Country Code")
        onClicked: bar.home.jumpBrowser(AppPalette.siteUrl + "/country.html")
    }
}
