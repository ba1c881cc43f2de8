import QtQuick

// A soft shadow under a dialog's card, so the card lifts off the dimmed
// window: rings of fading black around the card, a little lower than it.
// Put it in the card; it draws beneath the card.
Item {
    id: shadow
    property real radius: 6
    // How far the shadow reaches beyond the card.
    property int spread: 10
    anchors.fill: parent
    anchors.topMargin: 3
    anchors.bottomMargin: -3
    z: -1

    Repeater {
        model: shadow.spread
        Rectangle {
            required property int index
            anchors.fill: parent
            anchors.margins: -(index + 1)
            radius: shadow.radius + index + 1
            color: "transparent"
            border.width: 1
            border.color: Qt.rgba(0, 0, 0, 0.07 * Math.pow(1 - index / shadow.spread, 2))
        }
    }
}
