import QtQuick
import QtQuick.Controls
import HaldenApp

// The language dialog (390 x 196): the languages of the settings view
// model; a click switches the interface language at once and marks the row.
// The dialog stays open until closed.
DialogCard {
    id: view
    objectName: "languageSelectView"
    property QtObject home: null
    signal done()
    implicitWidth: 390
    implicitHeight: 196
    title: qsTr("Language")
    onCloseClicked: done()

    ListView {
        objectName: "languageList"
        x: 24
        width: parent.width - 48
        height: 120
        clip: true
        model: view.home ? view.home.settingViewModel.languageList : null
        delegate: HomeLanguageSelectCell {
            required property int index
            required property string name
            required property bool isSelected
            objectName: "language_" + index
            width: ListView.view.width
            // Language names are shown as is.
            text: view.home ? view.home.breakWord(name) : name
            Accessible.name: name
            selectedLanguage: isSelected
            onClicked: view.home.settingViewModel.selectLanguage(index)
        }
        Accessible.role: Accessible.List
        Accessible.name: qsTr("Language")
    }
}
