/*
 * Keeps lists and location documents as JSON text in the preference store, with no copy in memory:
 * each operation reads the text again. Reads go through readStored, which turns absent and
 * unreadable values alike into an empty optional. Port list operations then fall back to free
 * entries or an empty list, build the new list, write it back whole and return it. The port range
 * comes from two separate keys, which are read here but not written.
 */
#include "utils/local_storage.h"

#include "common/config.h"
#include "utils/logger_utils.h"

#include <algorithm>

namespace halden::app {

namespace {

// Local ports are 0..65535; a range reaching beyond is cut to it so that a
// damaged range key can never make a list of millions of entries.
constexpr qint64 kMaxPort = 65535;

void logUnreadable(const QString& key, const QString& why) {
    Logger::write(QStringLiteral("stored \"%1\" is unreadable, ignored: %2").arg(key, why), true);
}

// Checks the number's form, not its range: "70000" is accepted here, and callers apply their own
// limits.
std::optional<qint64> parsePort(const QString& text) {
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok) return std::nullopt;
    return value;
}

// Both ends are cut before the loop, so its length is bounded whatever was stored: 65530 to 70000
// gives the six ports 65530 to 65535. A first port above the last gives an empty list.
QList<PortForwardModel> freeRange(qint64 first, qint64 last) {
    QList<PortForwardModel> list;
    first = std::max<qint64>(first, 0);
    last = std::min(last, kMaxPort);
    for (qint64 p = first; p <= last; ++p) list.push_back(PortForwardModel::freeEntry(QString::number(p)));
    return list;
}

}  // namespace

std::optional<qint64> LocalStorage::storedPort(const QString& key) const {
    const auto text = m_preferences.getString(key);
    if (!text) return std::nullopt;
    auto port = parsePort(*text);
    if (!port) logUnreadable(key, QStringLiteral("not a decimal number"));
    return port;
}

QList<PortForwardModel> LocalStorage::rangeList() const {
    // An absent (or unreadable) range key counts as port 0.
    return freeRange(storedPort(prefkeys::BeginPort).value_or(0), storedPort(prefkeys::EndPort).value_or(0));
}

// Runs `convert` on the parsed value and returns what it returns. A ConversionError thrown
// anywhere inside gives up the whole value, so callers don't get a partly converted list; other
// exceptions pass through.
template <class Convert>
auto LocalStorage::readStored(const QString& key, Convert convert) const
    -> std::optional<decltype(convert(std::declval<const Json&>()))> {
    const auto text = m_preferences.getString(key);
    if (!text) return std::nullopt;
    try {
        return convert(parseJsonText(*text));
    } catch (const ConversionError& e) {
        logUnreadable(key, QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

template <class T>
std::optional<QList<T>> LocalStorage::storedList(const QString& key) const {
    return readStored(key, [](const Json& json) { return listFromJson<T>(json); });
}

std::optional<QList<PortForwardModel>> LocalStorage::storedPortList() const {
    return storedList<PortForwardModel>(prefkeys::PortForwardListData);
}

void LocalStorage::storePortList(const QList<PortForwardModel>& list) {
    m_preferences.setString(prefkeys::PortForwardListData, jsonText(listToJson(list)));
}

QList<PortForwardModel> LocalStorage::getPortForwardList() {
    if (auto stored = storedPortList()) return *stored;
    auto list = rangeList();
    // Written at once, so the generated list becomes the stored one and a later change of the
    // range keys does not alter it by itself. This also replaces an unreadable list.
    storePortList(list);
    return list;
}

QList<PortForwardModel> LocalStorage::updatePortForwardList(qint64 type, const QString& port,
                                                            const std::optional<QString>& bindIP,
                                                            const std::optional<QString>& city,
                                                            const PortSources& sources) {
    auto stored = storedPortList();
    // A list just made from the range has to be written even if no entry matches `port`.
    bool changed = !stored;
    QList<PortForwardModel> list = stored ? *stored : rangeList();
    // Two absent addresses compare equal, so without this test an update that has no address would
    // reset each port that has none.
    const bool hasBindIP = bindIP && !bindIP->isEmpty();
    for (auto& entry : list) {
        // One exit address is bound to at most one port: binding it here
        // frees whichever port held it before.
        if (hasBindIP && entry.bindIP == bindIP) {
            entry = PortForwardModel::freeEntry(entry.port);
            changed = true;
        }
        // Comes after the freeing step, so binding an address again to the port that holds it
        // clears the entry and then fills it. Example: 8001 holds address A; binding A to 8002
        // frees 8001 and fills 8002. Ports are compared as text.
        if (entry.port == port) {
            entry.type = type;
            entry.bindIP = bindIP;
            entry.city = city;
            entry.lineModel = sources.lineModel;
            entry.todayListModel = sources.todayListModel;
            entry.favoriteListModel = sources.favoriteListModel;
            entry.usedListModel = sources.usedListModel;
            changed = true;
        }
    }
    if (changed) storePortList(list);
    return list;
}

QList<PortForwardModel> LocalStorage::freePortForwardList() {
    auto stored = storedPortList();
    QList<PortForwardModel> list;
    if (!stored) {
        list = rangeList();
    } else {
        list = *stored;
        // Keeps the stored set of ports, including those outside the current range, and clears
        // only what they are bound to.
        for (auto& entry : list) entry = PortForwardModel::freeEntry(entry.port);
    }
    storePortList(list);
    return list;
}

// Trims the stored list to the range in the preference keys, so those must be written before this
// call. Bound entries stay wherever they are, and ports missing from the list are not added.
// Example: with range 8000 to 8002, a free 9001 is dropped and a bound 9000 is kept.
QList<PortForwardModel> LocalStorage::updateSetPort() {
    auto stored = storedPortList();
    if (!stored) {
        auto list = rangeList();
        storePortList(list);
        return list;
    }
    const qint64 first = storedPort(prefkeys::BeginPort).value_or(0);
    const qint64 last = storedPort(prefkeys::EndPort).value_or(0);
    QList<PortForwardModel> kept;
    for (const auto& entry : *stored) {
        const auto port = parsePort(entry.port);
        // A bound entry with an unreadable port is kept below, so only the dropped ones are
        // logged.
        if (!port && !entry.isBound()) {
            logUnreadable(prefkeys::PortForwardListData,
                          QStringLiteral("port \"%1\" is not a decimal number; entry dropped").arg(entry.port));
        }
        if ((port && *port >= first && *port <= last) || entry.isBound()) kept.push_back(entry);
    }
    storePortList(kept);
    return kept;
}

// Rebuilds the list for the range given as arguments, without writing the range keys. Bound
// entries inside the range keep their place, and those outside go in front. Example: 8001 and 9000
// are bound and the range is 8000 to 8002, so the result is 9000, 8000, 8001, 8002.
QList<PortForwardModel> LocalStorage::updateBeginPortAndEndPort(qint64 first, qint64 last) {
    QList<PortForwardModel> bound;
    for (const auto& entry : storedPortList().value_or(QList<PortForwardModel>{})) {
        if (entry.isBound()) bound.push_back(entry);
    }
    QList<PortForwardModel> range;
    for (auto& entry : freeRange(first, last)) {
        auto it = std::find_if(bound.begin(), bound.end(),
                               [&](const PortForwardModel& b) { return b.port == entry.port; });
        if (it != bound.end()) {
            range.push_back(*it);
            // Removed once placed, so that what remains in `bound` is exactly what the range did
            // not take up. The entry is copied first because erasing invalidates the iterator.
            bound.erase(it);
        } else {
            range.push_back(std::move(entry));
        }
    }
    QList<PortForwardModel> list = bound + range;
    storePortList(list);
    return list;
}

namespace {
const QString kPortBindTimes = QStringLiteral("PortBindTimes");
}  // namespace

void LocalStorage::saveBindTime(const QString& port, const QString& ip, qint64 time) {
    // One entry per port: the latest binding made here.
    Json times = readStored(kPortBindTimes, [](const Json& json) { return json; }).value_or(Json::object());
    // Stored text can be valid JSON of another shape, such as an array, which cannot be indexed by
    // port; it is replaced by an empty object.
    if (!times.is_object()) times = Json::object();
    times[port.toStdString()] = Json{{"ip", ip.toStdString()}, {"time", time}};
    m_preferences.setString(kPortBindTimes, jsonText(times));
}

// Gives a time only if the port's latest saved binding was to this very `ip`. After the port is
// saved with another address, asking for the earlier one gives none.
std::optional<qint64> LocalStorage::bindTime(const QString& port, const QString& ip) const {
    const auto times = readStored(kPortBindTimes, [](const Json& json) { return json; });
    if (!times || !times->is_object()) return std::nullopt;
    const auto entry = times->find(port.toStdString());
    if (entry == times->end() || !entry->is_object()) return std::nullopt;
    const auto storedIp = entry->find("ip");
    const auto time = entry->find("time");
    // The order matters: presence and type are tested before the value is read.
    if (storedIp == entry->end() || !storedIp->is_string() || storedIp->get<std::string>() != ip.toStdString() ||
        time == entry->end() || !time->is_number_integer()) {
        return std::nullopt;
    }
    return time->get<qint64>();
}

void LocalStorage::addTodayList(const TodayListModel& model) {
    auto list = storedList<TodayListModel>(prefkeys::TodayListData).value_or(QList<TodayListModel>{});
    list.prepend(model);
    // The cut happens there: with 5000 entries stored, the new one makes 5001 and the last, oldest
    // one is dropped.
    updateTodayList(list);
}

void LocalStorage::updateTodayList(const QList<TodayListModel>& list) {
    // Newest first: what is cut is the oldest.
    m_preferences.setString(prefkeys::TodayListData, jsonText(listToJson(list.mid(0, kMaxTodayEntries))));
}

std::optional<QList<TodayListModel>> LocalStorage::getTodayList() const {
    return storedList<TodayListModel>(prefkeys::TodayListData);
}

std::optional<QList<CountryModel>> LocalStorage::getAreaJsonList() const {
    return storedList<CountryModel>(prefkeys::AreaJson);
}

template <class T>
std::optional<LocationMap<T>> LocalStorage::locationMap(const QString& key) const {
    return readStored(key, [](const Json& json) {
        // Thrown inside the conversion, so readStored catches and logs it like any other
        // unreadable value. A list that fails to convert for one country likewise rejects the
        // whole map.
        if (!json.is_object()) throw ConversionError("expected an object");
        LocationMap<T> map;
        for (const auto& [country, list] : json.items()) {
            // QMap sorts by key, so the countries come out in key order and not in document order.
            map.insert(QString::fromStdString(country), listFromJson<T>(list));
        }
        return map;
    });
}

std::optional<LocationMap<IspModel>> LocalStorage::getIspJsonMap() const {
    return locationMap<IspModel>(prefkeys::IspJson);
}

std::optional<LocationMap<PostalModel>> LocalStorage::getPostalJsonMap() const {
    return locationMap<PostalModel>(prefkeys::PostalJson);
}

std::optional<Json> LocalStorage::getLocationJson(const QString& key) const {
    return readStored(key, [](const Json& json) { return json; });
}

void LocalStorage::saveLocationJson(const QString& key, const Json& document) {
    // The shape is not checked here; a document of the wrong shape shows up as absent when one of
    // the typed getters reads it.
    m_preferences.setString(key, jsonText(document));
}

}  // namespace halden::app
