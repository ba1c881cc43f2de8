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

    placeholderText: qsTr("all")
    text: search ? search[key + "Text"] : ""
    rightPadding: 26
    onTextEdited: {
        // CJK ideographs are dropped from whatever is typed or pasted.
        var clean = text.replace(/[\u4e00-\u9fa5]/g, "")
        if (clean !== text) {
            var at = cursorPosition - (text.length - clean.length)
            text = clean
            cursorPosition = Math.max(0, at)
        }
        search[key + "Text"] = clean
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
