// The connections the engine logged, as one list for the Connections view:
// one row per connection, oldest first (as the engine lists them), merged
// from its replies: a known id updates its row in place, a new one is
// appended. It keeps at most what the engine keeps (kPerPort of a port,
// kTotal in all, the oldest dropped first), so a view left open on a busy
// port does not grow without end.
//
// Roles: the entry's fields (id, port, start, client, host, targetPort,
// protocol, up, down, durationMs, state, error), and what the table shows:
// `cells` (the eight column texts: time, port, destination, protocol, up,
// down, duration, result), `failed` (the connection did not get through:
// failed, refused, timed out) and `isOpen`.
#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace halden::app {

struct Connection {
    qint64 id = 0;
    int port = 0;
    qint64 start = 0;  // Unix time in ms
    QString client;
    QString host;
    int targetPort = 0;
    QString protocol;
    qint64 up = 0;
    qint64 down = 0;
    qint64 durationMs = 0;
    QString state;
    QString error;

    bool isOpen() const { return state == QLatin1String("open"); }
    // Did not get through: the dial failed, the target refused, time ran out.
    bool failed() const;

    // One entry of "/api/port_connections"; none when it is not one (an id,
    // port or time missing or out of range, a field of the wrong type).
    static std::optional<Connection> fromJson(const QJsonObject& o);
};

class ConnectionListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    static constexpr int kPerPort = 500;
    static constexpr int kTotal = 20000;

    enum Role {
        IdRole = Qt::UserRole + 1,
        PortRole,
        StartRole,
        ClientRole,
        HostRole,
        TargetPortRole,
        ProtocolRole,
        UpRole,
        DownRole,
        DurationRole,
        StateRole,
        ErrorRole,
        CellsRole,
        FailedRole,
        OpenRole,
    };
    // The table's columns, in order.
    enum Column { TimeColumn, PortColumn, DestinationColumn, ProtocolColumn, UpColumn, DownColumn, DurationColumn,
                  ResultColumn, ColumnCount };

    explicit ConnectionListModel(QObject* parent = nullptr);

    int count() const { return static_cast<int>(m_rows.size()); }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const Connection& at(int row) const { return m_rows.at(row); }
    // The row of connection `id`, or -1.
    int rowOf(qint64 id) const { return m_rowOf.value(id, -1); }

    // Updates known connections, appends new ones (in the order given),
    // then drops the oldest beyond the bounds.
    void merge(const QList<Connection>& entries);
    // The whole log as the engine holds it now: merged, and the rows it no
    // longer lists (dropped, or cleared by another program) removed.
    void replaceAll(const QList<Connection>& entries);
    void clear();

    // The texts of a row's cells; `fullTime` gives the date with the time
    // (for copies), the table shows the time of day.
    static QStringList cells(const Connection& c, bool fullTime = false);
    static QString destination(const Connection& c);
    static QString durationText(qint64 ms);
    static QString resultText(const Connection& c);

signals:
    void countChanged();

private:
    void dropBeyondBounds();
    // Removes the rows marked in `drop` (one flag per row).
    void removeMarked(const std::vector<bool>& drop);
    void reindex(int from);

    QList<Connection> m_rows;
    QHash<qint64, int> m_rowOf;
    QHash<int, int> m_perPort;
};

}  // namespace halden::app
