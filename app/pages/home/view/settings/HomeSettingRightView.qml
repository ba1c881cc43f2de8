import QtQuick
import QtQuick.Controls
import HaldenApp

// The settings page. Its controls come with the settings screens; until
// then it shows its title.
Rectangle {
    id: view
    objectName: "settingRightView"
    property QtObject home: null
    color: AppPalette.page
    Row {
        x: 24; y: 24
        spacing: 8
        Image { source: AppPalette.image("setting_left_icon"); width: 16; height: 16; sourceSize: Qt.size(32, 32); anchors.verticalCenter: parent.verticalCenter }
        UiText { text: qsTr("General Settings"); font.bold: true; font.pixelSize: 14; height: 20 }
    }
}
