// One country offered for static exits.
#pragma once

#include "model/json_record.h"

#include <optional>

namespace halden::app {

// Holds one country as three required texts; an empty text passes, but a missing or null one
// rejects the record.
struct StaticCountryListModel {
    QString country;
    QString code;
    QString name;

    template <class Self, class V>
    static void fields(Self& self, V& v) {
        v("country", self.country);
        v("code", self.code);
        v("name", self.name);
    }
    HALDEN_RECORD(StaticCountryListModel)
};

}  // namespace halden::app
