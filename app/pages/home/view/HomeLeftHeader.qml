import QtQuick
import QtQuick.Controls
import HaldenApp

// The top of a left panel: logo, version and the section title.
Column {
    id: header
    property QtObject home: null
    property alias title: sectionTitle.text
    width: 198
    spacing: 0
    Item {
        width: parent.width; height: 64
        Row {
            anchors.centerIn: parent
            spacing: 6
            Image {
                source: AppPalette.image("home_logo")
                width: 113; height: 31
                sourceSize: Qt.size(226, 62)
                Accessible.role: Accessible.Graphic
                Accessible.name: "HaldenRelay"
            }
            UiText {
                objectName: "versionText"
                text: "V" + (header.home ? header.home.appVersion : "")
                color: AppPalette.muted
                height: 31
                font.pixelSize: 11
            }
        }
    }
    Item {
        width: parent.width; height: 36
        UiText {
            id: sectionTitle
            x: 20
            height: parent.height
            color: AppPalette.muted
        }
    }
}
