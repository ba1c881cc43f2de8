// One local port and what it is bound to. A port is free when "bindIP" is
// absent or empty.
#pragma once

#include "model/json_record.h"
#include "model/favorite_list_model.h"
#include "model/line_model.h"
#include "model/today_list_model.h"
#include "model/used_list_model.h"

#include <optional>

namespace halden::app {

struct PortForwardModel {
    std::optional<qint64> type;
    QString port;
    std::optional<QString> bindIP;
    std::optional<QString> city;
    std::optional<LineModel> lineModel;
    std::optional<TodayListModel> todayListModel;
    std::optional<FavoriteListModel> favoriteListModel;
    std::optional<UsedListModel> usedListModel;

    template <class Self, class V>
    static void fields(Self& self, V& v) {
        v("type", self.type);
        v("port", self.port);
        v("bindIP", self.bindIP);
        v("city", self.city);
        v("lineModel", self.lineModel);
        v("todayListModel", self.todayListModel);
        v("favoriteListModel", self.favoriteListModel);
        v("usedListModel", self.usedListModel);
    }
    HALDEN_RECORD(PortForwardModel)

    bool isBound() const { return bindIP.has_value() && !bindIP->isEmpty(); }
    // A free entry of `port`: type 0, every other field absent.
    static PortForwardModel freeEntry(const QString& port) {
        PortForwardModel m;
        m.type = 0;
        m.port = port;
        return m;
    }
};

}  // namespace halden::app
