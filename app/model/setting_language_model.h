// A selectable interface language. `isSelected` is not part of the JSON
// form and is false in every record read or made.
#pragma once

#include "model/json_record.h"

#include <optional>

namespace halden::app {

struct SettingLanguageModel {
    QString name;
    QString languageCode;
    QString countryCode;

    bool isSelected = false;  // not serialised

    template <class Self, class V>
    static void fields(Self& self, V& v) {
        v("name", self.name);
        v("languageCode", self.languageCode);
        v("countryCode", self.countryCode);
    }
    static SettingLanguageModel fromJson(const Json& json) {
        return recordFromJson<SettingLanguageModel>(json);
    }
    Json toJson() const { return recordToJson(*this); }
    bool operator==(const SettingLanguageModel& o) const {
        return name == o.name && languageCode == o.languageCode && countryCode == o.countryCode;
    }
};

}  // namespace halden::app
