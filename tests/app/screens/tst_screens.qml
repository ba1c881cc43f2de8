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

        function test_generalSettingLeavesIspPaneEmpty() {
            mouseClick(find("modeTab3"))
            mouseClick(find("navGeneralSetting"))
            mouseClick(find("modeTab1"))
            tryVerify(function() { return findChild(page, "rightPane") !== null })
            for (const name of ["proxyListLoader", "todayListLoader", "favoriteListLoader", "apiLoader"])
                verify(!loaderActive(name), name + " stays empty")
            for (const name of ["navProxyList", "navTodayList", "navFavoriteList", "navApi"])
                verify(!find(name).selected, name + " is not highlighted")
            mouseClick(find("navTodayList"))
            verify(loaderActive("todayListLoader"))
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

        function test_rowsNameTheirCells() {
            var list = find("lineListView")
            tryVerify(function() { return list.count > 0 })
            var row = list.itemAtIndex(0)
            var r = home.lineList.get(0)
            var parts = r.ip.split(".")
            compare(row.Accessible.name.split(", ")[0], parts[0] + "." + parts[1] + ".***.***")
            compare(row.Accessible.name.split(", ").length, 7)
        }

        function test_portForwardListNeedsSignIn() {
            mouseClick(find("portForwardListButton"))
            tryVerify(function() { return loaderActive("portForwardListLoader") })
            var rows = find("portRows")
            compare(rows.count, 50)
            mouseClick(find("portForwardListClose"))
            verify(!loaderActive("portForwardListLoader"))
        }
    }
}
