// A city of the location data.
#pragma once

#include "model/json_record.h"

#include <optional>

namespace halden::app {

struct CityModel {
    QString code;

    template <class Self, class V>
    static void fields(Self& self, V& v) {
        v("code", self.code);
    }
    HALDEN_RECORD(CityModel)
};

}  // namespace halden::app
