import QtQuick
import QtQuick.Controls
import HaldenApp

// The port-forward list overlay: every local port and what it is bound to,
// with free and copy actions. A right click on a bound row opens its menu:
// "Use as system proxy" (or turning it off again) and its connections; the
// system-proxy port is marked.
Rectangle {
    id: overlay
    objectName: "portForwardListView"
    property QtObject home: null
    // The Connections view with its traffic graph (a row's menu and the
    // link below the list open it).
    property QtObject connections: null
    color: "#4D000000"

    // The dimmed window takes the clicks while the overlay is up.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onWheel: function(wheel) { wheel.accepted = true }
        Accessible.ignored: true
    }

    readonly property QtObject traffic: home ? home.portTraffic : null
    readonly property QtObject systemProxy: home ? home.systemProxy : null
    readonly property QtObject healer: home ? home.exitHealer : null
    readonly property bool autoReplace: home ? home.settingViewModel.isAutoReplace : false
    readonly property string systemProxyPort: systemProxy ? systemProxy.port : ""
    // Live figures while the list is open.
    Component.onCompleted: if (traffic) traffic.active = true
    Component.onDestruction: if (traffic) traffic.active = false

    readonly property var columns: [
        { title: qsTr("Local IP "), width: -1 }, { title: qsTr("Port"), width: 60 },
        { title: qsTr("Status"), width: 66 }, { title: qsTr("Bind IP"), width: 120 },
        { title: qsTr("City"), width: 96 }, { title: qsTr("Traffic"), width: 146 },
        { title: qsTr("Speed"), width: 150 }, { title: qsTr("Connections"), width: 92 },
        { title: qsTr("Latency"), width: 78 }, { title: qsTr("Operate"), width: 96 },
        { title: qsTr("Copy"), width: 52 }
    ]
    readonly property int panelWidth: 1200
    readonly property int restWidth: panelWidth - 40 - (60 + 66 + 120 + 96 + 146 + 150 + 92 + 78 + 96 + 52 + 10 * 4)
    function columnX(column) {
        var at = 0
        for (var i = 0; i < column; ++i) at += (columns[i].width > 0 ? columns[i].width : restWidth) + 4
        return at
    }
    function columnWidth(column) { return columns[column].width > 0 ? columns[column].width : restWidth }

    Rectangle {
        id: panel
        anchors.centerIn: parent
        width: overlay.panelWidth; height: 576
        radius: 6
        color: "white"
        Accessible.role: Accessible.Dialog
        Accessible.name: qsTr("Port Forward List")
        DialogShadow { radius: panel.radius }

        Item {
            id: title
            width: parent.width; height: 40
            Row {
                x: 20
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                Image { source: AppPalette.image("PortForwardList_logo"); width: 20; height: 20; sourceSize: Qt.size(40, 40) }
                UiText { text: qsTr("Port Forward List"); height: 20; font.pixelSize: 14; font.bold: true }
            }
            IconButton {
                objectName: "portForwardListClose"
                name: qsTr("Close")
                anchors.right: parent.right; anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                width: 16; height: 16; imageWidth: 16; imageHeight: 16
                source: AppPalette.image("PortForwardList_close")
                onClicked: overlay.home.isShowPortForwardList = false
            }
        }
        Rectangle {
            id: header
            x: 20; y: title.height
            width: parent.width - 40; height: 34
            color: AppPalette.selected
            Repeater {
                model: overlay.columns.length
                UiText {
                    required property int index
                    x: overlay.columnX(index) + 10
                    width: overlay.columnWidth(index) - 10
                    height: header.height
                    text: overlay.columns[index].title
                    Accessible.role: Accessible.ColumnHeader
                }
            }
            Repeater {
                model: overlay.columns.length - 1
                Image {
                    x: overlay.columnX(index + 1) - 4
                    anchors.verticalCenter: parent.verticalCenter
                    width: 4; height: 20
                    sourceSize: Qt.size(8, 40)
                    source: AppPalette.image("VerticalDivider")
                }
            }
        }
        ListView {
            id: rows
            objectName: "portRows"
            x: 20; y: header.y + header.height
            width: header.width
            height: parent.height - y - 58
            clip: true
            reuseItems: true
            boundsBehavior: Flickable.StopAtBounds
            model: overlay.home ? overlay.home.portForwardList : null
            ScrollBar.vertical: ScrollBar {}
            Accessible.role: Accessible.List
            Accessible.name: qsTr("Port Forward List")
            delegate: Rectangle {
                id: row
                required property int index
                required property var model
                readonly property bool bound: (model.bindIP || "") !== ""
                readonly property bool isStatic: model.type === 4 || model.type === 5
                readonly property bool isSystemProxy: bound && overlay.systemProxyPort === String(model.port)
                // The desktop's proxy is being changed for this port.
                readonly property bool proxyBusy: overlay.systemProxy !== null && overlay.systemProxy.busy
                    && overlay.systemProxy.busyPort === String(model.port)
                readonly property string deviceIp: overlay.home ? overlay.home.deviceIp : ""
                // This port's figures only: a reading or a test result
                // re-evaluates the rows whose figures changed.
                readonly property QtObject portFigures: overlay.traffic ? overlay.traffic.figuresOf(Number(model.port)) : null
                readonly property var figures: portFigures && portFigures.known ? portFigures.values : undefined
                readonly property string trafficText: bound && figures
                    ? "↑ " + overlay.traffic.formatBytes(figures.up) + "  ↓ " + overlay.traffic.formatBytes(figures.down) : ""
                readonly property string speedText: bound && figures
                    ? "↑ " + overlay.traffic.formatRate(figures.upRate) + "  ↓ " + overlay.traffic.formatRate(figures.downRate) : ""
                readonly property string openText: bound && figures ? String(figures.open) : ""
                readonly property string latencyText: !bound || !figures ? ""
                    : figures.testing ? qsTr("Testing") : figures.latency
                // The engine judged this exit dead (not a reading of an
                // exit the port had before).
                readonly property bool dead: bound && figures !== undefined && figures.health === "unhealthy"
                    && (!figures.exit || figures.exit === model.bindIP)
                // A dead exit the healer leaves alone: static, or its
                // replacement turned off; "Replace" does it by hand.
                readonly property bool offersReplace: dead && overlay.healer !== null
                    && (isStatic || !overlay.autoReplace || overlay.healer.manualPorts.indexOf(String(model.port)) >= 0)
                // The last replacement of this port's exit, while the port
                // still has the exit it got.
                readonly property var note: overlay.healer ? overlay.healer.notes[String(model.port)] : undefined
                readonly property string noteText: !bound || !note || note.ip !== model.bindIP ? ""
                    : note.wasCity ? qsTr("replaced %1 (was %2, %3)").arg(note.time).arg(note.was).arg(note.wasCity)
                    : qsTr("replaced %1 (was %2)").arg(note.time).arg(note.was)
                readonly property var cellTexts: [deviceIp + (isStatic ? " Long" : "")
                    + (isSystemProxy ? " " + qsTr("System proxy") : ""), model.port || "",
                    !bound ? qsTr("Free") : dead ? qsTr("Dead") : qsTr("Used"), model.bindIP || "", model.city || "",
                    trafficText, speedText, openText, latencyText]
                width: rows.width
                height: noteText ? 46 : 30
                color: isSystemProxy ? AppPalette.accentLight : "white"
                Accessible.role: Accessible.Row
                // The cells in order; the actions of a bound row are one cell.
                Accessible.name: cellTexts.concat(
                    bound ? [qsTr("free") + " " + (offersReplace ? qsTr("Replace") : qsTr("Test")), qsTr("Copy")]
                          : ["", qsTr("Copy")]).concat(noteText ? [noteText] : []).join(", ")

                Row {
                    x: overlay.columnX(0) + 10
                    width: overlay.columnWidth(0) - 10
                    height: 30
                    spacing: 4
                    UiText { text: row.deviceIp; height: 30 }
                    UiText { visible: row.isStatic; text: "Long"; color: AppPalette.accent; height: 30 }
                    // The system-proxy port: a globe (its name on hover)
                    // on the tinted row.
                    Image {
                        objectName: "systemProxyMark"
                        visible: row.isSystemProxy && !row.proxyBusy
                        anchors.verticalCenter: parent.verticalCenter
                        width: 16; height: 16
                        sourceSize: Qt.size(32, 32)
                        source: AppPalette.image("system_proxy_mark")
                        HoverHandler { id: markHover }
                        ToolTip.visible: markHover.hovered
                        ToolTip.text: qsTr("System proxy")
                        Accessible.role: Accessible.Graphic
                        Accessible.name: qsTr("System proxy")
                    }
                    // In its place while the change runs (the desktop's
                    // tools may take seconds).
                    BusyIndicator {
                        objectName: "systemProxyBusy"
                        visible: row.proxyBusy
                        running: visible
                        anchors.verticalCenter: parent.verticalCenter
                        width: 18; height: 18
                        padding: 0
                        Accessible.role: Accessible.Animation
                        Accessible.name: qsTr("System proxy")
                    }
                }
                // The row's menu, for bound rows only (left clicks go
                // through to the links).
                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.RightButton
                    enabled: row.bound
                    Accessible.ignored: true
                    onClicked: function(mouse) {
                        var at = mapToItem(overlay, mouse.x, mouse.y)
                        rowMenu.port = String(row.model.port)
                        rowMenu.x = Math.min(at.x, overlay.width - rowMenu.width)
                        rowMenu.y = Math.min(at.y, overlay.height - rowMenu.implicitHeight)
                        rowMenu.open()
                    }
                }
                Repeater {
                    model: 8
                    UiText {
                        required property int index
                        x: overlay.columnX(index + 1) + 10
                        width: overlay.columnWidth(index + 1) - 10
                        height: 30
                        text: row.cellTexts[index + 1]
                        // The state reads at a glance: green when free,
                        // accent blue when in use; a latency test that got
                        // no answer in the error colour.
                        color: index === 1 ? (row.dead ? AppPalette.error : row.bound ? AppPalette.accent : AppPalette.green)
                             : index === 7 && row.figures && row.figures.latencyFailed && !row.figures.testing
                             ? AppPalette.error : AppPalette.text
                        font.bold: index === 1
                    }
                }
                Row {
                    x: overlay.columnX(9) + 10
                    y: 15 - height / 2
                    spacing: 12
                    LinkText {
                        objectName: "freeLink"
                        visible: row.bound
                        underline: false
                        text: qsTr("free")
                        onClicked: overlay.home.freePort(row.model.port)
                    }
                    LinkText {
                        objectName: "testLink"
                        visible: row.bound && !row.offersReplace
                        underline: false
                        text: qsTr("Test")
                        onClicked: overlay.traffic.testPort(row.model.port)
                    }
                    LinkText {
                        objectName: "replaceLink"
                        visible: row.offersReplace
                        underline: false
                        text: qsTr("Replace")
                        onClicked: overlay.healer.replaceNow(String(row.model.port))
                    }
                }
                LinkText {
                    objectName: "copyLink"
                    x: overlay.columnX(10) + 10
                    y: 15 - height / 2
                    underline: false
                    text: qsTr("Copy")
                    onClicked: overlay.home.copyPort(row.model.port)
                }
                UiText {
                    objectName: "replacedNote"
                    visible: row.noteText !== ""
                    x: overlay.columnX(3) + 10
                    y: 26
                    width: row.width - x - 10
                    height: 16
                    text: row.noteText
                    color: AppPalette.muted
                    font.pixelSize: 11
                }
                Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: AppPalette.selected }
            }
        }
        // The speed of all ports together now, and the way to their last
        // ten minutes.
        Item {
            id: graphArea
            objectName: "speedGraph"
            x: 20
            anchors.bottom: parent.bottom
            width: 420; height: 58
            Accessible.role: Accessible.Graphic
            Accessible.name: qsTr("Speed") + ": ↑ " + upRateText.rate + ", ↓ " + downRateText.rate
            LinkText {
                id: graph
                objectName: "trafficGraphLink"
                anchors.verticalCenter: parent.verticalCenter
                visible: overlay.connections !== null
                text: qsTr("Traffic graph")
                onClicked: overlay.connections.openConnections(0)
            }
            Column {
                x: graph.visible ? graph.width + 16 : 0
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                UiText {
                    id: upRateText
                    readonly property string rate: overlay.traffic ? overlay.traffic.formatRate(overlay.traffic.totalUpRate) : ""
                    text: "↑ " + rate
                    color: AppPalette.green
                }
                UiText {
                    id: downRateText
                    readonly property string rate: overlay.traffic ? overlay.traffic.formatRate(overlay.traffic.totalDownRate) : ""
                    text: "↓ " + rate
                    color: AppPalette.accent
                }
            }
        }
        Row {
            anchors.right: parent.right; anchors.rightMargin: 20
            anchors.bottom: parent.bottom
            height: 58
            spacing: 16
            UiText {
                objectName: "testProgress"
                anchors.verticalCenter: parent.verticalCenter
                visible: overlay.traffic !== null && overlay.traffic.testing
                text: overlay.traffic ? qsTr("Testing %1/%2").arg(overlay.traffic.testsDone).arg(overlay.traffic.testsTotal) : ""
            }
            FilledButton {
                objectName: "testAllButton"
                anchors.verticalCenter: parent.verticalCenter
                light: true
                width: 120
                enabled: overlay.traffic !== null && !overlay.traffic.testing
                text: qsTr("Test All")
                onClicked: overlay.traffic.testAll()
            }
            FilledButton {
                objectName: "freeAllButton"
                anchors.verticalCenter: parent.verticalCenter
                light: true
                width: 120
                text: qsTr("Free All")
                onClicked: overlay.home.freeAllPort()
            }
            FilledButton {
                objectName: "copyAllButton"
                anchors.verticalCenter: parent.verticalCenter
                width: 120
                text: qsTr("Copy All")
                onClicked: overlay.home.copyAll()
            }
        }
    }
    component RowMenuEntry: MenuItem {
        id: entry
        implicitHeight: 30
        width: rowMenu.width - 2
        padding: 0
        leftPadding: 14
        rightPadding: 14
        focusPolicy: Qt.NoFocus
        hoverEnabled: true
        background: Rectangle { color: entry.hovered && entry.enabled ? AppPalette.selected : "white" }
        contentItem: Text {
            text: entry.text
            color: !entry.enabled ? AppPalette.muted : entry.hovered ? AppPalette.accent : AppPalette.text
            font.pixelSize: AppPalette.fontSize
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        Accessible.role: Accessible.MenuItem
        Accessible.name: text
    }

    Popup {
        id: rowMenu
        objectName: "portRowMenu"
        property string port: ""
        readonly property bool isSystemProxy: port !== "" && port === overlay.systemProxyPort
        readonly property bool available: overlay.systemProxy !== null && overlay.systemProxy.available
        readonly property bool autoReplace: overlay.healer !== null && overlay.healer.manualPorts.indexOf(port) < 0
        width: 260
        padding: 1
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        background: Rectangle { color: "white"; border.color: AppPalette.divider; radius: 3 }
        contentItem: Column {
            Accessible.role: Accessible.PopupMenu
            RowMenuEntry {
                objectName: "menu_systemProxy"
                enabled: rowMenu.available && !overlay.systemProxy.busy
                text: rowMenu.isSystemProxy ? qsTr("Turn off system proxy") : qsTr("Use as system proxy")
                onClicked: {
                    rowMenu.close()
                    if (rowMenu.isSystemProxy) overlay.systemProxy.turnOff()
                    else overlay.systemProxy.useAsSystemProxy(rowMenu.port)
                }
            }
            // Why the entry above is disabled.
            UiText {
                objectName: "systemProxyReason"
                visible: !rowMenu.available
                width: rowMenu.width - 2
                height: visible ? implicitHeight + 8 : 0
                leftPadding: 14; rightPadding: 14
                text: overlay.systemProxy ? overlay.systemProxy.unavailableReason : ""
                color: AppPalette.muted
                font.pixelSize: 11
                wrapMode: Text.Wrap
                maximumLineCount: 3
            }
            // This port's own switch of automatic replacement.
            RowMenuEntry {
                objectName: "menu_autoReplace"
                text: (rowMenu.autoReplace ? "✓ " : "") + qsTr("Replace a dead exit automatically")
                Accessible.checkable: true
                Accessible.checked: rowMenu.autoReplace
                onClicked: {
                    rowMenu.close()
                    overlay.healer.setAutoReplaceFor(rowMenu.port, !rowMenu.autoReplace)
                }
            }
            RowMenuEntry {
                objectName: "menu_connections"
                visible: overlay.connections !== null
                text: qsTr("Connections")
                onClicked: {
                    rowMenu.close()
                    overlay.connections.openConnections(Number(rowMenu.port))
                }
            }
            RowMenuEntry {
                objectName: "menu_copy"
                text: qsTr("Copy")
                onClicked: {
                    rowMenu.close()
                    overlay.home.copyPort(rowMenu.port)
                }
            }
        }
    }
}
