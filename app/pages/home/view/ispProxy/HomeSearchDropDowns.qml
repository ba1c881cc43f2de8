import QtQuick
import QtQuick.Controls
import HaldenApp

// The five location drop-downs over a page, each at its place (moved up
// by `offset`) while its open flag is set. A pick fills the inputs.
Item {
    id: layer
    property QtObject home: null
    readonly property QtObject search: home ? home.searchViewModel : null
    property real offset: 0
    // country, state, city, ISP, postal code
    property var places: []

    component DropDown: HomeSearchView {
        property int place: 0
        home: layer.home
        visible: layer.search !== null && layer.places.length > place
        x: visible ? layer.places[place].x : 0
        y: visible ? layer.places[place].y - layer.offset : 0
        width: visible ? layer.places[place].width : 0
        height: visible ? layer.places[place].height : 0
    }

    DropDown {
        objectName: "countryDropDown"; place: 0
        visible: layer.search !== null && layer.search.isShowCountrySearch
        model: layer.search ? layer.search.countryModels : null
        onPicked: function(index, value) { layer.search.selectCountry(value) }
    }
    DropDown {
        objectName: "stateDropDown"; place: 1
        visible: layer.search !== null && layer.search.isShowStateSearch
        model: layer.search ? layer.search.stateModels : null
        onPicked: function(index, value) { layer.search.selectState(value) }
    }
    DropDown {
        objectName: "cityDropDown"; place: 2
        visible: layer.search !== null && layer.search.isShowCitySearch
        model: layer.search ? layer.search.cityModels : null
        onPicked: function(index, value) { layer.search.selectCity(value) }
    }
    DropDown {
        objectName: "ispDropDown"; place: 3; textRole: "name"
        visible: layer.search !== null && layer.search.isShowIspSearch
        model: layer.search ? layer.search.ispModels : null
        onPicked: function(index, value) { layer.search.selectIsp(value) }
    }
    DropDown {
        objectName: "postalDropDown"; place: 4; textRole: "name"
        visible: layer.search !== null && layer.search.isShowPostalSearch
        model: layer.search ? layer.search.postalModels : null
        onPicked: function(index, value) { layer.search.selectPostal(value) }
    }
}
