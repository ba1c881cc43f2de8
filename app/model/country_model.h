// A country of the location data with its states.
#pragma once

#include "model/json_record.h"
#include "model/state_model.h"

#include <optional>

namespace halden::app {

struct CountryModel {
    QString code;
    QList<StateModel> states;

    template <class Self, class V>
    static void fields(Self& self, V& v) {
        v("code", self.code);
        v("states", self.states);
    }
    HALDEN_RECORD(CountryModel)
};

}  // namespace halden::app
