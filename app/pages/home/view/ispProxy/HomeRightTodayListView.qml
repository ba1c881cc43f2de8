import QtQuick
import QtQuick.Controls
import HaldenApp

// The "TodayList" page: the exits bound in the last day.
HomeHistoryListView {
    id: page
    objectName: "todayListPage"
    listName: qsTr("TodayList")
    sortModel: home ? home.todayListSortViewModel : null
    listModel: home ? home.todayList : null
    columns: [
        { title: qsTr("ProxyIP"), width: 126 }, { title: qsTr("Ping"), width: 60 },
        { title: qsTr("Country"), width: 114 }, { title: qsTr("City"), width: 104 },
        { title: qsTr("ZIP"), width: 90 }, { title: qsTr("ISP"), width: -1 },
        { title: qsTr("Extract Time"), width: 114 }, { title: qsTr("Usable"), width: 80, centred: true },
        { title: qsTr("Online"), width: 70, centred: true }
    ]
    texts: function(row) {
        var usable = home.todayRowUsable(row.index)
        return [home.breakWord(home.decryptIp(row.model.ip || "")), row.model.pingText || "", row.model.country || "",
                home.breakWord(row.model.city || ""), home.breakWord(row.model.postal || ""),
                home.breakWord(row.model.isp || ""),
                Qt.formatDateTime(new Date(Number(row.model.bind_time || 0) * 1000), "MM-dd HH:mm:ss"),
                usable ? "True" : "False",
                row.model.online === "1" ? qsTr("Online") : qsTr("offline")]
    }
    colours: function(row) {
        var online = row.model.online === "1"
        var base = online ? AppPalette.text : AppPalette.error
        var usable = online && home.todayRowUsable(row.index)
        return [online ? AppPalette.ipText : AppPalette.error, base, base, base, base, base, base,
                usable ? AppPalette.text : AppPalette.error, base]
    }
    onSortClicked: function(column, ascending) { home.todayListSortViewModel.todayListSort(home.todayList, column, ascending) }
    onRowPressed: function(mouse, index, record, at) {
        if (record.online === "1")
            home.showIpMenu(at.x, at.y, mouse.buttons, true, undefined, record)
        else
            home.showLineExpired()
    }
    onRefreshClicked: home.refreshTodayList()
}
