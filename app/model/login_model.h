// The signed-in user's record: reply of sign-in, registration and password
// reset, kept in the secure store.
#pragma once

#include "model/json_record.h"
#include "model/login_info_model.h"

#include <optional>

namespace halden::app {

struct LoginModel {
    std::optional<LoginInfoModel> info;
    std::optional<QString> inviter_url;
    std::optional<QString> ip;
    std::optional<QString> pay_desk_url;
    std::optional<QString> s;
    std::optional<QString> session_id;

    template <class Self, class V>
    static void fields(Self& self, V& v) {
        v("info", self.info);
        v("inviter_url", self.inviter_url);
        v("ip", self.ip);
        v("pay_desk_url", self.pay_desk_url);
        v("s", self.s);
        v("session_id", self.session_id);
    }
    HALDEN_RECORD(LoginModel)
};

}  // namespace halden::app
