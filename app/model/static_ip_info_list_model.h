// One static-exit package.
#pragma once

#include "model/json_record.h"

#include <optional>

namespace halden::app {

// Holds one package whose five fields are all required; is_top is read as an integer, so a JSON
// true or 1.0 there rejects the record.
struct StaticIpInfoListModel {
    qint64 id{};
    QString pak_name;
    qint64 balance{};
    qint64 expire_day{};
    qint64 is_top{};

    template <class Self, class V>
    static void fields(Self& self, V& v) {
        v("id", self.id);
        v("pak_name", self.pak_name);
        v("balance", self.balance);
        v("expire_day", self.expire_day);
        v("is_top", self.is_top);
    }
    HALDEN_RECORD(StaticIpInfoListModel)
};

}  // namespace halden::app
