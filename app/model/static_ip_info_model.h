// Reply of "/v2/user/static_info".
#pragma once

#include "model/json_record.h"
#include "model/static_ip_info_list_model.h"

#include <optional>

namespace halden::app {

// Carries two counts and two package lists, each optional and read independently; an absent list
// stays distinct from an empty one, the first written as null and the second as [].
struct StaticIpInfoModel {
    std::optional<qint64> all_ip;
    std::optional<qint64> us_ip;
    std::optional<QList<StaticIpInfoListModel>> all;
    std::optional<QList<StaticIpInfoListModel>> us;

    template <class Self, class V>
    static void fields(Self& self, V& v) {
        v("all_ip", self.all_ip);
        v("us_ip", self.us_ip);
        v("all", self.all);
        v("us", self.us);
    }
    HALDEN_RECORD(StaticIpInfoModel)
};

}  // namespace halden::app
