import QtQuick
import QtQuick.Controls
import HaldenApp

// The ISP Proxy mode: left panel, divider, and the page of the selected
// entry. Pages that are not shown are not built.
Item {
    id: view
    property QtObject home: null
    readonly property var entries: home ? home.leftNavigationViewModel.entries : []

    HomeIspProxyLeftView {
        id: left
        home: view.home
        height: parent.height
    }
    Rectangle { x: left.width; width: 2; height: parent.height; color: AppPalette.divider }
    Item {
        id: pane
        objectName: "rightPane"
        x: left.width + 2
        width: parent.width - x
        height: parent.height
        Loader {
            objectName: "proxyListLoader"
            anchors.fill: parent
            active: view.entries.length > 0 && view.entries[0].isShow
            sourceComponent: HomeRightProxyListView { home: view.home }
        }
        Loader {
            objectName: "todayListLoader"
            anchors.fill: parent
            active: view.entries.length > 1 && view.entries[1].isShow
            sourceComponent: HomeRightTodayListView { home: view.home }
        }
        Loader {
            objectName: "favoriteListLoader"
            anchors.fill: parent
            active: view.entries.length > 3 && view.entries[3].isShow
            sourceComponent: HomeRightFavoriteListView { home: view.home }
        }
        Loader {
            objectName: "apiLoader"
            anchors.fill: parent
            active: view.entries.length > 4 && view.entries[4].isShow
            sourceComponent: HomeRightApiView { home: view.home }
        }
    }
}
