import QtQuick
import QtQuick.Controls
import HaldenApp

// The search panel (114 high, two rows). The input places differ between
// the line-list page and the API page, so the drop-downs can sit under them.
// A caption wider than the room before its input (as in some languages)
// moves the input right and narrows it, keeping a gap to the input before;
// `dropDownPlaces` gives the drop-downs where the inputs really are.
Rectangle {
    id: panel
    property QtObject home: null
    readonly property QtObject search: home ? home.searchViewModel : null
    // x and width of the country, state, city, ISP inputs; postal sits
    // under country.
    property var places: [[88, 166], [320, 194], [570, 204], [830, 184]]
    property bool showSearchButton: true
    signal searchClicked()

    // Between a caption and its input, and between an input and the next
    // caption.
    readonly property int captionGap: 6
    readonly property int fieldGap: 10
    readonly property var captionWidths: [Math.max(countryCaption.implicitWidth, postalCaption.implicitWidth),
                                          stateCaption.implicitWidth, cityCaption.implicitWidth,
                                          ispCaption.implicitWidth]
    readonly property var fieldX: {
        var out = []
        var left = 8
        for (var i = 0; i < places.length; ++i) {
            out.push(Math.max(places[i][0], left + captionWidths[i] + captionGap))
            left = places[i][0] + places[i][1] + fieldGap
        }
        return out
    }
    function fieldWidth(i) { return places[i][1] - (fieldX[i] - places[i][0]) }
    // The drop-downs under the inputs (country, state, city, ISP, postal),
    // in the coordinates of the panel's parent.
    readonly property var dropDownPlaces: {
        var out = []
        for (var i = 0; i < 4; ++i) out.push(Qt.rect(fieldX[i], y + 26 + 34, fieldWidth(i), 180))
        out.push(Qt.rect(fieldX[0], y + 66 + 34, fieldWidth(0), 180))
        return out
    }

    height: 114
    color: "white"

    component Caption: UiText {
        property real rightEdge: 0
        x: rightEdge - width - panel.captionGap
        width: implicitWidth
        height: 30
        horizontalAlignment: Text.AlignRight
    }

    Caption { id: countryCaption; y: 26; rightEdge: panel.fieldX[0]; text: qsTr("Country:") }
    HomeLocationInput {
        objectName: "countryInput"; home: panel.home; kind: "Country"; name: qsTr("Country:")
        x: panel.fieldX[0]; y: 26; width: panel.fieldWidth(0)
    }
    Caption { id: stateCaption; y: 26; rightEdge: panel.fieldX[1]; text: qsTr("State:") }
    HomeLocationInput {
        objectName: "stateInput"; home: panel.home; kind: "State"; name: qsTr("State:")
        x: panel.fieldX[1]; y: 26; width: panel.fieldWidth(1)
    }
    Caption { id: cityCaption; y: 26; rightEdge: panel.fieldX[2]; text: qsTr("City:") }
    HomeLocationInput {
        objectName: "cityInput"; home: panel.home; kind: "City"; name: qsTr("City:")
        x: panel.fieldX[2]; y: 26; width: panel.fieldWidth(2)
    }
    Caption { id: ispCaption; y: 26; rightEdge: panel.fieldX[3]; text: qsTr("Isp:") }
    HomeLocationInput {
        objectName: "ispInput"; home: panel.home; kind: "Isp"; name: qsTr("Isp:")
        x: panel.fieldX[3]; y: 26; width: panel.fieldWidth(3)
    }

    Caption { id: postalCaption; y: 66; rightEdge: panel.fieldX[0]; text: qsTr("Zip:") }
    HomeLocationInput {
        id: postal
        objectName: "postalInput"; home: panel.home; kind: "Postal"; name: qsTr("Zip:")
        x: panel.fieldX[0]; y: 66; width: panel.fieldWidth(0)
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
        x: panel.fieldX[3]; y: 66
        width: panel.fieldWidth(3); height: 30
        iconSource: AppPalette.image("search_icon")
        text: qsTr("Search")
        onClicked: panel.searchClicked()
    }
}
