import QtQuick
import QtQuick.Controls
import HaldenApp

// The left panel of the ISP Proxy mode: logo, "Proxy" and four entries,
// then the help or promotion block.
Rectangle {
    id: panel
    property QtObject home: null
    width: 198
    color: AppPalette.panel

    Column {
        width: parent.width
        HomeLeftHeader { home: panel.home; title: qsTr("Proxy") }
        HomeLeftEntry { objectName: "navProxyList"; home: panel.home; index: 1; text: qsTr("ProxyList") }
        HomeLeftEntry { objectName: "navTodayList"; home: panel.home; index: 2; text: qsTr("TodayList") }
        HomeLeftEntry {
            objectName: "navFavoriteList"
            home: panel.home; index: 4; text: qsTr("Favorite ProxyList"); shrinkLabel: true
        }
        HomeLeftEntry { objectName: "navApi"; home: panel.home; index: 5; text: "API" }
    }
    HomeLeftFootView {
        home: panel.home
        anchors.bottom: parent.bottom
        width: parent.width
    }
}
