import QtQuick
import QtQuick.Controls
import HaldenApp

// The Long-term Proxy mode. Its pages come with the static-proxy screens;
// until then the body shows the mode's name.
Rectangle {
    id: view
    objectName: "longProxyView"
    property QtObject home: null
    color: AppPalette.page
    UiText {
        anchors.centerIn: parent
        text: qsTr("Long-term Proxy")
        color: AppPalette.muted
        font.pixelSize: 16
    }
}
