import QtQuick
import QtQuick.Controls
import HaldenApp

// One entry of a left panel, drawn with its four display values from the
// left navigation model (or as selected, with `alwaysSelected`).
AbstractButton {
    id: entry
    property QtObject home: null
    property int index: 1
    property bool alwaysSelected: false
    property bool shrinkLabel: false
    readonly property var values: home ? home.leftNavigationViewModel.entries[index - 1] : undefined
    readonly property bool selected: alwaysSelected || (values !== undefined && values.isShow)

    implicitWidth: 198
    implicitHeight: 40
    focusPolicy: Qt.NoFocus
    checkable: false
    background: Rectangle {
        color: entry.alwaysSelected ? AppPalette.selected : (entry.values ? entry.values.backgroundColor : "white")
        Image {
            objectName: "marker"
            anchors.left: parent.left
            height: parent.height; width: 4
            source: AppPalette.image("home_left_icon")
            sourceSize: Qt.size(8, 80)
            opacity: entry.alwaysSelected ? 1.0 : (entry.values ? entry.values.iconOpacity : 0)
        }
    }
    contentItem: Item {
        Rectangle {
            objectName: "dot"
            x: 28
            anchors.verticalCenter: parent.verticalCenter
            width: 6; height: 6; radius: 2
            color: entry.alwaysSelected ? AppPalette.accent : (entry.values ? entry.values.dotColor : AppPalette.unselectedDot)
        }
        Text {
            x: 44
            width: parent.width - 52
            height: parent.height
            text: entry.text
            color: AppPalette.text
            font.pixelSize: 14
            // A long label (in some languages) takes a second line, and
            // only then a smaller size.
            wrapMode: entry.shrinkLabel ? Text.WordWrap : Text.NoWrap
            maximumLineCount: entry.shrinkLabel ? 2 : 1
            fontSizeMode: entry.shrinkLabel ? Text.Fit : Text.FixedSize
            minimumPixelSize: 11
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
        }
    }
    // An entry that is always selected has no page to choose: it leaves the
    // selection of the other mode's entries alone, so that mode comes back
    // on the page the user left.
    onClicked: alwaysSelected ? home.closeAllPopupView() : home.clickLeftButton(index)
    Accessible.role: Accessible.PageTab
    Accessible.name: text
    Accessible.selected: selected
}
