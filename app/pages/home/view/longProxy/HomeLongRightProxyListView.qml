import QtQuick
import QtQuick.Controls
import HaldenApp

// The static list page: the scrolling list with its pinned header above
// the bottom bar.
Item {
    id: page
    objectName: "longProxyListPage"
    property QtObject home: null
    HomeLongListView {
        home: page.home
        width: parent.width
        height: parent.height - bar.height - 36
    }
    // The bottom bar of the ISP pages, in the same place.
    HomeListBottomBar {
        id: bar
        home: page.home
        closesPopups: true
        width: parent.width
        y: parent.height - 18 - height
        onRefreshClicked: page.home.longProxyViewModel.getStaticListRequest(true)
    }
}
