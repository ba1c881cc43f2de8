// One exit offered by the resource service. "sn", "server" and "forward"
// hold the scrambled texts the service issued; they are passed on unchanged.
#pragma once

#include "model/json_record.h"

#include <optional>

namespace halden::app {

struct LineModel {
    QString ip;
    QString code;
    std::optional<QString> ping;
    QString country;
    QString city;
    std::optional<QString> isp;
    QString sn;
    QString server;
    std::optional<QString> postal;
    QString state;
    QString forward;

    template <class Self, class V>
    static void fields(Self& self, V& v) {
        v("ip", self.ip);
        v("code", self.code);
        v("ping", self.ping);
        v("country", self.country);
        v("city", self.city);
        v("isp", self.isp);
        v("sn", self.sn);
        v("server", self.server);
        v("postal", self.postal);
        v("state", self.state);
        v("forward", self.forward);
    }
    HALDEN_RECORD(LineModel)
};

}  // namespace halden::app
