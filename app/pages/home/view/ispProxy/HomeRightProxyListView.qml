import QtQuick
import QtQuick.Controls
import HaldenApp

// The "ProxyList" page: the line list with its pinned search panel, then
// the bottom bar.
Rectangle {
    id: page
    objectName: "proxyListPage"
    property QtObject home: null
    color: AppPalette.page

    HomeListView {
        id: list
        home: page.home
        width: parent.width
        height: parent.height - bottom.height - 36
    }
    HomeListBottomBar {
        id: bottom
        home: page.home
        closesPopups: true
        width: parent.width
        y: parent.height - 18 - height
        onRefreshClicked: page.home.refreshLineList()
    }
}
