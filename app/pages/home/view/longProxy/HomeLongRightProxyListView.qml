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
        height: parent.height - bar.height
    }
    HomeLongBottomBar {
        id: bar
        home: page.home
        anchors.bottom: parent.bottom
        width: parent.width
        onRefresh: page.home.longProxyViewModel.getStaticListRequest(true)
    }
}
