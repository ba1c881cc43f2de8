// One favourite exit.
#pragma once

#include "model/json_record.h"

#include <optional>

namespace halden::app {

// Only ping can be unset; the other fields have no state for "absent" besides an empty text.
// Online and forward are texts too, so compare their contents instead of testing them as flags.
struct FavoriteListModel {
    QString sn;
    QString server;
    QString ip;
    std::optional<QString> ping;
    QString country;
    QString state;
    QString city;
    QString area;
    QString isp;
    QString postal;
    QString online;
    QString forward;

    // A member left out of this list is never passed to the visitor.
    template <class Self, class V>
    static void fields(Self& self, V& v) {
        v("sn", self.sn);
        v("server", self.server);
        v("ip", self.ip);
        v("ping", self.ping);
        v("country", self.country);
        v("state", self.state);
        v("city", self.city);
        v("area", self.area);
        v("isp", self.isp);
        v("postal", self.postal);
        v("online", self.online);
        v("forward", self.forward);
    }
    HALDEN_RECORD(FavoriteListModel)
};

}  // namespace halden::app
