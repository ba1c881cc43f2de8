// Reply of "/v1/popup", the start-up promotion.
#pragma once

#include "model/json_record.h"

#include <optional>

namespace halden::app {

// Holds a promotion in which each of the six fields may be absent: an empty object is accepted and
// written back with six nulls, while a jump_type sent as text still rejects the record.
struct PopupModel {
    std::optional<QString> img;
    std::optional<QString> left_img;
    std::optional<QString> name;
    std::optional<QString> jump_url;
    std::optional<qint64> jump_type;
    std::optional<QString> place;

    template <class Self, class V>
    static void fields(Self& self, V& v) {
        v("img", self.img);
        v("left_img", self.left_img);
        v("name", self.name);
        v("jump_url", self.jump_url);
        v("jump_type", self.jump_type);
        v("place", self.place);
    }
    HALDEN_RECORD(PopupModel)
};

}  // namespace halden::app
