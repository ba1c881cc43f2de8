import QtQuick
import QtQuick.Controls
import HaldenApp

// A location input of the search panel (country, state, city, ISP or
// postal code), bound to its text in the location search model. `kind` is
// the model's name for it ("Country" gives countryText, searchCountry,
// isShowCountrySearch, isCountrySearchHover and showCountrySearchView).
InputField {
    id: field
    property QtObject home: null
    property string kind: "Country"
    readonly property QtObject search: home ? home.searchViewModel : null
    readonly property string key: kind.charAt(0).toLowerCase() + kind.slice(1)
    readonly property bool open: search ? search["isShow" + kind + "Search"] : false
    readonly property bool arrowHover: search ? search["is" + kind + "SearchHover"] : false

    readonly property string modelText: search ? search[key + "Text"] : ""
    placeholderText: qsTr("all")
    text: modelText
    rightPadding: 26
    onTextEdited: {
        // CJK ideographs are dropped from whatever is typed or pasted. The
        // field shows the cleaned text and then follows the model again
        // (a plain assignment would cut it off the model for good, and a
        // pick from the drop-down would no longer show).
        var clean = search.locationInputText(text)
        var at = cursorPosition - (text.length - clean.length)
        search[key + "Text"] = clean
        if (clean !== text) {
            text = clean
            text = Qt.binding(function() { return field.modelText })
            cursorPosition = Math.max(0, at)
        }
        search["search" + kind](clean)
        search.updateApiURL()
    }
    onPressed: {
        if (open) return
        home["show" + kind + "SearchView"]()
        if (kind === "Country") search.searchCountry(text)
    }

    IconButton {
        objectName: field.objectName + "Arrow"
        name: field.name
        anchors.right: parent.right
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        width: 14; height: 14
        imageWidth: 8; imageHeight: 5
        source: AppPalette.image((field.open ? "up_" : "down_") + (field.arrowHover ? "blue" : "gray"))
        onHoveredChanged: field.search["is" + field.kind + "SearchHover"] = hovered
        onClicked: field.search["isShow" + field.kind + "Search"] = !field.open
    }
}
