import QtQuick
import QtQuick.Controls
import HaldenApp

// The search panel (114 high, two rows). The input places differ between
// the line-list page and the API page, so the drop-downs can sit under them.
Rectangle {
    id: panel
    property QtObject home: null
    readonly property QtObject search: home ? home.searchViewModel : null
    // x and width of the country, state, city, ISP inputs; postal sits
    // under country.
    property var places: [[88, 166], [320, 194], [570, 204], [830, 184]]
    property bool showSearchButton: true
    signal searchClicked()

    height: 114
    color: "white"

    component Caption: UiText {
        property int rightEdge: 0
        x: rightEdge - width - 6
        width: implicitWidth
        height: 30
        horizontalAlignment: Text.AlignRight
    }

    Caption { y: 26; rightEdge: panel.places[0][0]; text: qsTr("Country:") }
    HomeLocationInput {
        objectName: "countryInput"; home: panel.home; kind: "Country"; name: qsTr("Country:")
        x: panel.places[0][0]; y: 26; width: panel.places[0][1]
    }
    Caption { y: 26; rightEdge: panel.places[1][0]; text: qsTr("State:") }
    HomeLocationInput {
        objectName: "stateInput"; home: panel.home; kind: "State"; name: qsTr("State:")
        x: panel.places[1][0]; y: 26; width: panel.places[1][1]
    }
    Caption { y: 26; rightEdge: panel.places[2][0]; text: qsTr("City:") }
    HomeLocationInput {
        objectName: "cityInput"; home: panel.home; kind: "City"; name: qsTr("City:")
        x: panel.places[2][0]; y: 26; width: panel.places[2][1]
    }
    Caption { y: 26; rightEdge: panel.places[3][0]; text: qsTr("Isp:") }
    HomeLocationInput {
        objectName: "ispInput"; home: panel.home; kind: "Isp"; name: qsTr("Isp:")
        x: panel.places[3][0]; y: 26; width: panel.places[3][1]
    }

    Caption { y: 66; rightEdge: panel.places[0][0]; text: qsTr("Zip:") }
    HomeLocationInput {
        id: postal
        objectName: "postalInput"; home: panel.home; kind: "Postal"; name: qsTr("Zip:")
        x: panel.places[0][0]; y: 66; width: panel.places[0][1]
    }
    Caption { y: 66; rightEdge: startIp.x; text: "IP:" }
    InputField {
        id: startIp
        objectName: "startIpInput"
        x: postal.x + postal.width + 36; y: 66
        width: panel.places[1][1] + 22
        placeholderText: "8.8.0.0"
        name: "IP:"
        validator: RegularExpressionValidator { regularExpression: /[0-9.]*/ }
        text: panel.search ? panel.search.startIpText : ""
        onTextEdited: { panel.search.startIpText = text; panel.search.updateApiURL() }
    }
    UiText { x: startIp.x + startIp.width; y: 66; width: 12; height: 30; text: "-"; horizontalAlignment: Text.AlignHCenter }
    InputField {
        id: endIp
        objectName: "endIpInput"
        x: startIp.x + startIp.width + 12; y: 66
        width: startIp.width
        placeholderText: "8.8.255.0"
        name: "-"
        validator: RegularExpressionValidator { regularExpression: /[0-9.]*/ }
        text: panel.search ? panel.search.endIpText : ""
        onTextEdited: { panel.search.endIpText = text; panel.search.updateApiURL() }
    }
    FilledButton {
        objectName: "searchButton"
        visible: panel.showSearchButton
        x: panel.places[3][0]; y: 66
        width: 184; height: 30
        iconSource: AppPalette.image("search_icon")
        text: qsTr("Search")
        onClicked: panel.searchClicked()
    }
}
