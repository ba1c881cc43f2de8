// The account details under "info" of a `LoginModel`.
#pragma once

#include "model/json_record.h"

#include <optional>

namespace halden::app {

// Holds account details that travel as one JSON object; all seven keys are required, so one that
// is absent or null rejects this object and the LoginModel around it.
struct LoginInfoModel {
    QString areas;
    QString email;
    qint64 ip_nums{};
    qint64 level{};
    QString username;
    QString pwd;
    double total_money{};

    template <class Self, class V>
    static void fields(Self& self, V& v) {
        v("areas", self.areas);
        v("email", self.email);
        v("ip_nums", self.ip_nums);
        v("level", self.level);
        v("username", self.username);
        v("pwd", self.pwd);
        v("total_money", self.total_money);
    }
    HALDEN_RECORD(LoginInfoModel)
};

}  // namespace halden::app
