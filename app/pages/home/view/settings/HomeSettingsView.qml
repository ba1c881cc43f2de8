import QtQuick
import QtQuick.Controls
import HaldenApp

// The Settings mode: left panel, divider, settings page.
Item {
    id: view
    property QtObject home: null
    property QtObject connections: null
    HomeSettingsLeftView { id: left; home: view.home; height: parent.height }
    Rectangle { x: left.width; width: 2; height: parent.height; color: AppPalette.divider }
    HomeSettingRightView { x: left.width + 2; width: parent.width - x; height: parent.height; home: view.home
                           connections: view.connections }
}
