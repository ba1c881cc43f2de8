import QtQuick
import QtQuick.Controls
import HaldenApp

// The one place that opens the dialogs the home controller asks for.
Item {
    id: dialogs
    property QtObject home: null
    anchors.fill: parent

    HomeAlerts { home: dialogs.home }
}
