// Reply of "/v2/check_update".
#pragma once

#include "model/json_record.h"

#include <optional>

namespace halden::app {

// Holds an update reply in which every field may be absent; version takes an integer but
// force_update takes text, so a JSON boolean for force_update rejects the whole reply.
struct UpdateModel {
    std::optional<QString> desc;
    std::optional<QString> down_url;
    std::optional<QString> force_update;
    std::optional<QString> show_version;
    std::optional<qint64> version;

    template <class Self, class V>
    static void fields(Self& self, V& v) {
        v("desc", self.desc);
        v("down_url", self.down_url);
        v("force_update", self.force_update);
        v("show_version", self.show_version);
        v("version", self.version);
    }
    HALDEN_RECORD(UpdateModel)
};

}  // namespace halden::app
