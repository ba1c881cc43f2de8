// One exit used today; "ip" is the scrambled address.
#pragma once

#include "model/json_record.h"

#include <optional>

namespace halden::app {

// Holds one exit as flat JSON fields, of which ping, expire_time and usable alone may be absent or
// null.
struct TodayListModel {
    QString sn;
    QString server;
    QString ip;
    std::optional<QString> ping;
    QString bind_time;
    QString country;
    QString code;
    QString state;
    QString city;
    // A JSON number here, while UsedListModel carries its expire_time as text, so the two need
    // different handling.
    std::optional<double> expire_time;
    QString area;
    QString isp;
    QString postal;
    QString online;
    // Three states: no value means the key was absent or null, which is not the same as false.
    std::optional<bool> usable;
    QString forward;

    template <class Self, class V>
    static void fields(Self& self, V& v) {
        v("sn", self.sn);
        v("server", self.server);
        v("ip", self.ip);
        v("ping", self.ping);
        v("bind_time", self.bind_time);
        v("country", self.country);
        v("code", self.code);
        v("state", self.state);
        v("city", self.city);
        v("expire_time", self.expire_time);
        v("area", self.area);
        v("isp", self.isp);
        v("postal", self.postal);
        v("online", self.online);
        v("usable", self.usable);
        v("forward", self.forward);
    }
    HALDEN_RECORD(TodayListModel)
};

}  // namespace halden::app
