import QtQuick
import QtQuick.Controls
import HaldenApp

// The "Favorite ProxyList" page.
HomeHistoryListView {
    id: page
    objectName: "favoriteListPage"
    listName: qsTr("Favorite ProxyList")
    sortModel: home ? home.favoriteListSortViewModel : null
    listModel: home ? home.favoriteList : null
    columns: [
        { title: qsTr("ProxyIP"), width: 126 }, { title: qsTr("Ping"), width: 60 },
        { title: qsTr("Country"), width: 114 }, { title: qsTr("State"), width: 120 },
        { title: qsTr("City"), width: 140 }, { title: qsTr("ZIP"), width: 90 },
        { title: qsTr("ISP"), width: -1 }, { title: qsTr("Online"), width: 70 }
    ]
    texts: function(row) {
        return [home.breakWord(row.model.ip || ""), row.model.pingText || "", row.model.country || "",
                row.model.state || "", home.breakWord(row.model.city || ""), home.breakWord(row.model.postal || ""),
                home.breakWord(row.model.isp || ""), row.model.online === "1" ? qsTr("Online") : qsTr("offline")]
    }
    colours: function(row) {
        var online = row.model.online === "1"
        var base = online ? AppPalette.text : AppPalette.error
        return [online ? AppPalette.ipText : AppPalette.error, base, base, base, base, base, base, base]
    }
    onSortClicked: function(column, ascending) {
        home.favoriteListSortViewModel.favoriteListSort(home.favoriteList, column, ascending)
    }
    onRowPressed: function(mouse, index, record, at) {
        home.showIpMenu(at.x, at.y, mouse.buttons, true, undefined, undefined, record)
    }
    onRefreshClicked: home.refreshFavoriteList()
}
