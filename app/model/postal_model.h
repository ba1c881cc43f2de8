// A postal code of the location data.
#pragma once

#include "model/json_record.h"

#include <optional>

namespace halden::app {

struct PostalModel {
    QString name;

    template <class Self, class V>
    static void fields(Self& self, V& v) {
        v("name", self.name);
    }
    HALDEN_RECORD(PostalModel)
};

}  // namespace halden::app
