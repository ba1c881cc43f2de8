import QtQuick
import QtQuick.Controls
import HaldenApp

// The frame of the today and favourites pages: header strip, a sortable
// column header, the rows, and the bottom bar. The page gives the columns,
// how a row's cells read, and what a press on a row does.
Rectangle {
    id: page
    property QtObject home: null
    property QtObject sortModel: null
    property QtObject listModel: null
    // [{title, width (-1 = the rest), centred}]
    property var columns: []
    // What a screen reader calls the list.
    property string listName: ""
    // texts(model) gives the cell texts of a row, colours(model) their colours.
    property var texts: function(row) { return [] }
    property var colours: function(row) { return [] }
    signal sortClicked(int column, bool ascending)
    signal rowPressed(var mouse, int index, var row, point at)
    signal refreshClicked()

    color: AppPalette.page
    readonly property int restWidth: {
        var used = 0
        for (var i = 0; i < columns.length; ++i) if (columns[i].width > 0) used += columns[i].width + 4
        return Math.max(40, table.width - used)
    }
    function columnX(column) {
        var at = 0
        for (var i = 0; i < column; ++i) at += (columns[i].width > 0 ? columns[i].width : restWidth) + 4
        return at
    }
    function columnWidth(column) { return columns[column].width > 0 ? columns[column].width : restWidth }
    // Where a column's texts start, in its header and in its rows alike.
    function cellInset(column) { return 8 }

    HomeRightTopView { id: strip; home: page.home; width: parent.width; height: 104 }

    Item {
        id: table
        x: 14; y: strip.height + 16
        width: parent.width - 14 - 20
        height: parent.height - y - bottom.height - 36

        Rectangle {
            id: header
            width: parent.width
            height: 34
            color: "white"
            Repeater {
                model: page.columns.length
                SortHeaderCell {
                    required property int index
                    objectName: "sortHeader" + (index + 1)
                    x: page.columnX(index)
                    width: page.columnWidth(index)
                    height: header.height
                    labelInset: page.cellInset(index)
                    centred: page.columns[index].centred === true
                    text: page.columns[index].title
                    ascending: page.sortModel ? page.sortModel.ascendingMarks[index] : false
                    descending: page.sortModel ? page.sortModel.descendingMarks[index] : false
                    hoverFlag: page.sortModel ? page.sortModel.hoverFlags[index] : false
                    onHoverMoved: function(inside) { page.sortModel.setHover(index + 1, inside) }
                    onClicked: page.sortClicked(index + 1, !page.sortModel.isAscending(index + 1))
                }
            }
            Repeater {
                model: Math.max(0, page.columns.length - 1)
                Image {
                    x: page.columnX(index + 1) - 4
                    anchors.verticalCenter: parent.verticalCenter
                    width: 4; height: 20
                    sourceSize: Qt.size(8, 40)
                    source: AppPalette.image("VerticalDivider")
                }
            }
        }

        ListView {
            id: rows
            objectName: "rowsView"
            y: header.height
            width: parent.width
            height: parent.height - header.height
            clip: true
            reuseItems: true
            boundsBehavior: Flickable.StopAtBounds
            model: page.listModel
            ScrollBar.vertical: ScrollBar {}
            TapClosesPopups { home: page.home }
            Accessible.role: Accessible.List
            Accessible.name: page.listName
            delegate: Rectangle {
                id: row
                required property int index
                required property var model
                readonly property var cellTexts: page.texts(row)
                readonly property var cellColours: page.colours(row)
                width: rows.width
                height: 30
                color: area.containsMouse ? AppPalette.selected : "white"
                Accessible.role: Accessible.Row
                Accessible.name: cellTexts.join(", ")
                Repeater {
                    model: page.columns.length
                    Text {
                        required property int index
                        objectName: "cell" + index
                        x: page.columnX(index) + page.cellInset(index)
                        width: page.columnWidth(index) - page.cellInset(index)
                        height: 30
                        text: row.cellTexts[index] !== undefined ? row.cellTexts[index] : ""
                        color: row.cellColours[index] || AppPalette.text
                        font.pixelSize: AppPalette.fontSize
                        // A state word longer than its column (as in some
                        // languages) gets a little smaller.
                        fontSizeMode: index === 0 || page.columns[index].width < 0 ? Text.FixedSize : Text.HorizontalFit
                        minimumPixelSize: 10
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        horizontalAlignment: page.columns[index].centred ? Text.AlignHCenter : Text.AlignLeft
                        verticalAlignment: Text.AlignVCenter
                    }
                }
                Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: AppPalette.selected }
                MouseArea {
                    id: area
                    anchors.fill: parent
                    hoverEnabled: true
                    acceptedButtons: Qt.LeftButton | Qt.RightButton
                    onPressed: function(mouse) {
                        page.rowPressed(mouse, row.index, page.listModel.get(row.index), mapToItem(null, mouse.x, mouse.y))
                    }
                }
            }
        }
    }

    HomeListBottomBar {
        id: bottom
        home: page.home
        width: parent.width
        y: parent.height - 18 - height
        onRefreshClicked: page.refreshClicked()
    }
}
