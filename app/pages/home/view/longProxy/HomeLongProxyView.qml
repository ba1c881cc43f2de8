import QtQuick
import QtQuick.Controls
import HaldenApp

// The Long-term Proxy mode: the left panel, a divider, and the page of the
// selected entry (the static list or the used list). The page that is not
// shown is not built; everything it shows lives in the view model.
Item {
    id: view
    objectName: "longProxyView"
    property QtObject home: null
    readonly property QtObject model: home ? home.longProxyViewModel : null
    readonly property int selectedPage: model ? model.longLeftNavigationViewModel.selectedIndex : 1

    HomeLongProxyLeftView { id: left; home: view.home; height: parent.height }
    Rectangle { x: left.width; width: 2; height: parent.height; color: AppPalette.divider }
    Item {
        x: left.width + 2
        width: parent.width - x
        height: parent.height
        Rectangle { anchors.fill: parent; color: AppPalette.page }
        Loader {
            objectName: "longProxyListPage"
            anchors.fill: parent
            active: view.selectedPage === 1
            sourceComponent: HomeLongRightProxyListView { home: view.home }
        }
        Loader {
            objectName: "longUsedListPage"
            anchors.fill: parent
            active: view.selectedPage === 2
            sourceComponent: HomeLongRightUsedListView { home: view.home }
        }
    }
    HomeLongIpMenu { model: view.model }
}
