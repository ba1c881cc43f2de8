// The Connections view: what went through one local port or all of them,
// from the engine's connection log, with the traffic graph beside it.
//
// While the view is open it asks the engine once a second for what changed
// ("/api/port_connections?port=N&since=REV") and merges it into its list;
// closed, it asks nothing. It closes a connection by id, copies rows as
// tab-separated text with a header line, and owns the session's "Keep a
// connection log" switch: on by default, never stored, sent to the engine
// when changed and again to an engine that started afresh (which records
// by default). At sign-out it asks the engine to clear the log. Every
// request goes through the engine link, naming its key; none while the link
// has no port.
#pragma once

#include "http/engine_link.h"
#include "pages/connections/connection_list_model.h"
#include "pages/connections/connection_sort_filter_model.h"
#include "pages/connections/traffic_history.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <functional>

namespace halden::app {

class ToastLayer;

class ConnectionsViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool open READ isOpen NOTIFY openChanged)
    // The port shown; 0: every port.
    Q_PROPERTY(int port READ port WRITE setPort NOTIFY portChanged)
    // The table as shown (sorted and filtered).
    Q_PROPERTY(halden::app::ConnectionSortFilterModel* rows READ rows CONSTANT)
    // Rows held (before the filter).
    Q_PROPERTY(int total READ total NOTIFY totalChanged)
    Q_PROPERTY(halden::app::TrafficHistory* history READ history CONSTANT)
    Q_PROPERTY(bool keepLog READ keepLog WRITE setKeepLog NOTIFY keepLogChanged)
    // What the port choice offers: 0 (every port), then the ports with
    // traffic in the graph's window and the port shown, ascending.
    Q_PROPERTY(QVariantList portChoices READ portChoices NOTIFY portChoicesChanged)
    // Why the table may be empty or stale: the engine is not running, the
    // log is off; empty otherwise.
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)

public:
    struct Services {
        const EngineLink& engine;
        TrafficHistory& history;
        ToastLayer& toast;
        // The clipboard (the system's unless given).
        std::function<void(const QString&)> copyToClipboard;
    };

    explicit ConnectionsViewModel(Services services, QObject* parent = nullptr);

    bool isOpen() const { return m_open; }
    int port() const { return m_port; }
    void setPort(int port);
    ConnectionSortFilterModel* rows() { return &m_rows; }
    const ConnectionListModel& list() const { return m_list; }
    int total() const { return m_list.count(); }
    TrafficHistory* history() { return &m_services.history; }
    bool keepLog() const { return m_keep; }
    void setKeepLog(bool keep);
    QString notice() const { return m_notice; }
    QVariantList portChoices() const;

    // Opens the view on `port` (0: every port); the row menu and the tray
    // call this.
    Q_INVOKABLE void openConnections(int port);
    Q_INVOKABLE void close();
    // Asks the engine for what changed now (the timer does so every second
    // while open).
    Q_INVOKABLE void refresh();
    // Ends the open connection `id`.
    Q_INVOKABLE void closeConnection(qint64 id);
    // The header line and the row shown in `row`, or every row shown, tab
    // separated, one line each.
    Q_INVOKABLE QString rowText(int row) const;
    Q_INVOKABLE QString tableText() const;
    Q_INVOKABLE void copyRow(int row);
    Q_INVOKABLE void copyTable();

    void setInterval(int ms) { m_timer.setInterval(ms); }
    // Every this many asks one reads the log whole (see kWholeReadEvery).
    void setWholeReadEvery(int asks) { m_wholeReadEvery = std::max(1, asks); }

    // What changed since the last ask does not tell of entries dropped or
    // cleared by another program: every so often the log is read whole, and
    // the rows it no longer holds go.
    static constexpr int kWholeReadEvery = 30;

public slots:
    // The user signed out: the engine's log is cleared, and what this view
    // and the traffic graph held goes with it.
    void signedOut();

signals:
    void openChanged();
    void portChanged();
    void totalChanged();
    void keepLogChanged();
    void noticeChanged();
    void portChoicesChanged();

private:
    using Reply = std::function<void(bool ok, const QJsonObject& data, const QString& msg)>;
    // Sends to the engine (GET without a form, POST with one); `done` gets
    // the envelope's outcome. None when the link has no port.
    QNetworkReply* send(const QString& path, const QUrlQuery& query, const std::optional<QUrlQuery>& form,
                        Reply done);
    void takeLog(const QJsonObject& data, bool incremental);
    void sendKeep();
    void startOver();
    void setNotice(const QString& text);
    void copy(const QString& text);
    static QString headerLine();

    Services m_services;
    ConnectionListModel m_list;
    ConnectionSortFilterModel m_rows;
    QNetworkAccessManager m_nam;
    QTimer m_timer;
    bool m_open = false;
    int m_port = 0;
    bool m_keep = true;
    QString m_notice;
    // The log's change counter of the last reply (0: none yet).
    qint64 m_rev = 0;
    int m_wholeReadEvery = kWholeReadEvery;
    int m_asksSinceWholeRead = 0;
    // Bumped when the list starts over: replies to older asks are dropped.
    int m_generation = 0;
    QPointer<QNetworkReply> m_pending;
    // A change that came while a request was on its way asks again after it.
    bool m_askAgain = false;
    QPointer<QNetworkReply> m_keepPending;
};

}  // namespace halden::app
