import QtQuick
import QtQuick.Controls
import HaldenApp

// The settings page: the local port range ("Used"), the country limit of
// the country picker ("Save"), launch at login, keeping the App in the tray
// and keeping a connection log, bound to the settings, tray and
// connections view models. It keeps nothing of its own.
Rectangle {
    id: view
    objectName: "settingRightView"
    property QtObject home: null
    // The Connections view's model: the connection log switch.
    property QtObject connections: null
    readonly property QtObject model: home ? home.settingViewModel : null
    color: AppPalette.page

    // A setting's text and its switch, lined up with the launch switch.
    component SwitchRow: Row {
        id: switchRow
        property alias text: label.text
        property alias switchName: toggle.objectName
        readonly property real labelWidth: label.implicitWidth
        property bool on: false
        signal toggled()
        spacing: 24
        height: 30
        UiText {
            id: label
            width: launchText.width
            height: 30
            elide: Text.ElideNone
        }
        AbstractButton {
            id: toggle
            width: 70; height: 30
            hoverEnabled: true
            focusPolicy: Qt.NoFocus
            padding: 0
            background: null
            text: label.text
            contentItem: Image {
                sourceSize: Qt.size(140, 60)
                source: AppPalette.image("launch_" + (switchRow.on ? "select" : "unselect")
                                         + (toggle.hovered ? "_hov" : "_nor"))
            }
            onClicked: switchRow.toggled()
            Accessible.role: Accessible.CheckBox
            Accessible.name: text
            Accessible.checkable: true
            Accessible.checked: switchRow.on
        }
    }

    component SectionTitle: Row {
        property string text: ""
        spacing: 8
        height: 24
        Image {
            anchors.verticalCenter: parent.verticalCenter
            width: 16; height: 16; sourceSize: Qt.size(32, 32)
            source: AppPalette.image("setting_left_icon")
        }
        UiText { anchors.verticalCenter: parent.verticalCenter; text: parent.text; font.bold: true; font.pixelSize: 14; height: 20 }
    }
    // A port field: zero to five digits as typed, any other edit gives
    // "65535", and a number above 65535 becomes "65535".
    component PortField: InputField {
        id: port
        property var settings: null
        property string value: ""
        signal edited(string text)
        width: 70; height: 30
        placeholderText: qsTr("Enter")
        text: value
        onTextEdited: {
            var kept = port.settings.portFieldText(text)
            edited(kept)
            if (kept !== text) text = Qt.binding(function() { return port.value })
        }
    }

    Rectangle {
        objectName: "settingsCard"
        x: 20; y: 20
        width: parent.width - 40
        height: content.height + 48
        radius: 6
        color: "white"

        Column {
            id: content
            x: 24; y: 24
            width: parent.width - 48
            spacing: 18

            SectionTitle { text: qsTr("General Settings") }

            Row {
                objectName: "portRow"
                spacing: 10
                height: 30
                UiText { text: qsTr("Start Port:"); height: 30 }
                PortField {
                    objectName: "beginPortField"
                    settings: view.model
                    name: qsTr("Start Port:")
                    value: view.model ? view.model.beginPortController : ""
                    onEdited: function(t) { view.model.beginPortController = t }
                }
                Item { width: 6; height: 1 }
                UiText { text: qsTr("End Port:"); height: 30 }
                PortField {
                    objectName: "endPortField"
                    settings: view.model
                    name: qsTr("End Port:")
                    value: view.model ? view.model.endPortController : ""
                    onEdited: function(t) { view.model.endPortController = t }
                }
                Item { width: 6; height: 1 }
                FilledButton {
                    objectName: "usedButton"
                    width: 90; height: 30
                    text: qsTr("Used")
                    onClicked: view.model.usePortRange()
                }
                UiText {
                    text: qsTr("[Ps: The range of port values is 1025-65535]")
                    color: AppPalette.muted
                    height: 30
                    elide: Text.ElideNone
                }
            }

            Row {
                spacing: 10
                height: 24
                UiText { text: qsTr("Limit Country selection in ProxyList"); height: 24; font.pixelSize: 13 }
                UiText { text: qsTr("[e.g: US,CA,GB or All for no limit]"); color: AppPalette.muted; height: 24 }
            }
            Row {
                spacing: 10
                height: 30
                InputField {
                    objectName: "limitCountryField"
                    width: 324; height: 30
                    name: qsTr("Limit Country selection in ProxyList")
                    placeholderText: qsTr("all")
                    text: view.model ? view.model.limitCountryController : ""
                    onTextEdited: view.model.limitCountryController = text
                }
                FilledButton {
                    objectName: "saveButton"
                    width: 90; height: 30
                    text: qsTr("Save")
                    onClicked: view.model.saveLimitCountry()
                }
            }

            Rectangle { width: parent.width; height: 1; color: AppPalette.divider }

            SectionTitle { text: qsTr("App launch") }
            Row {
                spacing: 24
                height: 30
                UiText {
                    id: launchText
                    text: qsTr("Automatically launch HaldenRelay when you turn on your device.")
                    // The switches line up.
                    width: Math.max(implicitWidth, keepInTrayRow.labelWidth, autoReplaceRow.labelWidth)
                    height: 30
                    elide: Text.ElideNone
                }
                AbstractButton {
                    id: launch
                    objectName: "launchSwitch"
                    readonly property bool on: view.model ? view.model.isLaunchAtStartup : false
                    readonly property bool hoverFlag: view.model ? view.model.isLaunchHover : false
                    width: 70; height: 30
                    hoverEnabled: true
                    focusPolicy: Qt.NoFocus
                    padding: 0
                    background: null
                    text: qsTr("App launch")
                    contentItem: Image {
                        sourceSize: Qt.size(140, 60)
                        source: AppPalette.image("launch_" + (launch.on ? "select" : "unselect")
                                                 + (launch.hoverFlag ? "_hov" : "_nor"))
                    }
                    // Enter and exit set and clear the hover flag; the
                    // toggle clears it too, until the pointer enters again.
                    onHoveredChanged: if (view.model) view.model.isLaunchHover = hovered
                    onClicked: view.model.toggleLaunchAtStartup()
                    Accessible.role: Accessible.CheckBox
                    Accessible.name: text
                    Accessible.checkable: true
                    Accessible.checked: on
                }
            }

            // With it on, closing the window only hides it: the ports keep
            // relaying and the tray icon brings the window back.
            SwitchRow {
                id: keepInTrayRow
                switchName: "keepInTraySwitch"
                text: qsTr("Keep running in the tray when the window is closed")
                on: view.home && view.home.tray ? view.home.tray.keepInTray : false
                onToggled: view.home.tray.toggleKeepInTray()
            }
            // A bound port whose exit stopped answering gets another exit of
            // the same place, on the same local port.
            SwitchRow {
                id: autoReplaceRow
                switchName: "autoReplaceSwitch"
                text: qsTr("Replace a dead exit automatically")
                on: view.model ? view.model.isAutoReplace : false
                onToggled: view.model.toggleAutoReplace()
            }

            // For this session only: off, the engine keeps no log and
            // forgets what it kept.
            Row {
                visible: view.connections !== null
                spacing: 24
                height: 30
                UiText {
                    text: qsTr("Keep a connection log")
                    width: launchText.width
                    height: 30
                    elide: Text.ElideNone
                }
                AbstractButton {
                    id: keepLog
                    objectName: "keepLogSwitch"
                    readonly property bool on: view.connections !== null && view.connections.keepLog
                    width: 70; height: 30
                    hoverEnabled: true
                    focusPolicy: Qt.NoFocus
                    padding: 0
                    background: null
                    text: qsTr("Keep a connection log")
                    contentItem: Image {
                        sourceSize: Qt.size(140, 60)
                        source: AppPalette.image("launch_" + (keepLog.on ? "select" : "unselect")
                                                 + (keepLog.hovered ? "_hov" : "_nor"))
                    }
                    onClicked: view.connections.keepLog = !on
                    Accessible.role: Accessible.CheckBox
                    Accessible.name: text
                    Accessible.checkable: true
                    Accessible.checked: on
                }
            }
        }
    }
}
