import QtQuick
import QtTest
import HaldenApp

// The Connections view over a bound port of the real engine, opened from
// the port's row menu: rows appear for real transfers, the filter and the
// sort work from the screen, rows and the table copy, "Close" ends an open
// connection, failed dials stand out, the graph draws the traffic with
// labelled axes, and the settings switch reaches the engine.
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
        name: "ConnectionsView"
        when: windowShown

        property var page: null
        readonly property var vm: connectionsViewModel

        function init() {
            trafficWorld.setUpstream("accept", 0)
            trafficWorld.clearLog()
            vm.keepLog = true
            homePageController.homeMode = 1
            page = createTemporaryObject(pageComponent, root)
            verify(page)
            waitForRendering(page)
        }
        function cleanup() {
            vm.close()
            homePageController.isShowPortForwardList = false
            vm.rows.filterText = ""
            // Newest first again.
            if (vm.rows.sortColumn !== 0) vm.rows.sortBy(0)
            if (vm.rows.ascending) vm.rows.sortBy(0)
            wait(2300)  // a message blocks input while it is up
        }

        function find(name) {
            var item = findChild(page, name)
            verify(item, name + " is on the page")
            return item
        }
        function table() { return find("connectionRows") }
        function rowAt(i) { return table().itemAtIndex(i) }
        // A cell's text once the row is drawn (a sort or a filter makes the
        // rows anew in the next frame); null before.
        function cellAt(i, c) { var r = rowAt(i); return r === null ? null : r.cells[c] }
        // Opens the bound port's row menu in the port list and picks
        // "Connections".
        function openFromRowMenu() {
            mouseClick(find("portForwardListButton"))
            tryVerify(function() { return findChild(page, "portRows") !== null })
            var rows = find("portRows")
            var row = null
            tryVerify(function() {
                for (var i = 0; i < rows.count; ++i) {
                    var r = rows.itemAtIndex(i)
                    if (r && String(r.model.port) === String(trafficWorld.boundPort()) && r.bound) row = r
                }
                return row !== null
            })
            mouseClick(row, 40, 15, Qt.RightButton)
            var menu = find("portRowMenu")
            tryVerify(function() { return menu.opened })
            var entry = findChild(menu, "menu_connections")
            compare(entry.text, "Connections")
            mouseClick(entry)
            tryVerify(function() { return vm.open })
            compare(vm.port, trafficWorld.boundPort())
            tryVerify(function() { return findChild(page, "connectionRows") !== null })
            waitForRendering(page)
        }
        function typeFilter(text) {
            var field = find("connectionsFilter")
            mouseClick(field)
            field.selectAll()
            keyClick(Qt.Key_Backspace)
            for (var i = 0; i < text.length; ++i) keyClick(text[i])
        }

        function test_rowsAppearForRealTransfers() {
            openFromRowMenu()
            compare(find("connectionsEmpty").text, "No connections yet")
            compare(trafficWorld.fetchThrough(2), 2)
            compare(trafficWorld.fetchThroughHttp(1), 1)
            tryCompare(table(), "count", 3, 5000)
            tryVerify(function() { return rowAt(0) && rowAt(0).cells[7] === "Closed" })
            // Newest first: the plain HTTP one; each row reads its cells in order.
            var row = rowAt(0)
            compare(row.cells[1], String(trafficWorld.boundPort()))
            compare(row.cells[3], "HTTP")
            compare(row.Accessible.name, row.cells.join(", ") + ", Copy")
            verify(!find("connectionsEmpty").visible)
            compare(find("connectionsCount").text, "3 of 3 connections")
        }

        function test_filterSortAndCopy() {
            openFromRowMenu()
            compare(trafficWorld.fetchThrough(2), 2)
            compare(trafficWorld.fetchThroughHttp(1), 1)
            tryCompare(table(), "count", 3, 5000)

            typeFilter("HTTP")
            tryCompare(table(), "count", 1)
            tryVerify(function() { return cellAt(0, 3) === "HTTP" })
            typeFilter("zzz")
            tryCompare(table(), "count", 0)
            compare(find("connectionsEmpty").text, "No connection matches the filter")
            typeFilter("")
            tryCompare(table(), "count", 3)

            // The protocol header sorts A to Z, then round.
            mouseClick(find("connectionsSort3"))
            compare(vm.rows.sortColumn, 3)
            verify(vm.rows.ascending)
            verify(findChild(find("connectionsSort3"), "downArrow").source.toString().indexOf("down_nor") < 0)
            tryVerify(function() { return cellAt(0, 3) === "HTTP" })
            mouseClick(find("connectionsSort3"))
            verify(!vm.rows.ascending)
            tryVerify(function() { return cellAt(0, 3) === "SOCKS5" })

            mouseClick(findChild(rowAt(0), "copyRowLink"))
            var lines = screenWorld.copied().split("\n").filter(function(l) { return l !== "" })
            compare(lines.length, 2)
            compare(lines[0], "Time\tPort\tDestination\tProtocol\tUp\tDown\tDuration\tResult")
            compare(lines[1].split("\t")[3], "SOCKS5")
            wait(2300)
            mouseClick(find("copyTableButton"))
            lines = screenWorld.copied().split("\n").filter(function(l) { return l !== "" })
            compare(lines.length, 4)
        }

        function test_closeEndsTheTransfer() {
            openFromRowMenu()
            verify(trafficWorld.holdOpen())
            tryVerify(function() { return table().count === 1 && rowAt(0) && rowAt(0).isOpen }, 5000)
            var row = rowAt(0)
            compare(row.cells[7], "Open")
            var close = findChild(row, "closeConnectionLink")
            verify(close.visible)
            compare(close.text, "Close")
            mouseClick(close)
            tryVerify(function() { return !trafficWorld.heldOpen() }, 5000)
            tryVerify(function() { return rowAt(0).cells[7] === "Closed" })
            verify(!findChild(rowAt(0), "closeConnectionLink").visible)
        }

        function test_failedRowsStandOut() {
            openFromRowMenu()
            compare(trafficWorld.fetchThrough(1), 1)
            trafficWorld.setUpstream("drop", 0)
            compare(trafficWorld.fetchThrough(1), 0)
            tryVerify(function() { return table().count === 2 && rowAt(0) && rowAt(0).failed }, 5000)
            var failed = rowAt(0)
            var fine = rowAt(1)
            // Colour, a mark and the reason in words.
            verify(findChild(failed, "failedMark").visible)
            verify(!findChild(fine, "failedMark").visible)
            verify(!Qt.colorEqual(failed.color, fine.color))
            verify(Qt.colorEqual(findChild(failed, "resultText").color, AppPalette.error))
            verify(/^(Failed|Refused|Timed out): ./.test(failed.cells[7]), failed.cells[7])
            verify(failed.Accessible.name.indexOf(failed.cells[7]) > 0)
        }

        function test_graphDrawsTheTrafficWithLabelledAxes() {
            openFromRowMenu()
            var graph = find("trafficGraph")
            compare(graph.port, trafficWorld.boundPort())
            compare(trafficWorld.fetchThrough(6), 6)
            tryVerify(function() {
                var segments = graph.graph.segments
                for (var s = 0; s < segments.length; ++s) {
                    for (var i = 0; i < segments[s].length; ++i) if (segments[s][i].down > 0) return true
                }
                return false
            }, 10000)
            // The value axis names its unit; the time axis reads clock times.
            var ticks = graph.graph.yTicks
            verify(ticks.length >= 3)
            verify(/^[\d.]+ (B|KB|MB|GB)\/s$/.test(ticks[ticks.length - 1].label), ticks[ticks.length - 1].label)
            verify(graph.graph.xTicks.length >= 4)
            verify(/^\d\d:\d\d$/.test(graph.graph.xTicks[0].label))
            verify(find("yLabel").text !== "")
            verify(find("xLabel").text !== "")
            verify(graph.Accessible.name.indexOf("port " + trafficWorld.boundPort()) > 0, graph.Accessible.name)
            verify(find("downLegend").text.indexOf("Down ") > 0)
            // Large enough to read.
            verify(graph.width >= 1000 && graph.height >= 200)
            // Painted: the plot holds pixels other than its background.
            var plot = find("graphPlot")
            var fill = AppPalette.selected
            tryVerify(function() {
                var data = plot.getContext("2d").getImageData(0, 0, plot.width, plot.height - 2).data
                var traced = 0
                for (var i = 0; i < data.length; i += 4) {
                    if (Math.abs(data[i] - fill.r * 255) > 8 || Math.abs(data[i + 1] - fill.g * 255) > 8
                            || Math.abs(data[i + 2] - fill.b * 255) > 8) ++traced
                }
                return traced > 200
            }, 10000)
        }

        function test_keepLogSwitchReachesTheEngine() {
            mouseClick(find("modeTab3"))
            tryVerify(function() { return findChild(page, "keepLogSwitch") !== null })
            var toggle = find("keepLogSwitch")
            verify(toggle.Accessible.checked)
            compare(toggle.text, "Keep a connection log")
            mouseClick(toggle)
            verify(!vm.keepLog)
            verify(!toggle.Accessible.checked)
            tryVerify(function() { return !trafficWorld.engineKeepsLog() }, 5000)
            mouseClick(toggle)
            verify(vm.keepLog)
            tryVerify(function() { return trafficWorld.engineKeepsLog() }, 5000)
            mouseClick(find("modeTab1"))
        }
    }
}
