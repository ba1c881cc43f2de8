/*
 * Keeps a bounded log of connections as rows of a Qt list model. Connection::fromJson builds a
 * checked entry, merge updates known rows by id and appends new ones, and replaceAll first removes
 * the rows that the new list lacks. m_rowOf (id to row) and m_perPort (rows per port) mirror
 * m_rows, so a change to the rows must keep all three in step. Rows stay in order of arrival,
 * which lets trimming take the oldest from the front. The text helpers turn an entry into what the
 * cells show.
 */
#include "pages/connections/connection_list_model.h"

#include "pages/home/viewModel/port_traffic_view_model.h"

#include <QDateTime>
#include <QJsonValue>
#include <QSet>

#include <cmath>
#include <vector>

namespace halden::app {

namespace {

// A whole number in a JSON value, within [min, max]; none otherwise.
std::optional<qint64> whole(const QJsonValue& v, double min, double max) {
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused too; the floor test refuses fractions such as 1.5.
    if (!(d >= min && d <= max) || std::floor(d) != d) return std::nullopt;
    return static_cast<qint64>(d);
}

// Counters stay below 2^53 (what a JSON number carries exactly).
constexpr double kMaxCount = 9007199254740991.0;

}  // namespace

// Compares the engine's exact state names; a state not listed here counts as not failed.
bool Connection::failed() const {
    return state == QLatin1String("failed") || state == QLatin1String("refused") || state == QLatin1String("timed out");
}

// Accepts an entry as a whole or not at all, so no Connection is ever returned half filled. Keys
// it does not know are ignored. A target port of 0 is accepted, but an id or port of 0 is not.
std::optional<Connection> Connection::fromJson(const QJsonObject& o) {
    const auto id = whole(o.value(QLatin1String("id")), 1, kMaxCount);
    const auto port = whole(o.value(QLatin1String("port")), 1, 65535);
    const auto start = whole(o.value(QLatin1String("start")), 0, kMaxCount);
    const auto targetPort = whole(o.value(QLatin1String("target_port")), 0, 65535);
    const auto up = whole(o.value(QLatin1String("up")), 0, kMaxCount);
    const auto down = whole(o.value(QLatin1String("down")), 0, kMaxCount);
    const auto duration = whole(o.value(QLatin1String("duration_ms")), 0, kMaxCount);
    if (!id || !port || !start || !targetPort || !up || !down || !duration) return std::nullopt;
    for (const char* text : {"client", "host", "protocol", "state", "error"}) {
        // An absent key reads as an undefined value and fails this test, so "error" must be
        // present even when it is empty.
        if (!o.value(QLatin1String(text)).isString()) return std::nullopt;
    }
    Connection c;
    c.id = *id;
    c.port = static_cast<int>(*port);
    c.start = *start;
    c.client = o.value(QLatin1String("client")).toString();
    c.host = o.value(QLatin1String("host")).toString();
    c.targetPort = static_cast<int>(*targetPort);
    c.protocol = o.value(QLatin1String("protocol")).toString();
    c.up = *up;
    c.down = *down;
    c.durationMs = *duration;
    c.state = o.value(QLatin1String("state")).toString();
    c.error = o.value(QLatin1String("error")).toString();
    return c;
}

ConnectionListModel::ConnectionListModel(QObject* parent) : QAbstractListModel(parent) {}

int ConnectionListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QHash<int, QByteArray> ConnectionListModel::roleNames() const {
    return {{IdRole, "id"},
            {PortRole, "port"},
            {StartRole, "start"},
            {ClientRole, "client"},
            {HostRole, "host"},
            {TargetPortRole, "targetPort"},
            {ProtocolRole, "protocol"},
            {UpRole, "up"},
            {DownRole, "down"},
            {DurationRole, "durationMs"},
            {StateRole, "state"},
            {ErrorRole, "error"},
            {CellsRole, "cells"},
            {FailedRole, "failed"},
            {OpenRole, "isOpen"}};
}

QVariant ConnectionListModel::data(const QModelIndex& index, int role) const {
    // Guards m_rows.at, which requires a row within range.
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size()) return {};
    const Connection& c = m_rows.at(index.row());
    switch (role) {
        case IdRole: return c.id;
        case PortRole: return c.port;
        case StartRole: return c.start;
        case ClientRole: return c.client;
        case HostRole: return c.host;
        case TargetPortRole: return c.targetPort;
        case ProtocolRole: return c.protocol;
        case UpRole: return c.up;
        case DownRole: return c.down;
        case DurationRole: return c.durationMs;
        case StateRole: return c.state;
        case ErrorRole: return c.error;
        case CellsRole: return cells(c);
        case FailedRole: return c.failed();
        case OpenRole: return c.isOpen();
        default: return {};
    }
}

// Sorts the entries into updates of existing rows, done at once, and new rows, gathered in fresh
// so that views get a single insertion. Existing rows keep their place, and rows missing from
// entries are left alone; removing those is the job of replaceAll.
void ConnectionListModel::merge(const QList<Connection>& entries) {
    const int before = count();
    QList<Connection> fresh;
    QHash<qint64, int> freshAt;
    for (const Connection& c : entries) {
        const int row = rowOf(c.id);
        if (row < 0) {
            // An id twice in one reply is one connection.
            const auto same = freshAt.constFind(c.id);
            if (same != freshAt.cend()) {
                // The later copy wins but keeps the place of the first.
                fresh[same.value()] = c;
            } else {
                freshAt.insert(c.id, static_cast<int>(fresh.size()));
                fresh.push_back(c);
            }
            continue;
        }
        Connection& kept = m_rows[row];
        // Keeping the port fixed also keeps m_perPort right, since an update does not touch those
        // counts.
        if (kept.port != c.port) continue;  // an id names one connection for the engine's life
        kept = c;
        // No roles are named, so views reread all of them, including derived ones such as cells
        // and failed.
        emit dataChanged(index(row), index(row));
    }
    if (!fresh.isEmpty()) {
        const int first = static_cast<int>(m_rows.size());
        beginInsertRows({}, first, first + static_cast<int>(fresh.size()) - 1);
        for (const Connection& c : fresh) {
            // The size before push_back is the number of the row about to be added.
            m_rowOf.insert(c.id, static_cast<int>(m_rows.size()));
            ++m_perPort[c.port];
            m_rows.push_back(c);
        }
        endInsertRows();
    }
    // Runs after the insertion has ended, because Qt does not allow a removal to be nested inside
    // it; the model may exceed its bounds until then.
    dropBeyondBounds();
    // Compares the net result: three rows added and three trimmed give no signal.
    if (count() != before) emit countChanged();
}

void ConnectionListModel::clear() {
    if (m_rows.isEmpty()) return;
    beginResetModel();
    m_rows.clear();
    // Both lookups are emptied within the reset, or a later merge would find rows that no longer
    // exist.
    m_rowOf.clear();
    m_perPort.clear();
    endResetModel();
    emit countChanged();
}

// Marks rows in two passes, first for ports over kPerPort, then for the whole list over kTotal,
// and removes them together. The per-port pass goes first so that its removals count towards the
// total.
void ConnectionListModel::dropBeyondBounds() {
    QHash<int, int> excess;  // per port
    int total = static_cast<int>(m_rows.size());
    for (auto it = m_perPort.cbegin(); it != m_perPort.cend(); ++it) {
        // A port with kPerPort + 3 rows gets an excess of 3 and loses its three oldest rows.
        if (it.value() > kPerPort) excess.insert(it.key(), it.value() - kPerPort);
    }
    if (excess.isEmpty() && total <= kTotal) return;
    // Oldest first: the rows are in the order the engine logged them.
    std::vector<bool> drop(static_cast<std::size_t>(m_rows.size()), false);
    for (int row = 0; row < m_rows.size(); ++row) {
        auto e = excess.find(m_rows.at(row).port);
        if (e != excess.end() && e.value() > 0) {
            --e.value();
            drop[static_cast<std::size_t>(row)] = true;
            --total;
        }
    }
    // Here total counts only the unmarked rows, so this pass marks just as many more as are still
    // over the limit.
    for (int row = 0; row < m_rows.size() && total > kTotal; ++row) {
        if (!drop[static_cast<std::size_t>(row)]) {
            drop[static_cast<std::size_t>(row)] = true;
            --total;
        }
    }
    removeMarked(drop);
}

// Makes the model follow entries without a reset, so rows that stay keep their position relative
// to each other and views keep their state. An empty list removes every row.
void ConnectionListModel::replaceAll(const QList<Connection>& entries) {
    const int before = count();
    QSet<qint64> listed;
    listed.reserve(entries.size());
    for (const Connection& c : entries) listed.insert(c.id);
    std::vector<bool> drop(static_cast<std::size_t>(m_rows.size()), false);
    bool any = false;
    for (int row = 0; row < m_rows.size(); ++row) {
        if (!listed.contains(m_rows.at(row).id)) drop[static_cast<std::size_t>(row)] = any = true;
    }
    if (any) removeMarked(drop);
    const int kept = count();
    merge(entries);  // announces a count that it changes
    // Covers the case where merge sees no change: 5 rows cut to 3 with nothing added are announced
    // here. If merge then adds 2, it has already announced the change from 3 to 5, and this line
    // stays silent.
    if (count() == kept && kept != before) emit countChanged();
}

// Takes one flag per current row, by its number on entry. With rows 1, 2 and 4 marked, it removes
// 4 first, then 1 to 2 as one run, and reindexes from 1.
void ConnectionListModel::removeMarked(const std::vector<bool>& drop) {
    // Contiguous runs, from the back, so the rows before keep their numbers.
    int lowest = static_cast<int>(m_rows.size());
    for (int last = static_cast<int>(m_rows.size()) - 1; last >= 0; --last) {
        if (!drop[static_cast<std::size_t>(last)]) continue;
        int first = last;
        while (first > 0 && drop[static_cast<std::size_t>(first - 1)]) --first;
        beginRemoveRows({}, first, last);
        // The lookups are updated while the rows still exist, since their ids and ports are read
        // from them.
        for (int row = first; row <= last; ++row) {
            const Connection& c = m_rows.at(row);
            m_rowOf.remove(c.id);
            // A port with no rows left loses its entry, so m_perPort holds only ports in use.
            if (--m_perPort[c.port] == 0) m_perPort.remove(c.port);
        }
        m_rows.remove(first, last - first + 1);
        endRemoveRows();
        lowest = first;
        // The loop's own decrement then continues at the row before this run.
        last = first;
    }
    // Rows behind a removed run have moved up, and m_rowOf holds their old numbers until this
    // call. With nothing marked, lowest equals the row count and nothing is done.
    reindex(lowest);
}

void ConnectionListModel::reindex(int from) {
    for (int row = from; row < m_rows.size(); ++row) m_rowOf.insert(m_rows.at(row).id, row);
}

QString ConnectionListModel::destination(const Connection& c) {
    // An IPv6 address in brackets, so its port reads apart from it.
    const QString host = c.host.contains(QLatin1Char(':')) ? QLatin1Char('[') + c.host + QLatin1Char(']') : c.host;
    return host + QLatin1Char(':') + QString::number(c.targetPort);
}

// Uses coarser units as the time grows. From one minute on, remainders are cut off, not rounded:
// 125500 ms reads "2 min 5 s" and 3725000 ms reads "1 h 2 min".
QString ConnectionListModel::durationText(qint64 ms) {
    if (ms < 1000) return tr("%1 ms").arg(ms);
    if (ms < 60 * 1000) return tr("%1 s").arg(QString::number(ms / 1000.0, 'f', 1));
    const qint64 seconds = ms / 1000;
    if (seconds < 3600) return tr("%1 min %2 s").arg(seconds / 60).arg(seconds % 60);
    return tr("%1 h %2 min").arg(seconds / 3600).arg((seconds % 3600) / 60);
}

QString ConnectionListModel::resultText(const Connection& c) {
    QString result;
    if (c.state == QLatin1String("open")) result = tr("Open");
    else if (c.state == QLatin1String("closed")) result = tr("Closed");
    else if (c.state == QLatin1String("failed")) result = tr("Failed");
    else if (c.state == QLatin1String("refused")) result = tr("Refused");
    else if (c.state == QLatin1String("timed out")) result = tr("Timed out");
    else result = c.state;  // a state this App does not know yet, as the engine names it
    // The engine's error text is appended as it came, untranslated, as in "Failed: " followed by
    // the error.
    return c.error.isEmpty() ? result : result + QStringLiteral(": ") + c.error;
}

// Returns eight texts in a fixed order, which whoever shows them by position relies on; fullTime
// adds the date to the start time.
QStringList ConnectionListModel::cells(const Connection& c, bool fullTime) {
    // Milliseconds since the epoch, shown in the local time zone.
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(c.start);
    return {start.toString(fullTime ? QStringLiteral("yyyy-MM-dd HH:mm:ss") : QStringLiteral("HH:mm:ss")),
            QString::number(c.port),
            destination(c),
            c.protocol,
            PortTrafficViewModel::formatBytes(static_cast<double>(c.up)),
            PortTrafficViewModel::formatBytes(static_cast<double>(c.down)),
            durationText(c.durationMs),
            resultText(c)};
}

}  // namespace halden::app
