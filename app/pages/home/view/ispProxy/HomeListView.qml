import QtQuick
import QtQuick.Controls
import HaldenApp

// The line-list page body: one scrolling list whose first part, the header
// strip, scrolls away, while the search panel and the column header stay
// pinned at the top once the strip is gone (offset 104). The rows scroll
// under them. Reaching within 10 of the end loads more lines.
Item {
    id: view
    objectName: "homeListView"
    property QtObject home: null
    readonly property QtObject search: home ? home.searchViewModel : null
    readonly property QtObject sort: home ? home.proxyListSortViewModel : null
    readonly property real offset: home ? home.lineListScrollOffset : 0
    readonly property int pinnedTop: 104
    readonly property int headerHeight: pinnedTop + searchPanel.height + columnHeader.height
    clip: true

    ListView {
        id: list
        objectName: "lineListView"
        anchors.fill: parent
        model: view.home ? view.home.lineList : null
        reuseItems: true
        boundsBehavior: Flickable.StopAtBounds
        header: Item { width: list.width; height: view.headerHeight }
        // Also the header strip and the search panel's background, which
        // lie over the list's header.
        TapClosesPopups { home: view.home }
        ScrollBar.vertical: ScrollBar { topPadding: view.headerHeight - view.offset }
        delegate: HomeListCell {
            required property int index
            required property var model
            width: list.width
            home: view.home
            ip: model.ip || ""
            pingText: model.pingText || ""
            country: model.country || ""
            state: model.state || ""
            city: model.city || ""
            postal: model.postal || ""
            isp: model.isp || ""
            onPressed: function(mouse) {
                var at = mapToItem(null, mouse.x, mouse.y)
                view.home.showIpMenu(at.x, at.y, mouse.buttons, true, list.model.get(index))
            }
        }
        readonly property real scrolled: contentY - originY
        onScrolledChanged: {
            if (view.home) view.home.setLineListScrollPosition(Math.max(0, scrolled))
            view.checkEnd()
        }
        onContentHeightChanged: view.checkEnd()
        Accessible.role: Accessible.List
        Accessible.name: qsTr("ProxyList")
    }

    // The end-of-list trigger: the controller ignores it while a load is
    // running or after a short page.
    function checkEnd() {
        if (!home || list.count === 0 || home.isLineListLoading) return
        var extent = list.contentHeight - list.height
        if (extent <= 0 || list.scrolled < 0) return
        if (extent - list.scrolled <= 10) home.lineListEndReached()
    }

    Connections {
        target: view.home
        function onLineListScrollToTopRequested() { list.contentY = list.originY }
        function onLineListScrollRequested(offset) {
            list.contentY = list.originY + Math.min(offset, Math.max(0, list.contentHeight - list.height))
        }
    }

    // The strip, the search panel and the column header, moved up with the
    // list until the strip is gone.
    Column {
        id: pinned
        y: -view.offset
        width: parent.width
        HomeRightTopView { home: view.home; width: parent.width; height: 104 }
        HomeRightSearchView {
            id: searchPanel
            home: view.home
            width: parent.width
            onSearchClicked: view.home.searchLineList()
        }
        Rectangle {
            id: columnHeader
            objectName: "lineListHeader"
            width: parent.width
            height: 50
            color: "white"
            Repeater {
                model: [qsTr("ProxyIP"), qsTr("Ping"), qsTr("Country"), qsTr("state"), qsTr("City"), qsTr("ZIP"), qsTr("ISP")]
                SortHeaderCell {
                    required property int index
                    required property string modelData
                    objectName: "sortHeader" + (index + 1)
                    x: HomeListColumns.margin + HomeListColumns.x(index)
                    width: index < 6 ? HomeListColumns.widths[index] : columnHeader.width - x - 20
                    height: columnHeader.height
                    text: modelData
                    ascending: view.sort ? view.sort.ascendingMarks[index] : false
                    descending: view.sort ? view.sort.descendingMarks[index] : false
                    hoverFlag: view.sort ? view.sort.hoverFlags[index] : false
                    onHoverMoved: function(inside) { view.sort.setHover(index + 1, inside) }
                    onClicked: view.sort.proxyListSort(view.home.lineList, index + 1, !view.sort.isAscending(index + 1))
                }
            }
            Repeater {
                model: 6
                Image {
                    x: HomeListColumns.margin + HomeListColumns.x(index + 1) - HomeListColumns.divider
                    anchors.verticalCenter: parent.verticalCenter
                    width: 4; height: 20
                    sourceSize: Qt.size(8, 40)
                    source: AppPalette.image("VerticalDivider")
                }
            }
            Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: AppPalette.divider }
        }
    }

    HomeSearchDropDowns {
        home: view.home
        anchors.fill: parent
        offset: view.offset
        places: searchPanel.dropDownPlaces
    }
}
