// The list-valued preferences: the port list, today's list and the cached
// location data. Every change is written at once.
//
// A stored value that cannot be read (not JSON, wrong shape, a rejected
// record, a port that is not a number) is treated as absent and logged; the
// stored text stays until an operation writes the key again.
#pragma once

#include "common/preference_store.h"
#include "model/country_model.h"
#include "model/isp_model.h"
#include "model/port_forward_model.h"
#include "model/postal_model.h"
#include "model/today_list_model.h"

#include <QMap>

#include <optional>

namespace halden::app {

// The source records of a binding; absent ones are cleared.
struct PortSources {
    std::optional<LineModel> lineModel = std::nullopt;
    std::optional<TodayListModel> todayListModel = std::nullopt;
    std::optional<FavoriteListModel> favoriteListModel = std::nullopt;
    std::optional<UsedListModel> usedListModel = std::nullopt;
};

template <class T>
using LocationMap = QMap<QString, QList<T>>;

class LocalStorage {
public:
    explicit LocalStorage(PreferenceStore& preferences) : m_preferences(preferences) {}

    // Port list.
    QList<PortForwardModel> getPortForwardList();
    QList<PortForwardModel> updatePortForwardList(qint64 type, const QString& port,
                                                  const std::optional<QString>& bindIP,
                                                  const std::optional<QString>& city,
                                                  const PortSources& sources = {});
    QList<PortForwardModel> freePortForwardList();
    QList<PortForwardModel> updateSetPort();
    QList<PortForwardModel> updateBeginPortAndEndPort(qint64 first, qint64 last);
    // One free entry per port of the stored range, ascending.
    QList<PortForwardModel> rangeList() const;

    // When this client bound `ip` to `port` (seconds since the epoch), kept
    // under "PortBindTimes" so that a binding the service does not list
    // (its report failed) is not taken for an expired one.
    void saveBindTime(const QString& port, const QString& ip, qint64 time);
    std::optional<qint64> bindTime(const QString& port, const QString& ip) const;

    // Today's list, newest first, at most this many entries.
    static constexpr qsizetype kMaxTodayEntries = 5000;
    void addTodayList(const TodayListModel& model);
    void updateTodayList(const QList<TodayListModel>& list);
    std::optional<QList<TodayListModel>> getTodayList() const;

    // Location data.
    std::optional<QList<CountryModel>> getAreaJsonList() const;
    std::optional<LocationMap<IspModel>> getIspJsonMap() const;
    std::optional<LocationMap<PostalModel>> getPostalJsonMap() const;
    // The stored location document under "area_json", "isp_json" or
    // "postal_json" as it was stored (document order kept); none when
    // absent or not JSON.
    std::optional<Json> getLocationJson(const QString& key) const;
    // Stores a downloaded location document under "area_json", "isp_json"
    // or "postal_json", as JSON text, whatever its shape.
    void saveLocationJson(const QString& key, const Json& document);

private:
    std::optional<QList<PortForwardModel>> storedPortList() const;
    void storePortList(const QList<PortForwardModel>& list);
    template <class Convert>
    auto readStored(const QString& key, Convert convert) const
        -> std::optional<decltype(convert(std::declval<const Json&>()))>;
    template <class T>
    std::optional<QList<T>> storedList(const QString& key) const;
    template <class T>
    std::optional<LocationMap<T>> locationMap(const QString& key) const;
    std::optional<qint64> storedPort(const QString& key) const;

    PreferenceStore& m_preferences;
};

}  // namespace halden::app
