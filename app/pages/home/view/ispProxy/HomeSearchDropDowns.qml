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

    function place(n) { return places.length > n ? places[n] : Qt.rect(0, 0, 0, 0) }

    HomeSearchView {
        home: layer.home
        x: layer.place(0).x
        y: layer.place(0).y - layer.offset
        width: layer.place(0).width
        height: layer.place(0).height
        objectName: "countryDropDown"
        visible: layer.search !== null && layer.search.isShowCountrySearch
        model: layer.search ? layer.search.countryModels : null
        onPicked: function(index, value) { layer.search.selectCountry(value) }
    }
    HomeSearchView {
        home: layer.home
        x: layer.place(1).x
        y: layer.place(1).y - layer.offset
        width: layer.place(1).width
        height: layer.place(1).height
        objectName: "stateDropDown"
        visible: layer.search !== null && layer.search.isShowStateSearch
        model: layer.search ? layer.search.stateModels : null
        onPicked: function(index, value) { layer.search.selectState(value) }
    }
    HomeSearchView {
        home: layer.home
        x: layer.place(2).x
        y: layer.place(2).y - layer.offset
        width: layer.place(2).width
        height: layer.place(2).height
        objectName: "cityDropDown"
        visible: layer.search !== null && layer.search.isShowCitySearch
        model: layer.search ? layer.search.cityModels : null
        onPicked: function(index, value) { layer.search.selectCity(value) }
    }
    HomeSearchView {
        home: layer.home
        x: layer.place(3).x
        y: layer.place(3).y - layer.offset
        width: layer.place(3).width
        height: layer.place(3).height
        objectName: "ispDropDown"; textRole: "name"
        visible: layer.search !== null && layer.search.isShowIspSearch
        model: layer.search ? layer.search.ispModels : null
        onPicked: function(index, value) { layer.search.selectIsp(value) }
    }
    HomeSearchView {
        home: layer.home
        x: layer.place(4).x
        y: layer.place(4).y - layer.offset
        width: layer.place(4).width
        height: layer.place(4).height
        objectName: "postalDropDown"; textRole: "name"
        visible: layer.search !== null && layer.search.isShowPostalSearch
        model: layer.search ? layer.search.postalModels : null
        onPicked: function(index, value) { layer.search.selectPostal(value) }
    }
}
