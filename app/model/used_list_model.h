// One static exit in use.
#pragma once

#include "model/json_record.h"

#include <optional>

namespace halden::app {

// Holds one static exit, with ping as its one optional field; expire_time and create_time keep the
// text as received.
struct UsedListModel {
    qint64 id{};
    QString ip;
    QString country;
    // A member of this name and type gives a RecordList of this record its extra pingText role.
    std::optional<QString> ping;
    QString state;
    QString city;
    QString expire_time;
    qint64 is_expire{};
    QString create_time;
    QString forward;

    template <class Self, class V>
    static void fields(Self& self, V& v) {
        v("id", self.id);
        v("ip", self.ip);
        v("country", self.country);
        v("ping", self.ping);
        v("state", self.state);
        v("city", self.city);
        v("expire_time", self.expire_time);
        v("is_expire", self.is_expire);
        v("create_time", self.create_time);
        v("forward", self.forward);
    }
    HALDEN_RECORD(UsedListModel)
};

}  // namespace halden::app
