import QtQuick
import QtQuick.Controls
import HaldenApp

// The left panel of the Settings mode: one entry, always drawn selected.
Rectangle {
    id: panel
    property QtObject home: null
    width: 198
    color: AppPalette.panel
    Column {
        width: parent.width
        HomeLeftHeader { home: panel.home; title: qsTr("Settings") }
        HomeLeftEntry {
            objectName: "navGeneralSetting"
            home: panel.home; index: 3; alwaysSelected: true; text: qsTr("General Setting")
        }
    }
    HomeLeftFootView { home: panel.home; anchors.bottom: parent.bottom; width: parent.width }
}
