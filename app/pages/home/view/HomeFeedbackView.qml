import QtQuick
import QtQuick.Controls
import HaldenApp

// The feedback dialog (632 x 566): the question form and the contact page,
// bound to the feedback view model.
DialogCard {
    id: view
    objectName: "feedbackView"
    property QtObject home: null
    readonly property QtObject model: home ? home.feedbackViewModel : null
    readonly property var config: home ? home.configModel : ({})
    readonly property string supportEmail: model ? model.supportEmail(config.email || "") : ""
    signal done()
    implicitWidth: 632
    implicitHeight: 566
    title: qsTr("Feedback")
    onCloseClicked: done()

    // "Visit" and the help link beside the title.
    Row {
        parent: view
        x: 20 + 28 + titleWidth.width + 16
        height: view.headerHeight
        spacing: 0
        UiText { text: qsTr("Visit"); color: AppPalette.muted; height: parent.height }
        LinkText {
            objectName: "feedbackHelpCenter"
            height: parent.height
            verticalAlignment: Text.AlignVCenter
            text: qsTr("Help Center")
            color: view.model && view.model.isHelpCenterHover ? "#5AAAFF" : AppPalette.accent
            MouseArea { anchors.fill: parent; hoverEnabled: true; acceptedButtons: Qt.NoButton; onContainsMouseChanged: if (view.model) view.model.isHelpCenterHover = containsMouse }
            onClicked: view.home.jumpBrowser(view.config.s5_help_url || "")
        }
    }
    TextMetrics { id: titleWidth; text: view.title; font.pixelSize: 15; font.bold: true }

    component Tab: AbstractButton {
        id: tab
        property bool current: false
        height: 36
        width: Math.max(96, tabLabel.implicitWidth + 24)
        focusPolicy: Qt.NoFocus
        background: Rectangle {
            color: tab.current ? AppPalette.accentLight : "transparent"
            radius: 3
        }
        contentItem: Text {
            id: tabLabel
            text: tab.text
            color: tab.current ? AppPalette.accent : AppPalette.text
            font.pixelSize: 14
            font.bold: tab.current
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        Accessible.role: Accessible.PageTab
        Accessible.name: text
        Accessible.selected: current
    }

    Row {
        x: 24
        spacing: 8
        Tab {
            objectName: "tabQuestion"
            text: qsTr("Question")
            current: view.model ? view.model.feedbackTab === 1 : true
            onClicked: view.model.feedbackTab = 1
        }
        Tab {
            objectName: "tabConnect"
            text: qsTr("Connect us")
            current: view.model ? view.model.feedbackTab === 2 : false
            onClicked: view.model.feedbackTab = 2
        }
    }
    Rectangle { x: 24; y: 40; width: parent.width - 48; height: 1; color: AppPalette.divider }

    // The question form.
    Column {
        objectName: "questionPage"
        visible: !view.model || view.model.feedbackTab === 1
        x: 24; y: 56
        width: parent.width - 48
        spacing: 10
        Row {
            spacing: 2
            UiText { text: qsTr("Type"); font.bold: true; height: 20; font.pixelSize: 13 }
            Label { text: "*"; color: "#FF5757"; height: 20; verticalAlignment: Text.AlignVCenter; Accessible.ignored: true }
        }
        Grid {
            columns: 2
            columnSpacing: 24
            rowSpacing: 8
            Repeater {
                model: [qsTr("Technical failure"), qsTr("Consultation for use"),
                        qsTr("Optimization recommendations"), qsTr("Others")]
                AbstractButton {
                    id: choice
                    required property int index
                    required property string modelData
                    readonly property bool chosen: view.model !== null && view.model.questionType === index + 1
                    objectName: "questionType" + (index + 1)
                    width: 270; height: 26
                    focusPolicy: Qt.NoFocus
                    text: modelData
                    background: null
                    contentItem: Row {
                        spacing: 8
                        Image {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 14; height: 14; sourceSize: Qt.size(28, 28)
                            source: AppPalette.image(choice.chosen ? "home_long_selected" : "home_long_unselect")
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: choice.text
                            color: AppPalette.text
                            font.pixelSize: 13
                            width: choice.width - 22
                            elide: Text.ElideRight
                        }
                    }
                    onClicked: view.model.questionType = index + 1
                    Accessible.role: Accessible.RadioButton
                    Accessible.name: text
                    Accessible.checkable: true
                    Accessible.checked: chosen
                }
            }
        }
        Item { width: 1; height: 4 }
        Row {
            spacing: 2
            UiText { text: qsTr("Detailed description"); font.bold: true; height: 20; font.pixelSize: 13 }
            Label { text: "*"; color: "#FF5757"; height: 20; verticalAlignment: Text.AlignVCenter; Accessible.ignored: true }
        }
        // Four lines high; a longer text scrolls inside the box.
        ScrollView {
            id: descriptionBox
            objectName: "feedbackDescriptionBox"
            width: parent.width
            height: 4 * 19 + description.topPadding + description.bottomPadding
            background: Rectangle { radius: 4; color: "#F0F2F7" }
            TextArea {
                id: description
                objectName: "feedbackDescription"
                wrapMode: TextEdit.Wrap
                font.pixelSize: 13
                color: AppPalette.text
                placeholderText: qsTr("Please write down your problems and suggestions for this product...")
                placeholderTextColor: "#A9B6C4"
                text: view.model ? view.model.feedbackDescription : ""
                onTextChanged: if (view.model && text !== view.model.feedbackDescription) view.model.feedbackDescription = text
                background: null
                Accessible.role: Accessible.EditableText
                Accessible.name: qsTr("Detailed description")
                Accessible.description: placeholderText
            }
        }
        Item { width: 1; height: 4 }
        Row {
            spacing: 10
            UiText { text: qsTr("Contact details"); font.bold: true; height: 20; font.pixelSize: 13 }
            UiText { text: qsTr("E-mail or Telegram"); color: AppPalette.muted; height: 20 }
        }
        InputField {
            objectName: "feedbackContact"
            width: parent.width; height: 38
            name: qsTr("Contact details")
            placeholderText: qsTr("Enter")
            text: view.model ? view.model.feedbackContact : ""
            onTextEdited: view.model.feedbackContact = text
        }
        Item { width: 1; height: 14 }
        FilledButton {
            objectName: "feedbackSubmit"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 200; height: 40
            text: qsTr("Submit")
            onClicked: view.model.feedback()
        }
    }

    // The contact page.
    Column {
        objectName: "connectPage"
        visible: view.model !== null && view.model.feedbackTab === 2
        x: 24; y: 72
        width: parent.width - 48
        spacing: 28
        Row {
            spacing: 12
            height: 34
            Image {
                anchors.verticalCenter: parent.verticalCenter
                width: 24; height: 24; sourceSize: Qt.size(48, 48)
                source: AppPalette.image("feedback_email")
            }
            UiText {
                objectName: "supportEmail"
                anchors.verticalCenter: parent.verticalCenter
                // The address is shown as is.
                text: view.supportEmail
                font.pixelSize: 14
                height: 24
            }
            FilledButton {
                objectName: "copyEmail"
                anchors.verticalCenter: parent.verticalCenter
                light: true
                width: 80; height: 30
                text: qsTr("Copy")
                onClicked: view.model.copyEmail(view.supportEmail)
            }
        }
        Row {
            spacing: 12
            height: 34
            Image {
                anchors.verticalCenter: parent.verticalCenter
                width: 24; height: 24; sourceSize: Qt.size(48, 48)
                source: AppPalette.image("feedback_chat")
            }
            UiText {
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Contact customer via")
                font.pixelSize: 14
                height: 24
            }
            LinkText {
                objectName: "telegramLink"
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("telegram")
                font.pixelSize: 14
                color: view.model && view.model.isChatHover ? "#5AAAFF" : AppPalette.accent
                MouseArea { anchors.fill: parent; hoverEnabled: true; acceptedButtons: Qt.NoButton; onContainsMouseChanged: if (view.model) view.model.isChatHover = containsMouse }
                onClicked: view.home.jumpBrowser(view.config.telegram || "")
            }
        }
        UiText {
            text: qsTr("Welcome to contact and cooperate!")
            color: AppPalette.muted
            font.pixelSize: 14
            height: 24
        }
    }

    // The feedback was sent and its toast has gone.
    Connections {
        target: view.model
        function onCloseFeedbackView() { view.done() }
    }
}
