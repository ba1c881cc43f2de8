import QtQuick
import QtQuick.Controls
import HaldenApp

// The Connections overlay: what went through one port or all of them, as a
// sortable, filterable table that follows the engine's log while it is open,
// and below it the traffic graph of the same ports. Rows can be copied and
// open connections closed; those that did not get through are tinted and
// say why in their result. Its state lives in the view model.
Rectangle {
    id: overlay
    objectName: "connectionsView"
    property QtObject connections: null
    readonly property QtObject rows: connections ? connections.rows : null
    color: "#4D000000"

    // The dimmed window takes the clicks while the overlay is up.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onWheel: function(wheel) { wheel.accepted = true }
        Accessible.ignored: true
    }

    readonly property var columns: [
        { title: qsTr("Time"), width: 78 }, { title: qsTr("Port"), width: 62 },
        { title: qsTr("Destination"), width: -1 }, { title: qsTr("Protocol"), width: 82 },
        { title: qsTr("Up"), width: 84 }, { title: qsTr("Down"), width: 84 },
        { title: qsTr("Duration"), width: 100 }, { title: qsTr("Result"), width: 240 },
        { title: qsTr("Operate"), width: 110 }
    ]
    readonly property int tableWidth: panel.width - 40
    readonly property int restWidth: tableWidth - (78 + 62 + 82 + 84 + 84 + 100 + 240 + 110)
    function columnX(column) {
        var at = 0
        for (var i = 0; i < column; ++i) at += columnWidth(i)
        return at
    }
    function columnWidth(column) { return columns[column].width > 0 ? columns[column].width : restWidth }
    readonly property string scopeText: connections && connections.port > 0
        ? qsTr("Port %1").arg(connections.port) : qsTr("All ports")

    Rectangle {
        id: panel
        anchors.centerIn: parent
        width: Math.min(1200, overlay.width - 20)
        height: Math.min(784, overlay.height - 16)
        radius: 6
        color: "white"
        Accessible.role: Accessible.Dialog
        Accessible.name: qsTr("Connections") + ": " + overlay.scopeText
        DialogShadow { radius: panel.radius }

        Item {
            id: title
            width: parent.width; height: 40
            UiText {
                x: 20
                anchors.verticalCenter: parent.verticalCenter
                height: 20
                text: qsTr("Connections") + " · " + overlay.scopeText
                font.pixelSize: AppPalette.titleFontSize
                font.bold: true
            }
            IconButton {
                objectName: "connectionsClose"
                name: qsTr("Close")
                anchors.right: parent.right; anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                width: 16; height: 16; imageWidth: 16; imageHeight: 16
                source: AppPalette.image("PortForwardList_close")
                onClicked: overlay.connections.close()
            }
        }

        Row {
            id: toolbar
            x: 20; y: title.height
            height: 36
            spacing: 12
            InputField {
                objectName: "connectionsFilter"
                width: 280
                anchors.verticalCenter: parent.verticalCenter
                name: qsTr("Filter")
                placeholderText: qsTr("Filter by destination, port, protocol or result")
                text: overlay.rows ? overlay.rows.filterText : ""
                onTextEdited: overlay.rows.filterText = text
            }
            ComboBox {
                id: portChoice
                objectName: "connectionsPort"
                width: 150; height: 30
                anchors.verticalCenter: parent.verticalCenter
                focusPolicy: Qt.NoFocus
                font.pixelSize: AppPalette.fontSize
                model: overlay.connections ? overlay.connections.portChoices : []
                displayText: overlay.scopeText
                currentIndex: overlay.connections ? model.indexOf(overlay.connections.port) : -1
                delegate: ItemDelegate {
                    required property var modelData
                    width: portChoice.width
                    height: 28
                    font.pixelSize: AppPalette.fontSize
                    text: modelData > 0 ? qsTr("Port %1").arg(modelData) : qsTr("All ports")
                    Accessible.name: text
                }
                onActivated: function(index) { overlay.connections.port = model[index] }
                contentItem: UiText {
                    leftPadding: 8
                    text: portChoice.displayText
                }
                background: Rectangle { radius: 3; color: "white"; border.color: AppPalette.divider }
                Accessible.name: qsTr("Port") + ": " + displayText
            }
            UiText {
                objectName: "connectionsCount"
                anchors.verticalCenter: parent.verticalCenter
                height: 20
                color: AppPalette.muted
                text: overlay.rows ? qsTr("%1 of %2 connections").arg(overlay.rows.count).arg(overlay.connections.total) : ""
            }
            UiText {
                objectName: "connectionsNotice"
                anchors.verticalCenter: parent.verticalCenter
                height: 20
                visible: text !== ""
                color: AppPalette.error
                text: overlay.connections ? overlay.connections.notice : ""
            }
        }
        FilledButton {
            objectName: "copyTableButton"
            anchors.right: parent.right; anchors.rightMargin: 20
            y: title.height + 3
            width: 130; height: 30
            light: true
            enabled: overlay.rows !== null && overlay.rows.count > 0
            text: qsTr("Copy table")
            onClicked: overlay.connections.copyTable()
        }

        Rectangle {
            id: header
            x: 20; y: toolbar.y + toolbar.height + 4
            width: overlay.tableWidth; height: 32
            color: AppPalette.selected
            Repeater {
                model: overlay.columns.length - 1
                SortHeaderCell {
                    required property int index
                    objectName: "connectionsSort" + index
                    x: overlay.columnX(index)
                    width: overlay.columnWidth(index)
                    height: header.height
                    labelInset: 10
                    text: overlay.columns[index].title
                    ascending: overlay.rows !== null && overlay.rows.sortColumn === index && overlay.rows.ascending
                    descending: overlay.rows !== null && overlay.rows.sortColumn === index && !overlay.rows.ascending
                    hoverFlag: hovered
                    onClicked: overlay.rows.sortBy(index)
                }
            }
            UiText {
                x: overlay.columnX(8) + 10
                width: overlay.columnWidth(8) - 10
                height: header.height
                text: overlay.columns[8].title
                Accessible.role: Accessible.ColumnHeader
            }
        }

        ListView {
            id: table
            objectName: "connectionRows"
            x: 20; y: header.y + header.height
            width: overlay.tableWidth
            height: graph.y - y - 14
            clip: true
            reuseItems: true
            boundsBehavior: Flickable.StopAtBounds
            model: overlay.rows
            ScrollBar.vertical: ScrollBar {}
            Accessible.role: Accessible.List
            Accessible.name: qsTr("Connections")

            delegate: Rectangle {
                id: row
                required property int index
                required property var model
                readonly property var cells: model.cells
                readonly property bool failed: model.failed
                readonly property bool isOpen: model.isOpen
                width: table.width
                height: 28
                // Those that did not get through: tinted, a mark, and the
                // reason in the result.
                color: failed ? "#FDEEEE" : "white"
                Accessible.role: Accessible.Row
                // The cells in order; the actions are one cell.
                Accessible.name: cells.concat([isOpen ? qsTr("Copy") + " " + qsTr("Close") : qsTr("Copy")]).join(", ")

                Repeater {
                    model: 7
                    UiText {
                        required property int index
                        x: overlay.columnX(index) + 10
                        width: overlay.columnWidth(index) - 14
                        height: row.height
                        text: row.cells[index]
                    }
                }
                Row {
                    x: overlay.columnX(7) + 10
                    width: overlay.columnWidth(7) - 14
                    height: row.height
                    spacing: 6
                    Rectangle {
                        objectName: "failedMark"
                        visible: row.failed
                        anchors.verticalCenter: parent.verticalCenter
                        width: 14; height: 14; radius: 7
                        color: AppPalette.error
                        // An exclamation mark, drawn: the result beside it
                        // says what happened.
                        Rectangle { x: 6; y: 3; width: 2; height: 5; color: "white" }
                        Rectangle { x: 6; y: 9.5; width: 2; height: 2; color: "white" }
                        Accessible.ignored: true
                    }
                    UiText {
                        id: result
                        objectName: "resultText"
                        width: parent.width - (row.failed ? 20 : 0)
                        height: row.height
                        text: row.cells[7]
                        color: row.failed ? AppPalette.error : row.isOpen ? AppPalette.green : AppPalette.text
                        font.bold: row.failed
                        HoverHandler { id: resultHover }
                        ToolTip.visible: resultHover.hovered && result.truncated
                        ToolTip.text: result.text
                    }
                }
                Row {
                    x: overlay.columnX(8) + 10
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 12
                    LinkText {
                        objectName: "copyRowLink"
                        underline: false
                        text: qsTr("Copy")
                        onClicked: overlay.connections.copyRow(row.index)
                    }
                    LinkText {
                        objectName: "closeConnectionLink"
                        visible: row.isOpen
                        underline: false
                        text: qsTr("Close")
                        onClicked: overlay.connections.closeConnection(row.model.id)
                    }
                }
                Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: AppPalette.selected }
            }

            UiText {
                objectName: "connectionsEmpty"
                anchors.centerIn: parent
                visible: table.count === 0
                color: AppPalette.muted
                text: !overlay.connections ? ""
                    : overlay.connections.notice !== "" ? overlay.connections.notice
                    : overlay.rows.filterText !== "" && overlay.connections.total > 0 ? qsTr("No connection matches the filter")
                    : qsTr("No connections yet")
            }
        }

        Rectangle {
            x: 20; y: graph.y - 8
            width: overlay.tableWidth; height: 1
            color: AppPalette.divider
        }
        TrafficGraph {
            id: graph
            x: 20
            width: overlay.tableWidth
            height: 240
            anchors.bottom: parent.bottom; anchors.bottomMargin: 14
            history: overlay.connections ? overlay.connections.history : null
            port: overlay.connections ? overlay.connections.port : 0
        }
    }
}
