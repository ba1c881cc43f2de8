import QtQuick

// A Loader for a view that is not on the first screen: the view is loaded
// by its address, and only once it is first shown, so the start of the
// window neither builds it nor loads its types. `initial` holds the view's
// properties as it is made (each time `active` turns true again).
Loader {
    id: loader
    // The view's file (Qt.resolvedUrl() in the file that uses this loader).
    property url view
    property var initial: ({})

    function build() {
        if (active && source.toString() === "") setSource(view, initial)
    }
    onActiveChanged: build()
    Component.onCompleted: build()
}
