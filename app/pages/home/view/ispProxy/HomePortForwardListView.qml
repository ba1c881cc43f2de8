import QtQuick
import QtQuick.Controls
import HaldenApp

// The port-forward list overlay: every local port and what it is bound to,
// with free and copy actions.
Rectangle {
    id: overlay
    objectName: "portForwardListView"
    property QtObject home: null
    color: "#4D000000"

    // The dimmed window takes the clicks while the overlay is up.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onWheel: function(wheel) { wheel.accepted = true }
        Accessible.ignored: true
    }

    readonly property var columns: [
        { title: qsTr("Local IP "), width: -1 }, { title: qsTr("Port"), width: 70 },
        { title: qsTr("Status"), width: 76 }, { title: qsTr("Bind IP"), width: 120 },
        { title: qsTr("City"), width: 104 }, { title: qsTr("Operate"), width: 100 },
        { title: qsTr("Copy"), width: 80 }
    ]
    readonly property int restWidth: 796 - 40 - (70 + 76 + 120 + 104 + 100 + 80 + 6 * 4)
    function columnX(column) {
        var at = 0
        for (var i = 0; i < column; ++i) at += (columns[i].width > 0 ? columns[i].width : restWidth) + 4
        return at
    }
    function columnWidth(column) { return columns[column].width > 0 ? columns[column].width : restWidth }

    Rectangle {
        id: panel
        anchors.centerIn: parent
        width: 796; height: 576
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
                readonly property string deviceIp: overlay.home ? overlay.home.deviceIp : ""
                readonly property var cellTexts: [deviceIp + (isStatic ? " Long" : ""), model.port || "",
                    bound ? qsTr("Used") : qsTr("Free"), model.bindIP || "", model.city || ""]
                width: rows.width
                height: 30
                color: "white"
                Accessible.role: Accessible.Row
                Accessible.name: cellTexts.concat(bound ? [qsTr("free"), qsTr("Copy")] : [qsTr("Copy")]).join(", ")

                Row {
                    x: overlay.columnX(0) + 10
                    width: overlay.columnWidth(0) - 10
                    height: 30
                    spacing: 4
                    UiText { text: row.deviceIp; height: 30 }
                    UiText { visible: row.isStatic; text: "Long"; color: AppPalette.accent; height: 30 }
                }
                Repeater {
                    model: 4
                    UiText {
                        required property int index
                        x: overlay.columnX(index + 1) + 10
                        width: overlay.columnWidth(index + 1) - 10
                        height: 30
                        text: row.cellTexts[index + 1]
                        // The state reads at a glance: green when free,
                        // accent blue when in use.
                        color: index === 1 ? (row.bound ? AppPalette.accent : AppPalette.green) : AppPalette.text
                        font.bold: index === 1
                    }
                }
                LinkText {
                    objectName: "freeLink"
                    visible: row.bound
                    x: overlay.columnX(5) + 10
                    anchors.verticalCenter: parent.verticalCenter
                    underline: false
                    text: qsTr("free")
                    onClicked: overlay.home.freePort(row.model.port)
                }
                LinkText {
                    objectName: "copyLink"
                    x: overlay.columnX(6) + 10
                    anchors.verticalCenter: parent.verticalCenter
                    underline: false
                    text: qsTr("Copy")
                    onClicked: overlay.home.copyPort(row.model.port)
                }
                Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: AppPalette.selected }
            }
        }
        Row {
            anchors.right: parent.right; anchors.rightMargin: 20
            anchors.bottom: parent.bottom
            height: 58
            spacing: 16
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
}
