import QtQuick
import QtTest
import HaldenApp

// The main window's interactions, driven with the mouse and keyboard over
// the real home controller (signed in at haldensim).
Item {
    id: root
    width: 1250
    height: 810

    Component {
        id: pageComponent
        HomePage {
            width: 1250
            height: 810
            home: homePageController
            toast: toastLayer
        }
    }

    // The today and favourites pages over a stand-in holding one row each.
    Component {
        id: historyHomeComponent
        QtObject {
            readonly property QtObject todayListSortViewModel: homePageController.todayListSortViewModel
            readonly property QtObject favoriteListSortViewModel: homePageController.favoriteListSortViewModel
            property ListModel todayList: ListModel {
                ListElement { ip: "203.0.113.7"; pingText: "12ms"; country: "US"; state: "New York"; city: "New York"
                              postal: "10001"; isp: "Example ISP"; bind_time: "1765800000"; online: "1" }
            }
            property ListModel favoriteList: ListModel {
                ListElement { ip: "203.0.113.7"; pingText: "12ms"; country: "US"; state: "New York"; city: "New York"
                              postal: "10001"; isp: "Example ISP"; online: "1" }
            }
            property int ipsNumber: 1000
            property string localIp: "198.51.100.23"
            function todayRowUsable(index) { return true }
            function breakWord(text) { return text }
            function decryptIp(text) { return text }
            function closeAllPopupView() {}
        }
    }
    Component { id: todayComponent; HomeRightTodayListView { width: 1048; height: 760 } }
    Component { id: favoriteComponent; HomeRightFavoriteListView { width: 1048; height: 760 } }

    TestCase {
        id: test
        name: "Screens"
        when: windowShown

        property var page: null
        readonly property var home: homePageController

        function init() {
            home.homeMode = 1
            home.clickLeftButton(1)
            home.closeAllPopupView()
            home.searchViewModel.closeAllSearchViews()
            home.proxyListSortViewModel.clearSort()
            page = createTemporaryObject(pageComponent, root)
            verify(page)
            waitForRendering(page)
        }

        function find(name) {
            var item = findChild(page, name)
            verify(item, name + " is on the page")
            return item
        }
        function shown(name) {
            var item = findChild(page, name)
            return item !== null && item.visible
        }
        function loaderActive(name) { return find(name).active }
        function menuTexts(name) {
            var texts = []
            var list = home[name]
            for (var i = 0; i < list.length; ++i) texts.push(list[i].text)
            return texts
        }
        // The first row of the line list, in page coordinates.
        function firstRowPoint() { return Qt.point(200 + 300, 50 + 268 + 15) }

        function test_startShowsProxyList() {
            verify(loaderActive("proxyListLoader"))
            verify(!loaderActive("todayListLoader"))
            compare(find("navProxyList").selected, true)
            compare(find("modeTab1").current, true)
        }

        function test_tabSwitchKeepsInputsAndSelection() {
            mouseClick(find("navTodayList"))
            verify(loaderActive("todayListLoader"))
            home.searchViewModel.countryText = "US"
            mouseClick(find("modeTab2"))
            compare(home.homeMode, 2)
            verify(!loaderActive("ispProxyBody"))
            mouseClick(find("modeTab1"))
            tryVerify(function() { return loaderActive("todayListLoader") })
            mouseClick(find("navProxyList"))
            tryVerify(function() { return findChild(page, "countryInput") !== null })
            compare(find("countryInput").text, "US")
            home.searchViewModel.countryText = ""
        }

        // "General Setting" has no page to choose: back in "ISP Proxy" the
        // page the user left is shown and highlighted.
        function test_generalSettingKeepsTheIspPage() {
            mouseClick(find("navTodayList"))
            mouseClick(find("modeTab3"))
            mouseClick(find("navGeneralSetting"))
            mouseClick(find("modeTab1"))
            tryVerify(function() { return findChild(page, "rightPane") !== null })
            tryVerify(function() { return loaderActive("todayListLoader") })
            verify(find("navTodayList").selected)
            for (const name of ["proxyListLoader", "favoriteListLoader", "apiLoader"])
                verify(!loaderActive(name), name + " stays empty")
        }

        // A tap on the empty space of a page closes an open drop-down and
        // the personal centre, also where a list or a scrolling card lies
        // under the pointer. Points are in the named item.
        function test_tapOnEmptySpaceCloses_data() {
            var gap = HomeListColumns.margin + HomeListColumns.x(3) - 2
            return [
                { tag: "line list: gap between header cells", mode: 1, nav: 1, item: "lineListView", x: gap, y: 104 + 114 + 25 },
                { tag: "line list: header strip", mode: 1, nav: 1, item: "lineListView", x: 500, y: 97 },
                { tag: "line list: search panel background", mode: 1, nav: 1, item: "lineListView", x: 6, y: 104 + 8 },
                { tag: "empty today list", mode: 1, nav: 2, item: "rowsView", x: 500, y: 400 },
                { tag: "API card", mode: 1, nav: 5, item: "apiCard", x: 400, y: -6 },
                { tag: "static list", mode: 2, nav: 1, item: "longListView", x: 500, y: 97 },
            ]
        }
        function test_tapOnEmptySpaceCloses(data) {
            home.homeMode = data.mode
            if (data.mode === 1) home.clickLeftButton(data.nav)
            var item = null
            tryVerify(function() { item = findChild(page, data.item); return item !== null && item.visible })
            waitForRendering(page)
            var at = item.mapToItem(page, data.x, data.y < 0 ? item.height + data.y : data.y)
            for (const opener of ["showCountrySearchView", "showPersonalCenterView"]) {
                home[opener]()
                verify(home.searchViewModel.isShowCountrySearch || home.isShowPersonalCenter, opener)
                mouseClick(page, at.x, at.y)
                verify(!home.searchViewModel.isShowCountrySearch, opener + ": the drop-down closed")
                verify(!home.isShowPersonalCenter, opener + ": the personal centre closed")
            }
        }

        // The mode tabs keep their places whichever mode is current.
        function test_modeTabsStayPut() {
            var places = function() {
                return [1, 2, 3].map(function(n) { var t = find("modeTab" + n); return [t.x, t.width].join(",") })
            }
            var first = places()
            for (var mode = 2; mode <= 3; ++mode) {
                mouseClick(find("modeTab" + mode))
                compare(home.homeMode, mode)
                compare(places(), first, "mode " + mode)
            }
        }

        // Both modes show one bottom bar: the same controls at the same
        // places and sizes.
        function test_oneBottomBarForBothModes() {
            var geometry = function() {
                return ["portForwardListButton", "refreshButton", "countryCodeLink"].map(function(name) {
                    var item = find(name)
                    var at = item.mapToItem(page, 0, 0)
                    return [name, Math.round(at.x), Math.round(at.y), Math.round(item.width), Math.round(item.height)].join(",")
                })
            }
            var isp = geometry()
            mouseClick(find("modeTab2"))
            tryVerify(function() { return findChild(page, "longProxyListPage") !== null && !loaderActive("ispProxyBody") })
            waitForRendering(page)
            compare(geometry(), isp)
        }

        function test_rowMenuOfALine() {
            var at = firstRowPoint()
            mouseClick(page, at.x, at.y, Qt.RightButton)
            tryVerify(function() { return find("ipMenu").opened })
            compare(menuTexts("ipMenuItems"), ["Forward Port To Proxy", "Forward ALL Port"])
            // A left press opens nothing.
            find("ipMenu").close()
            mouseClick(page, at.x, at.y, Qt.LeftButton)
            wait(50)
            verify(!find("ipMenu").opened)
        }

        function record(online, today) {
            var r = { sn: "s", server: "v", ip: "203.0.113.7", country: "US", state: "New York", city: "New York",
                      area: "US-NewYork-NewYork", isp: "Example ISP", postal: "10001", online: online, forward: "f" }
            if (today) { r.bind_time = "1765800000"; r.code = "US" }
            return r
        }
        function test_rowMenuByRecordKind_data() {
            return [
                { tag: "today", today: record("1", true), favorite: undefined,
                  entries: ["Forward Port To Proxy", "Add To Favorites List"] },
                { tag: "favourite online", today: undefined, favorite: record("1", false),
                  entries: ["Forward Port To Proxy", "Unfavorite"] },
                { tag: "favourite offline", today: undefined, favorite: record("0", false),
                  entries: ["Unfavorite"] }
            ]
        }
        function test_rowMenuByRecordKind(data) {
            home.showIpMenu(400, 400, Qt.RightButton, true, undefined, data.today, data.favorite)
            tryVerify(function() { return find("ipMenu").opened })
            compare(menuTexts("ipMenuItems"), data.entries)
            find("ipMenu").close()
        }

        function test_portSubMenu() {
            var at = firstRowPoint()
            mouseClick(page, at.x, at.y, Qt.RightButton)
            tryVerify(function() { return find("ipMenu").opened })
            var forward = findChild(find("ipMenu").contentItem, "menu_forward")
            verify(forward)
            waitForRendering(forward)
            mouseClick(forward)
            var sub = find("portSubMenu")
            tryVerify(function() { return sub.opened })
            verify(find("ipMenu").opened, "the row menu stays open under the sub-menu")
            var items = home.popupMenuItems
            compare(items.length, 50)
            compare(items[0].text, "30000(free)")
            verify(sub.height <= 330)
            var list = find("portSubMenuList")
            verify(list.contentHeight > list.height, "the 50 ports scroll")
            // The sub-menu opens beside the row, 8 above its top.
            var row = forward.mapToItem(page, 0, 0)
            compare(sub.x, row.x + forward.width)
            compare(sub.y, row.y - 8)
            mouseClick(page, 5, 805)
        }

        function test_countryDropDownFilters() {
            var input = find("countryInput")
            mouseClick(input)
            var dropDown = find("countryDropDown")
            tryVerify(function() { return dropDown.visible })
            keyClick(Qt.Key_U)
            compare(input.text, "u")
            var codes = home.searchViewModel.countryModels
            verify(codes.count > 0)
            for (var i = 0; i < codes.count; ++i)
                verify(codes.get(i).code.toLowerCase().indexOf("u") >= 0, codes.get(i).code)
            var first = codes.get(0).code
            mouseClick(dropDown, 20, 15)
            compare(input.text, first)
            verify(!dropDown.visible)
            home.searchViewModel.countryText = ""
        }

        // A field that dropped an ideograph still follows the model: the
        // entry picked afterwards is shown.
        function test_locationFieldFollowsPickAfterIdeograph() {
            var input = find("countryInput")
            mouseClick(input)
            var dropDown = find("countryDropDown")
            tryVerify(function() { return dropDown.visible })
            input.insert(input.length, "u\u4e2d")
            input.textEdited()
            compare(input.text, "u")
            compare(home.searchViewModel.countryText, "u")
            var first = home.searchViewModel.countryModels.get(0).code
            mouseClick(dropDown, 20, 15)
            compare(home.searchViewModel.countryText, first)
            compare(input.text, first)
            home.searchViewModel.countryText = ""
            compare(input.text, "")
        }

        function test_ipInputTakesDigitsAndDots() {
            var input = find("startIpInput")
            mouseClick(input)
            keyClick(Qt.Key_8)
            keyClick(Qt.Key_Period)
            keyClick(Qt.Key_A)
            compare(input.text, "8.")
            compare(home.searchViewModel.startIpText, "8.")
            input.selectAll()
            keyClick(Qt.Key_Backspace)
        }

        function test_sortHeaderMarks() {
            var cell = find("sortHeader3")
            var down = findChild(cell, "downArrow")
            var up = findChild(cell, "upArrow")
            mouseMove(cell, 10, 10)
            mouseClick(cell)
            verify(down.source.toString().endsWith("down_blue.svg"), down.source)
            verify(up.source.toString().endsWith("up_nor.svg"), up.source)
            mouseMove(page, 5, 805)
            tryVerify(function() { return down.source.toString().endsWith("down_gray.svg") })
            mouseMove(cell, 12, 10)
            mouseClick(cell)
            verify(up.source.toString().endsWith("up_blue.svg"), up.source)
            verify(down.source.toString().endsWith("down_nor.svg"), down.source)
        }

        // Each header label sits over its column's texts: the same left
        // edge, or for a centred column the same middle.
        function compareHeaderToRow(view, row, count, centred) {
            for (var i = 0; i < count; ++i) {
                var label = findChild(view, "sortHeader" + (i + 1)).labelItem
                var cell = findChild(row, "cell" + i)
                var labelAt = label.mapToItem(view, centred[i] ? label.width / 2 : 0, 0).x
                var cellAt = centred[i] ? cell.mapToItem(view, cell.width / 2, 0).x
                                        : cell.mapToItem(view, cell.leftPadding, 0).x
                compare(Math.round(labelAt), Math.round(cellAt), "column " + (i + 1) + ", " + label.text)
            }
        }
        function test_headerLabelsOverTheirCells_data() {
            return [ { tag: "TodayList", component: todayComponent }, { tag: "Favorite ProxyList", component: favoriteComponent } ]
        }
        function test_headerLabelsOverTheirCells(data) {
            var stub = createTemporaryObject(historyHomeComponent, root)
            var view = createTemporaryObject(data.component, root, { home: stub })
            var rows = findChild(view, "rowsView")
            var row = null
            tryVerify(function() { row = rows.itemAtIndex(0); return row !== null })
            var centred = view.columns.map(function(c) { return c.centred === true })
            compareHeaderToRow(view, row, view.columns.length, centred)
        }
        function test_lineListHeaderOverItsCells() {
            var list = find("lineListView")
            var row = null
            tryVerify(function() { row = list.itemAtIndex(0); return row !== null })
            compareHeaderToRow(page, row, 7, [false, false, false, false, false, false, false])
        }

        function test_rowsNameTheirCells() {
            var list = find("lineListView")
            tryVerify(function() { return list.count > 0 })
            var row = list.itemAtIndex(0)
            var r = home.lineList.get(0)
            var parts = r.ip.split(".")
            compare(row.Accessible.name.split(", ")[0], parts[0] + "." + parts[1] + ".***.***")
            compare(row.Accessible.name.split(", ").length, 7)
        }

        // The list is made afresh, with the controller, each time it opens.
        function test_portForwardListNeedsSignIn() {
            for (var open = 1; open <= 2; ++open) {
                mouseClick(find("portForwardListButton"))
                tryVerify(function() { return loaderActive("portForwardListLoader") })
                var rows = findChild(find("portForwardListLoader").item, "portRows")
                verify(rows, "the list's rows")
                compare(rows.count, 50, "opened " + open + " times")
                mouseClick(find("portForwardListClose"))
                verify(!loaderActive("portForwardListLoader"))
            }
        }

        // The API page: the address names the key; "New key" (a button with
        // its name) has the engine take a new one, and the address, the
        // field and "Copy" follow.
        function test_apiPageNewKey() {
            mouseClick(find("navApi"))
            var button = null
            tryVerify(function() { button = findChild(page, "apiNewKeyButton"); return button !== null && button.visible })
            compare(button.Accessible.name, "New key")
            compare(button.Accessible.role, Accessible.Button)
            var before = home.searchViewModel.apiUrlText
            verify(before.endsWith("&key=" + home.engineLink.key), before)
            compare(find("apiUrlInput").text, before)
            compare(find("apiPortInput").text, String(home.engineLink.port))
            var asked = screenWorld.hostKeys().length
            mouseClick(button)
            tryVerify(function() { return home.searchViewModel.apiUrlText !== before })
            var keys = screenWorld.hostKeys()
            compare(keys.length, asked + 1)
            compare(home.engineLink.key, keys[keys.length - 1])
            verify(home.searchViewModel.apiUrlText.endsWith("&key=" + keys[keys.length - 1]))
            compare(find("apiUrlInput").text, home.searchViewModel.apiUrlText)
            verify(screenWorld.toasts().indexOf(
                       "success: New key in use: programs that use the old one need the new address") >= 0)
            // A message blocks input while it is up: pressed until it is down.
            tryVerify(function() {
                mouseClick(find("apiCopyButton"))
                return screenWorld.copied() === home.searchViewModel.apiUrlText
            }, 8000)
        }
    }
}
