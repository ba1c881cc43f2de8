import QtQuick
import QtQuick.Controls
import HaldenApp

// The used list page: the header strip (fixed), the column header, the
// rows (scrolling) and the bottom bar. Expired rows show "Expired" in red
// and open no menu.
Item {
    id: page
    objectName: "longUsedListPage"
    property QtObject home: null
    readonly property QtObject model: home ? home.longProxyViewModel : null
    readonly property var widths: [126, 60, 100, 120, -1, 180, 180, 72]

    HomeLongRightTopView { id: top; home: page.home; width: parent.width; height: 104 }
    HomeLongColumnHeader {
        id: header
        y: top.height
        width: parent.width
        labels: ["ProxyIP", "Ping", "Country", "state", "City", "Extract Time", "Expire Time", "Status"]
        widths: page.widths
        sort: page.model ? page.model.longUsedListSortViewModel : null
        sortBy: function(column, ascending) {
            page.model.longUsedListSortViewModel.usedListSort(page.model.usedList, column, ascending)
        }
    }
    ListView {
        id: list
        objectName: "longUsedList"
        y: header.y + header.height
        width: parent.width
        height: parent.height - y - bar.height - 36
        clip: true
        reuseItems: true
        boundsBehavior: Flickable.StopAtBounds
        model: page.model ? page.model.usedList : null
        ScrollBar.vertical: ScrollBar {}
        TapClosesPopups { home: page.home }
        Accessible.role: Accessible.List
        Accessible.name: qsTr("Used List")
        delegate: Rectangle {
            id: row
            required property int index
            required property var model
            readonly property bool expired: model.is_expire !== 0
            readonly property var texts: [model.ip || "", model.pingText, model.country || "", model.state || "",
                                          model.city || "", model.create_time || "", model.expire_time || "",
                                          expired ? qsTr("Expired") : qsTr("In use")]
            width: ListView.view.width
            height: 30
            color: rowArea.containsMouse ? AppPalette.selected : "white"
            Accessible.role: Accessible.Row
            Accessible.name: texts.join(", ")
            Row {
                anchors.fill: parent
                Repeater {
                    model: row.texts
                    Text {
                        required property int index
                        required property string modelData
                        width: header.columnWidth(index)
                        height: row.height
                        leftPadding: 12
                        rightPadding: 4
                        text: modelData
                        // The state reads at a glance: green in use, red
                        // once expired.
                        color: index === 7 ? (row.expired ? AppPalette.error : AppPalette.green) : AppPalette.text
                        font.bold: index === 7
                        font.pixelSize: AppPalette.fontSize
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        verticalAlignment: Text.AlignVCenter
                    }
                }
            }
            Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: AppPalette.divider }
            MouseArea {
                id: rowArea
                anchors.fill: parent
                hoverEnabled: true
                acceptedButtons: Qt.AllButtons
                onPressed: function(mouse) {
                    page.model.pressRow(2, row.index, mouse.buttons, row.mapToItem(null, mouse.x, mouse.y))
                }
            }
        }
    }
    HomeListBottomBar {
        id: bar
        home: page.home
        width: parent.width
        y: parent.height - 18 - height
        onRefreshClicked: page.model.getStaticUsedListRequest(true)
    }
}
