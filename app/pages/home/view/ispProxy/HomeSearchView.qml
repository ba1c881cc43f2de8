import QtQuick
import QtQuick.Controls
import HaldenApp

// A location drop-down: a white box with a thin border and a scrolling
// list of records; a click reports the entry's index.
Rectangle {
    id: box
    property QtObject home: null
    property alias model: list.model
    // "code" for countries, states and cities, "name" for ISPs and postal codes.
    property string textRole: "code"
    signal picked(int index, string value)

    color: "white"
    border.width: 1
    border.color: AppPalette.divider
    radius: 3
    Accessible.role: Accessible.List
    Accessible.name: objectName

    ListView {
        id: list
        anchors.fill: parent
        anchors.margins: 1
        clip: true
        reuseItems: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        delegate: HomeSearchCell {
            required property int index
            required property var model
            width: list.width
            home: box.home
            text: model[box.textRole] || ""
            onClicked: box.picked(index, text)
        }
    }
}
