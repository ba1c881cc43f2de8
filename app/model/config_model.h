// Reply of "/v1/config".
#pragma once

#include "model/json_record.h"

#include <optional>

namespace halden::app {

// Each field is optional, which keeps an unset value apart from false, 0 or an empty text. Test a
// field before reading it, or use a default.
struct ConfigModel {
    std::optional<bool> api_check_type;
    std::optional<bool> api_show;
    std::optional<QString> area_json;
    std::optional<QString> email;
    std::optional<qint64> flush_country;
    std::optional<qint64> flush_today;
    std::optional<QString> isp_json;
    std::optional<QString> postal_json;
    std::optional<QString> s5_help_url;
    std::optional<QString> telegram;
    std::optional<qint64> time;
    std::optional<bool> today_list;
    std::optional<QString> ucenter_url;
    std::optional<QString> verify_domian;
    std::optional<QString> website;

    // Pairs each JSON key with its member. Self is a template parameter, so the same list accepts
    // a const or a mutable record. The keys are plain strings: renaming a member must leave its
    // key untouched, and a new member needs its own line here.
    template <class Self, class V>
    static void fields(Self& self, V& v) {
        v("api_check_type", self.api_check_type);
        v("api_show", self.api_show);
        v("area_json", self.area_json);
        v("email", self.email);
        v("flush_country", self.flush_country);
        v("flush_today", self.flush_today);
        v("isp_json", self.isp_json);
        v("postal_json", self.postal_json);
        v("s5_help_url", self.s5_help_url);
        v("telegram", self.telegram);
        v("time", self.time);
        v("today_list", self.today_list);
        v("ucenter_url", self.ucenter_url);
        v("verify_domian", self.verify_domian);
        v("website", self.website);
    }
    HALDEN_RECORD(ConfigModel)
};

}  // namespace halden::app
