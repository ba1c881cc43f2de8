import QtQuick
import QtQuick.Controls
import HaldenApp

// The scrolling area of the static list: the header strip scrolls away;
// the countries row (for "All countries") and the column header stay
// pinned at the top while the rows pass beneath them.
ListView {
    id: list
    objectName: "longListView"
    property QtObject home: null
    readonly property QtObject model2: home ? home.longProxyViewModel : null
    readonly property bool showCountries: model2 !== null && model2.staticType === 2
    readonly property real pinnedHeight: (showCountries ? 58 : 0) + 40
    clip: true
    reuseItems: true
    boundsBehavior: Flickable.StopAtBounds
    model: model2 ? model2.staticList : null
    ScrollBar.vertical: ScrollBar {}
    TapClosesPopups { home: list.home }
    Accessible.role: Accessible.List
    Accessible.name: qsTr("ProxyList")

    header: Item {
        width: list.width
        height: top.height + list.pinnedHeight
        HomeLongRightTopView { id: top; home: list.home; width: parent.width; height: 104 }
    }
    delegate: HomeLongListCell {
        required property int index
        required property var model
        width: ListView.view.width
        viewModel: list.model2
        row: index
        ip: model.ip || ""
        ping: model.pingText
        country: model.country || ""
        stateName: model.state || ""
        city: model.city || ""
    }

    // The pinned part: below the strip at first, then held at the top.
    Column {
        id: pinned
        objectName: "longPinnedHeader"
        parent: list
        z: 2
        width: list.width
        y: list.headerItem ? Math.max(0, list.headerItem.y - list.contentY + 104) : 104
        Rectangle {
            objectName: "countriesRow"
            visible: list.showCountries
            width: parent.width; height: 58
            color: "white"
            ListView {
                anchors.fill: parent
                anchors.leftMargin: 16; anchors.rightMargin: 16
                orientation: ListView.Horizontal
                spacing: 18
                clip: true
                model: list.model2 ? list.model2.staticCountryList : []
                delegate: AbstractButton {
                    id: country
                    required property int index
                    required property var modelData
                    readonly property bool chosen: list.model2.countryIndex === index
                    objectName: "country_" + index
                    height: 58
                    width: countryRow.width
                    focusPolicy: Qt.NoFocus
                    // Country names are shown as is.
                    text: modelData.country
                    background: null
                    contentItem: Item {
                        Row {
                            id: countryRow
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 5
                            Image {
                                anchors.verticalCenter: parent.verticalCenter
                                width: 14; height: 14; sourceSize: Qt.size(28, 28)
                                source: AppPalette.image(country.chosen ? "home_long_selected" : "home_long_unselect")
                            }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: country.text
                                color: AppPalette.text
                                font.pixelSize: AppPalette.fontSize
                            }
                        }
                    }
                    onClicked: list.model2.chooseCountry(index)
                    Accessible.role: Accessible.RadioButton
                    Accessible.name: text
                    Accessible.checkable: true
                    Accessible.checked: chosen
                }
            }
        }
        HomeLongColumnHeader {
            width: parent.width
            labels: ["ProxyIP", "Ping", "Country", "state", "City"]
            sort: list.model2 ? list.model2.longProxyListSortViewModel : null
            sortBy: function(column, ascending) {
                list.model2.longProxyListSortViewModel.proxyListSort(list.model2.staticList, column, ascending)
            }
        }
    }
}
