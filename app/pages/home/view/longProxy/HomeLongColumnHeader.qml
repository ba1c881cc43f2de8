import QtQuick
import QtQuick.Controls
import HaldenApp

// The sortable column header of a long-term list: one cell per label, with
// the widths given (a width of -1 takes the remaining width), divider
// images between them, marks and hover flags from the sort model, and a
// click that sorts the list by that column in the other direction.
Rectangle {
    id: header
    property var labels: []
    property var widths: []
    property QtObject sort: null
    property QtObject list: null
    // Called with (column, ascending) to sort.
    property var sortBy: null
    readonly property real fixedWidth: {
        var sum = 0
        for (var i = 0; i < widths.length; ++i) if (widths[i] >= 0) sum += widths[i]
        return sum
    }
    function columnWidth(i) {
        if (widths.length === 0) return width / Math.max(1, labels.length)
        return widths[i] >= 0 ? widths[i] : Math.max(60, width - fixedWidth)
    }
    height: 40
    color: AppPalette.selected
    Accessible.role: Accessible.Row
    Accessible.name: {
        var names = []
        for (var i = 0; i < labels.length; ++i) names.push(qsTr(labels[i]))
        return names.join(", ")
    }

    Row {
        anchors.fill: parent
        Repeater {
            model: header.labels.length
            Item {
                required property int index
                width: header.columnWidth(index)
                height: header.height
                SortHeaderCell {
                    objectName: "sortHeader" + (parent.index + 1)
                    anchors.fill: parent
                    labelInset: 12
                    text: qsTr(header.labels[parent.index])
                    ascending: header.sort ? header.sort.ascendingMarks[parent.index] : false
                    descending: header.sort ? header.sort.descendingMarks[parent.index] : false
                    hoverFlag: header.sort ? header.sort.hoverFlags[parent.index] : false
                    onHoverMoved: function(inside) { header.sort.setHover(parent.index + 1, inside) }
                    onClicked: header.sortBy(parent.index + 1, !header.sort.isAscending(parent.index + 1))
                }
                Image {
                    visible: parent.index > 0
                    x: -2
                    anchors.verticalCenter: parent.verticalCenter
                    width: 4; height: 20; sourceSize: Qt.size(8, 40)
                    source: AppPalette.image("VerticalDivider")
                }
            }
        }
    }
}
