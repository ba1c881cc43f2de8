import QtQuick

// A tap on the empty space of a list or a scrolling card closes the
// location drop-downs and the personal centre, as a tap on any other inert
// part of the page does. A list takes every press itself (it may become a
// drag), so the page's own handler never sees these; this handler only
// watches (a passive grab), lets the list scroll, and acts on a tap.
TapHandler {
    property QtObject home: null
    gesturePolicy: TapHandler.DragThreshold
    acceptedButtons: Qt.LeftButton | Qt.RightButton
    onTapped: if (home) home.closeAllPopupView()
}
