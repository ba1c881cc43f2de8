import QtQuick
import QtQuick.Controls
import HaldenApp

// The "API" page: the search panel builds the extraction URL, which names
// the engine's port and key and can be copied; "New key" replaces the key;
// below them the parameters and four examples.
Rectangle {
    id: page
    objectName: "apiPage"
    property QtObject home: null
    readonly property QtObject search: home ? home.searchViewModel : null
    readonly property QtObject engine: home ? home.engineLink : null
    readonly property string base: "http://" + (home ? home.deviceIp : "") + ":" + (engine ? engine.port : 9049)
    color: AppPalette.page

    HomeRightTopView { id: strip; home: page.home; width: parent.width; height: 104 }
    HomeRightSearchView {
        id: searchPanel
        y: strip.height
        width: parent.width
        home: page.home
        showSearchButton: false
        places: [[77, 152], [287, 166], [507, 170], [727, 158]]
    }

    Flickable {
        id: scroller
        x: 14; y: searchPanel.y + searchPanel.height + 14
        width: parent.width - 34
        height: parent.height - y - 14
        clip: true
        contentHeight: card.height
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        TapClosesPopups { home: page.home }

        Rectangle {
            id: card
            objectName: "apiCard"
            width: scroller.width
            height: cardColumn.height + 40
            radius: 6
            color: "white"

            Column {
                id: cardColumn
                x: 20; y: 20
                width: parent.width - 40
                spacing: 14

                Label {
                    width: parent.width
                    text: qsTr("Note: Under API mode, the corresponding amount will be deducted after the proxy list is successfully acquired.")
                    color: AppPalette.error
                    font.pixelSize: AppPalette.fontSize
                    wrapMode: Text.WordWrap
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                Item {
                    width: parent.width; height: 34
                    Row {
                        spacing: 8
                        anchors.verticalCenter: parent.verticalCenter
                        UiText { text: qsTr("API Port:"); height: 30; width: implicitWidth }
                        InputField {
                            objectName: "apiPortInput"
                            width: 56
                            enabled: false
                            placeholderText: "9049"
                            name: qsTr("API Port:")
                            text: page.search ? page.search.apiPortText : ""
                        }
                        UiText { text: qsTr("URL:"); height: 30; width: implicitWidth; leftPadding: 12 }
                        InputField {
                            objectName: "apiUrlInput"
                            width: 482
                            readOnly: true
                            name: qsTr("URL:")
                            text: page.search ? page.search.apiUrlText : ""
                            onTextChanged: cursorPosition = 0
                        }
                    }
                    FilledButton {
                        objectName: "apiCopyButton"
                        anchors.right: parent.right
                        text: qsTr("Copy")
                        onClicked: page.home.copyText(page.search.apiUrlText)
                    }
                }

                // The key: how other programs name it, and a new one.
                Item {
                    width: parent.width
                    height: Math.max(keyNote.implicitHeight, 34)
                    Label {
                        id: keyNote
                        objectName: "apiKeyNote"
                        anchors.left: parent.left
                        anchors.right: keyAction.left; anchors.rightMargin: 14
                        anchors.verticalCenter: parent.verticalCenter
                        text: page.engine && page.engine.external
                              ? qsTr("The key of this engine is set outside the App (HALDEN_API_KEY)")
                              : qsTr("Other programs and machines name the key: the parameter key=… as in the address above, or the header X-Halden-Key.")
                        color: AppPalette.muted
                        font.pixelSize: AppPalette.fontSize
                        wrapMode: Text.WordWrap
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    FilledButton {
                        id: keyAction
                        objectName: "apiNewKeyButton"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        width: visible ? 150 : 0
                        visible: !(page.engine && page.engine.external)
                        light: true
                        text: qsTr("New key")
                        Accessible.name: qsTr("New key")
                        onClicked: page.home.newApiKey()
                    }
                }

                // Another program holds the control port asked for.
                Label {
                    objectName: "apiEngineNotice"
                    width: parent.width
                    visible: text !== ""
                    text: page.home ? page.home.engineNotice : ""
                    color: AppPalette.error
                    font.pixelSize: AppPalette.fontSize
                    wrapMode: Text.WordWrap
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                Rectangle {
                    width: parent.width
                    height: params.height + 24
                    radius: 3
                    color: AppPalette.selected
                    Column {
                        id: params
                        x: 14; y: 12
                        width: parent.width - 28
                        spacing: 8
                        UiText { text: qsTr("API PARAMETER DECLARATION"); font.bold: true; height: 20 }
                        Flow {
                            width: parent.width
                            spacing: 10
                            Repeater {
                                model: [[qsTr("num:"), "≤99"], [qsTr("Country:"), qsTr("Country")],
                                        [qsTr("State:"), qsTr("State")], [qsTr("City:"), qsTr("City")],
                                        [qsTr("Zip:"), qsTr("ZIP")], ["t:", "1=txt/2=json"], [qsTr("port:"), qsTr("Port")]]
                                Row {
                                    required property int index
                                    required property var modelData
                                    spacing: 4
                                    height: 20
                                    UiText { text: modelData[0]; color: AppPalette.green; height: 20; width: implicitWidth }
                                    UiText { text: modelData[1]; height: 20; width: implicitWidth }
                                    Image {
                                        visible: index < 6
                                        width: 4; height: 20
                                        sourceSize: Qt.size(8, 40)
                                        source: AppPalette.image("VerticalDivider")
                                    }
                                }
                            }
                        }
                    }
                }

                UiText { text: qsTr("Example of how to use the parameter"); font.bold: true; height: 20 }
                Repeater {
                    model: [
                        [qsTr("Select a random proxy for any country"), "/v1/ips?num=1", "&country=all"],
                        [qsTr("Select a random proxy for United States state of Washington"), "/v1/ips?num=1", "&country=us&state=WA"],
                        [qsTr("Select the used port for 40000 to toggle"), "/v1/ips?num=1&country=all&state=all&city=all&zip=all", "&port=40000"],
                        [qsTr("Select 40000 to 40009 from used ports to free"), "/v1/ips?", "num=10&t=free&port=40000"]
                    ]
                    Column {
                        required property var modelData
                        spacing: 4
                        width: cardColumn.width
                        Accessible.role: Accessible.StaticText
                        Accessible.name: modelData[0] + ", " + page.base + modelData[1] + modelData[2]
                        Row {
                            spacing: 8
                            Rectangle { width: 6; height: 6; radius: 1; color: AppPalette.accent; anchors.verticalCenter: parent.verticalCenter }
                            UiText { text: modelData[0]; height: 20; width: implicitWidth }
                        }
                        Row {
                            x: 14
                            UiText { text: page.base + modelData[1]; color: AppPalette.muted; height: 18; width: implicitWidth }
                            UiText { text: modelData[2]; color: AppPalette.error; height: 18; width: implicitWidth }
                        }
                    }
                }
            }
        }
    }

    HomeSearchDropDowns {
        home: page.home
        anchors.fill: parent
        places: searchPanel.dropDownPlaces
    }
}
