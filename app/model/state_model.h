// A state of the location data with its cities (the key is "citys").
#pragma once

#include "model/json_record.h"
#include "model/city_model.h"

#include <optional>

namespace halden::app {

struct StateModel {
    QString code;
    QList<CityModel> citys;

    template <class Self, class V>
    static void fields(Self& self, V& v) {
        v("code", self.code);
        v("citys", self.citys);
    }
    HALDEN_RECORD(StateModel)
};

}  // namespace halden::app
