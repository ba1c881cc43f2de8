import QtQuick
import QtQuick.Controls
import HaldenApp

// The one screen of the main window: the top bar, the body of the current
// mode, and the overlays above it. Everything it shows lives in the home
// controller; bodies and overlays that are hidden are not built, and those
// not on the first screen are not even loaded before they are first shown.
Item {
    id: page
    objectName: "homePage"
    property QtObject home: null
    property QtObject toast: null
    // The Connections view's model (none in tests that do not need it).
    property QtObject connections: null
    readonly property var login: home ? home.loginModel : ({})
    readonly property int level: AppPalette.accountLevel(login)

    // A tap on anything that does not take taps itself closes the
    // drop-downs and the personal centre.
    MouseArea {
        objectName: "inertArea"
        anchors.fill: parent
        Accessible.ignored: true
        onClicked: page.home.closeAllPopupView()
    }

    Column {
        anchors.fill: parent

        Rectangle {
            id: topBar
            objectName: "topBar"
            width: parent.width
            height: 48
            color: "white"

            Row {
                x: 24
                height: parent.height
                spacing: 8
                Repeater {
                    model: [qsTr("ISP Proxy"), qsTr("Long-term Proxy"), qsTr("Settings")]
                    AbstractButton {
                        id: tab
                        required property int index
                        required property string modelData
                        readonly property bool current: page.home !== null && page.home.homeMode === index + 1
                        objectName: "modeTab" + (index + 1)
                        // Room for the bold label whether or not this tab
                        // is current: the tabs never move when the mode
                        // changes.
                        width: Math.max(92, Math.ceil(boldLabel.advanceWidth) + 16)
                        height: topBar.height
                        focusPolicy: Qt.NoFocus
                        text: modelData
                        background: null
                        contentItem: Item {
                            Text {
                                id: label
                                anchors.centerIn: parent
                                anchors.verticalCenterOffset: -2
                                text: tab.text
                                color: tab.current ? AppPalette.text : AppPalette.muted
                                font.pixelSize: 15
                                font.bold: tab.current
                            }
                            Image {
                                anchors.horizontalCenter: parent.horizontalCenter
                                anchors.bottom: parent.bottom
                                width: 76; height: 4
                                sourceSize: Qt.size(152, 8)
                                source: AppPalette.image("home_type_select_line")
                                opacity: tab.current ? 1 : 0
                            }
                        }
                        TextMetrics { id: boldLabel; text: tab.text; font.pixelSize: 15; font.bold: true }
                        onClicked: page.home.homeMode = index + 1
                        Accessible.role: Accessible.PageTab
                        Accessible.name: text
                        Accessible.selected: current
                    }
                }
            }

            Row {
                anchors.right: parent.right
                anchors.rightMargin: 24
                height: parent.height
                spacing: 16
                IconButton {
                    id: levelBadge
                    objectName: "levelBadge"
                    readonly property bool pictured: page.level >= 1 && page.level <= AppPalette.badgeLevels
                    readonly property bool lit: page.home !== null && page.home.isLevelHover
                    anchors.verticalCenter: parent.verticalCenter
                    width: 62; height: 23; imageWidth: 62; imageHeight: 23
                    name: "Lv " + page.level
                    source: pictured ? AppPalette.image("home_level_" + page.level + (lit ? "_hov" : "_nor")) : ""
                    onHoveredChanged: page.home.isLevelHover = hovered
                    onClicked: page.home.showRebateLevelViewAlert()
                    // A level without a picture: the same pill, drawn.
                    Rectangle {
                        objectName: "levelBadgePill"
                        visible: !levelBadge.pictured
                        anchors.fill: parent
                        anchors.margins: 0.8
                        radius: height / 2
                        color: levelBadge.lit ? AppPalette.accent : AppPalette.accentLight
                        border.color: AppPalette.accent
                        border.width: 1.6
                        Rectangle {
                            x: 15 - 0.8 - width / 2; y: parent.height / 2 - height / 2
                            width: 6.5; height: 6.5
                            rotation: 45
                            color: levelBadge.lit ? "white" : AppPalette.accent
                        }
                        Text {
                            objectName: "levelBadgeText"
                            x: 24 - 0.8
                            anchors.verticalCenter: parent.verticalCenter
                            text: levelBadge.name
                            color: levelBadge.lit ? "white" : AppPalette.accent
                            font.pixelSize: 11
                            font.bold: true
                            Accessible.ignored: true
                        }
                    }
                }
                AbstractButton {
                    id: userName
                    objectName: "userName"
                    readonly property bool open: page.home !== null && page.home.isShowPersonalCenter
                    anchors.verticalCenter: parent.verticalCenter
                    height: 30
                    width: nameRow.width
                    focusPolicy: Qt.NoFocus
                    hoverEnabled: true
                    background: null
                    text: page.home && page.home.isLogin ? (page.login.info && page.login.info.username ? page.login.info.username : "")
                                                         : qsTr("Log In")
                    contentItem: Item {
                        Row {
                            id: nameRow
                            height: parent.height
                            spacing: 6
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: userName.text
                                color: userName.open ? AppPalette.accent : AppPalette.text
                                font.pixelSize: 14
                            }
                            Image {
                                anchors.verticalCenter: parent.verticalCenter
                                width: 8; height: 5
                                sourceSize: Qt.size(16, 10)
                                source: AppPalette.image(userName.open ? "up_blue" : "down_gray")
                            }
                        }
                    }
                    onHoveredChanged: if (hovered) page.home.showPersonalCenterView()
                    onClicked: {
                        page.home.showPersonalCenterView()
                        if (!page.home.isLogin) page.home.showLoginPage()
                    }
                    Accessible.role: Accessible.Button
                    Accessible.name: text
                }
                IconButton {
                    objectName: "cdkButton"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 28; height: 18; imageWidth: 28; imageHeight: 18
                    name: qsTr("Redeem Cdkey")
                    source: AppPalette.image(page.home && page.home.isCdkHover ? "cdk_hov" : "cdk_nor")
                    onHoveredChanged: page.home.isCdkHover = hovered
                    onClicked: page.home.showCdkViewAlert()
                }
            }
        }
        Rectangle { width: parent.width; height: 2; color: AppPalette.divider }

        Item {
            id: body
            width: parent.width
            height: parent.height - topBar.height - 2
            Loader {
                objectName: "ispProxyBody"
                anchors.fill: parent
                active: page.home !== null && page.home.homeMode === 1
                sourceComponent: HomeIspProxyView { home: page.home }
            }
            LazyLoader {
                objectName: "longProxyBody"
                anchors.fill: parent
                active: page.home !== null && page.home.homeMode === 2
                view: Qt.resolvedUrl("longProxy/HomeLongProxyView.qml")
                initial: ({ home: page.home })
            }
            LazyLoader {
                objectName: "settingsBody"
                anchors.fill: parent
                active: page.home !== null && page.home.homeMode === 3
                view: Qt.resolvedUrl("settings/HomeSettingsView.qml")
                initial: ({ home: page.home, connections: page.connections })
            }
        }
    }

    // Overlays, bottom to top.
    LazyLoader {
        objectName: "portForwardListLoader"
        anchors.fill: parent
        active: page.home !== null && page.home.isShowPortForwardList
        view: Qt.resolvedUrl("ispProxy/HomePortForwardListView.qml")
        initial: ({ home: page.home, connections: page.connections })
    }
    // Above the port list, which opens it from a row's menu.
    LazyLoader {
        objectName: "connectionsLoader"
        anchors.fill: parent
        active: page.connections !== null && page.connections.open
        view: Qt.resolvedUrl("../../connections/ConnectionsView.qml")
        initial: ({ connections: page.connections })
    }
    // The static-package details of the long-term mode: nothing but its
    // close icon closes it.
    LazyLoader {
        objectName: "staticIpDetailsLoader"
        anchors.fill: parent
        active: page.home !== null && page.home.longProxyViewModel.isShowStaticIpDetails
        view: Qt.resolvedUrl("longProxy/HomeStaticIPDetailsView.qml")
        initial: ({ model: page.home ? page.home.longProxyViewModel : null })
    }
    LazyLoader {
        objectName: "personalCenterLoader"
        anchors.top: parent.top; anchors.topMargin: 40
        anchors.right: parent.right; anchors.rightMargin: 60
        active: page.home !== null && page.home.isShowPersonalCenter
        view: Qt.resolvedUrl("HomePersonalCenterView.qml")
        initial: ({ home: page.home })
    }
    LazyLoader {
        objectName: "updateLoader"
        anchors.fill: parent
        active: page.home !== null && page.home.isShowUpdateView
        view: Qt.resolvedUrl("HomeUpdateView.qml")
        initial: ({ home: page.home })
    }

    HomeIpMenu { home: page.home }
    HomeDialogs { home: page.home }
    ToastOverlay { toast: page.toast }
}
