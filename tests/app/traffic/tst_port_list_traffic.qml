import QtQuick
import QtTest
import HaldenApp

// The port-forward list over a bound port of the real engine: its figures
// follow the traffic that goes through, its speed links to the traffic
// graph, and the latency tests show the path's real time or "no answer".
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
            connections: connectionsViewModel
        }
    }

    TestCase {
        id: test
        name: "PortListTraffic"
        when: windowShown

        property var page: null
        readonly property var home: homePageController
        readonly property var traffic: homePageController.portTraffic

        function init() {
            trafficWorld.setUpstream("accept", 0)
            page = createTemporaryObject(pageComponent, root)
            verify(page)
            waitForRendering(page)
            mouseClick(find("portForwardListButton"))
            tryVerify(function() { return find("portForwardListLoader").active })
            waitForRendering(page)
        }
        function cleanup() { mouseClick(find("portForwardListClose")) }

        function find(name) {
            var item = findChild(page, name)
            verify(item, name + " is on the page")
            return item
        }
        // The row of the bound port.
        function boundRow() {
            var rows = find("portRows")
            for (var i = 0; i < rows.count; ++i) {
                var row = rows.itemAtIndex(i)
                if (row && String(row.model.port) === String(trafficWorld.boundPort())) return row
            }
            return null
        }
        function textIn(item, text) {
            for (var i = 0; i < item.children.length; ++i) {
                if (item.children[i].text === text) return item.children[i]
            }
            return null
        }
        function latencyOf(row) { return row.cellTexts[8] }
        function runTest(row) {
            mouseClick(findChild(row, "testLink"))
            tryVerify(function() { return !traffic.testing && latencyOf(row) !== "Testing" }, 20000)
            return latencyOf(row)
        }

        // The row menu of the bound port: "Use as system proxy" marks the
        // row and points the desktop at the port; the same entry then turns
        // it off. A free row has no menu.
        function test_rowMenuUsesThePortAsTheSystemProxy() {
            tryVerify(function() { return boundRow() !== null && boundRow().bound })
            var row = boundRow()
            var menu = findChild(page, "portRowMenu")
            verify(!findChild(row, "systemProxyMark").visible)
            mouseClick(row, 40, 15, Qt.RightButton)
            tryVerify(function() { return menu.opened })
            var entry = findChild(menu, "menu_systemProxy")
            compare(entry.text, "Use as system proxy")
            verify(entry.enabled)
            verify(!findChild(menu, "systemProxyReason").visible)
            mouseClick(entry)
            tryVerify(function() { return !menu.visible })
            compare(home.systemProxy.port, String(trafficWorld.boundPort()))
            compare(trafficWorld.desktopProxyPort(), trafficWorld.boundPort())
            verify(findChild(row, "systemProxyMark").visible)
            compare(row.color, Qt.color(AppPalette.accentLight))
            verify(row.Accessible.name.indexOf("System proxy") > 0, row.Accessible.name)

            wait(2300)  // the success message blocks input while it is up
            mouseClick(row, 40, 15, Qt.RightButton)
            tryVerify(function() { return menu.opened })
            compare(entry.text, "Turn off system proxy")
            mouseClick(entry)
            tryCompare(home.systemProxy, "port", "")
            compare(trafficWorld.desktopProxyPort(), 0)
            verify(!findChild(row, "systemProxyMark").visible)

            wait(2300)
            var rows = find("portRows")
            var free = rows.itemAtIndex(1)
            verify(free && !free.bound)
            mouseClick(free, 40, 15, Qt.RightButton)
            wait(100)
            verify(!menu.visible)
        }

        function test_figuresFollowTheTraffic() {
            tryVerify(function() { return boundRow() !== null && boundRow().bound })
            var row = boundRow()
            tryVerify(function() { return row.trafficText !== "" })
            var before = row.trafficText
            compare(trafficWorld.fetchThrough(4), 4)
            // Totals grow within a reading or two; the open count comes back
            // to 0 once the fetches have closed.
            tryVerify(function() { return row.trafficText !== before }, 5000)
            verify(/^↑ \S+ \S+  ↓ \S+ \S+$/.test(row.trafficText), row.trafficText)
            tryCompare(row, "openText", "0", 5000)
            // The row reads its figures to a screen reader in column order.
            verify(row.Accessible.name.indexOf(row.trafficText) > 0, row.Accessible.name)
        }

        // Where the minute graph was: the speed now, and the link to the
        // ten-minute graph of every port.
        function test_speedAndTheLinkToTheGraph() {
            var graphArea = find("speedGraph")
            compare(trafficWorld.fetchThrough(6), 6)
            tryVerify(function() { return traffic.totalDownRate > 0 }, 10000)
            verify(graphArea.Accessible.name.indexOf("↓") > 0)
            var link = find("trafficGraphLink")
            compare(link.text, "Traffic graph")
            mouseClick(link)
            tryVerify(function() { return connectionsViewModel.open })
            compare(connectionsViewModel.port, 0)
            tryVerify(function() { return findChild(page, "connectionsView") !== null })
            mouseClick(findChild(page, "connectionsClose"))
            tryVerify(function() { return !connectionsViewModel.open })
        }

        function test_latencyIsThePathsOwnTime() {
            tryVerify(function() { return boundRow() !== null && boundRow().bound })
            var row = boundRow()
            verify(/^(\d+|< 1) ms$/.test(runTest(row)), latencyOf(row))

            trafficWorld.setUpstream("accept", 400)
            var slow = runTest(row)
            var ms = /^(\d+) ms$/.exec(slow)
            verify(ms !== null && Number(ms[1]) >= 400, slow)

            // An exit that takes the connection and never answers: no number,
            // in the error colour.
            trafficWorld.setUpstream("stall", 0)
            compare(runTest(row), "no answer")
            var cell = textIn(row, "no answer")
            verify(cell)
            verify(Qt.colorEqual(cell.color, AppPalette.error))
        }

        function test_testAllShowsItsProgress() {
            tryVerify(function() { return boundRow() !== null && boundRow().bound })
            trafficWorld.setUpstream("accept", 300)
            mouseClick(find("testAllButton"))
            verify(traffic.testing)
            tryVerify(function() { return find("testProgress").visible })
            verify(!find("testAllButton").enabled)
            tryVerify(function() { return !traffic.testing }, 20000)
            compare(traffic.testsDone, traffic.testsTotal)
            verify(!find("testProgress").visible)
            verify(/^\d+ ms$/.test(latencyOf(boundRow())), latencyOf(boundRow()))
        }
    }
}
