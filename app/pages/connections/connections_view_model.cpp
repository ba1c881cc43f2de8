/*
 * Polls the engine's connection log and keeps the table's rows: refresh() asks, send() unwraps the
 * reply's envelope, and takeLog() passes the entries to m_list, which m_rows sorts and filters for
 * display and copying. One log request runs at a time; a call made meanwhile is remembered in
 * m_askAgain. m_rev is where the next ask continues from, 0 meaning a whole read. Code here that
 * clears the list also raises m_generation, so a reply to an earlier ask cannot bring rows back.
 */
#include "pages/connections/connections_view_model.h"

#include "common/toast_layer.h"
#include "utils/logger_utils.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>
#include <cmath>

namespace halden::app {

namespace {

// Replies of the control API are capped (the engine's own limit); the log
// of 20,000 entries fits well within it.
constexpr qint64 kMaxReply = 16 << 20;
// Bounds how long a silent engine can hold m_pending, which keeps later asks waiting.
constexpr int kRequestTimeoutMs = 5000;
const QString kNoSuchConnection = QStringLiteral("No such connection");

// A copied cell never breaks the table's lines or columns.
QString flat(QString text) {
    for (QChar& ch : text) {
        if (ch == QLatin1Char('\t') || ch == QLatin1Char('\n') || ch == QLatin1Char('\r')) ch = QLatin1Char(' ');
    }
    return text;
}

QString line(const QStringList& cells) {
    QStringList flatCells;
    for (const QString& cell : cells) flatCells << flat(cell);
    return flatCells.join(QLatin1Char('\t'));
}

}  // namespace

// m_rows is built on m_list, so m_list has to stay declared before it. The timer is only set up
// here; openConnections() starts it.
ConnectionsViewModel::ConnectionsViewModel(Services services, QObject* parent)
    : QObject(parent), m_services(std::move(services)), m_rows(m_list) {
    if (!m_services.copyToClipboard) {
        m_services.copyToClipboard = [](const QString& text) {
            if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
        };
    }
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &ConnectionsViewModel::refresh);
    connect(&m_list, &ConnectionListModel::countChanged, this, &ConnectionsViewModel::totalChanged);
    connect(&m_services.history, &TrafficHistory::changed, this, &ConnectionsViewModel::portChoicesChanged);
    connect(this, &ConnectionsViewModel::portChanged, this, &ConnectionsViewModel::portChoicesChanged);
    // Another engine (a new port, or the same one started again): the list
    // starts over, and the switch reaches it if it is off.
    connect(&m_services.engine, &EngineLink::changed, this, [this] {
        if (!m_services.engine.ready()) return;
        if (!m_keep) sendKeep();
        if (m_open) startOver();
    });
}

// A port out of range opens the view on every port, where setPort() would ignore it. A repeated
// call for the port already open keeps the rows; a closed view starts over even on the same port.
void ConnectionsViewModel::openConnections(int port) {
    if (port < 0 || port > 65535) port = 0;
    const bool again = m_open && port == m_port;
    if (port != m_port) {
        m_port = port;
        emit portChanged();
    }
    if (!m_open) {
        m_open = true;
        emit openChanged();
    }
    if (!again) startOver();
    m_timer.start();
}

void ConnectionsViewModel::close() {
    m_timer.stop();
    // Cleared before the abort, because abort() runs the reply's finished handler at once, and
    // that asks again if m_askAgain is set and the view still counts as open.
    const bool wasOpen = std::exchange(m_open, false);
    if (m_pending) m_pending->abort();
    if (wasOpen) emit openChanged();
}

void ConnectionsViewModel::setPort(int port) {
    if (port == m_port || port < 0 || port > 65535) return;
    m_port = port;
    emit portChanged();
    if (m_open) startOver();
}

// With 1080 and 9000 in the history and 8080 shown, the result is 0, 1080, 8080, 9000. The sort
// runs only when the shown port is added; otherwise the history's own order stands.
QVariantList ConnectionsViewModel::portChoices() const {
    QVariantList choices = m_services.history.ports();
    if (m_port != 0 && !choices.contains(m_port)) {
        choices.push_back(m_port);
        std::sort(choices.begin(), choices.end(), [](const QVariant& a, const QVariant& b) { return a.toInt() < b.toInt(); });
    }
    choices.prepend(0);
    return choices;
}

// The order matters: with the generation raised and m_askAgain cleared first, the handler that
// abort() runs drops its reply and just frees m_pending, so refresh() can send at once. With m_rev
// at 0 that ask is for the whole log.
void ConnectionsViewModel::startOver() {
    ++m_generation;
    m_askAgain = false;
    m_rev = 0;
    m_asksSinceWholeRead = 0;
    m_list.clear();
    if (m_pending) m_pending->abort();
    refresh();
}

void ConnectionsViewModel::setNotice(const QString& text) {
    if (text == m_notice) return;
    m_notice = text;
    emit noticeChanged();
}

// Returns null without ever calling `done` when the link gives no request, so a caller that has to
// report this must test the result. After an abort or a timeout `done` does run, with ok false.
QNetworkReply* ConnectionsViewModel::send(const QString& path, const QUrlQuery& query,
                                          const std::optional<QUrlQuery>& form, Reply done) {
    std::optional<QNetworkRequest> request = m_services.engine.request(path);
    if (!request) return nullptr;
    QUrl url = request->url();
    url.setQuery(query);
    request->setUrl(url);
    request->setTransferTimeout(kRequestTimeoutMs);
    request->setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = nullptr;
    if (form) {
        request->setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
        reply = m_nam.post(*request, form->toString(QUrl::FullyEncoded).toUtf8());
    } else {
        reply = m_nam.get(*request);
    }
    connect(reply, &QNetworkReply::finished, this, [reply, done = std::move(done)] {
        reply->deleteLater();
        // One byte above the cap tells a reply of exactly 16777216 bytes, which is accepted, from
        // a longer one.
        const QByteArray body = reply->read(kMaxReply + 1);
        // The envelope decides, not the HTTP status: an error status with a numeric code still
        // delivers the engine's own msg. A body that is not JSON gives an empty object, hence no
        // code.
        const QJsonObject envelope = QJsonDocument::fromJson(body).object();
        const QJsonValue code = envelope.value(QLatin1String("code"));
        if (body.size() > kMaxReply || !code.isDouble()) {
            // No answer in the control API's form: the engine is not there.
            const QString why = reply->error() != QNetworkReply::NoError ? reply->errorString()
                                                                         : QStringLiteral("not a control API reply");
            return done(false, {}, why);
        }
        done(code.toInt() == 0, envelope.value(QLatin1String("data")).toObject(),
             envelope.value(QLatin1String("msg")).toString());
    });
    return reply;
}

void ConnectionsViewModel::refresh() {
    if (m_pending) {
        m_askAgain = true;
        return;
    }
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("port"), QString::number(m_port));
    // After a whole read the count is 0, so with the default of 30 the next 29 asks carry `since`;
    // then 29 + 1 is no longer below 30 and the log is read whole. A setting of 1 makes every ask
    // whole.
    const bool incremental = m_rev > 0 && m_asksSinceWholeRead + 1 < m_wholeReadEvery;
    m_asksSinceWholeRead = incremental ? m_asksSinceWholeRead + 1 : 0;
    if (incremental) query.addQueryItem(QStringLiteral("since"), QString::number(m_rev));
    const int generation = m_generation;
    m_pending = send(QStringLiteral("/api/port_connections"), query, std::nullopt,
                     [this, generation, incremental](bool ok, const QJsonObject& data, const QString& msg) {
                         // Freed first, since takeLog() may start over and send the next ask from
                         // inside this handler.
                         m_pending = nullptr;
                         if (generation == m_generation && ok) {
                             takeLog(data, incremental);
                         } else if (generation == m_generation) {
                             Logger::write(QStringLiteral("the connection log could not be read: %1").arg(msg), true);
                             setNotice(tr("The proxy engine is not running"));
                         }
                         if (std::exchange(m_askAgain, false) && m_open) refresh();
                     });
    if (!m_pending) setNotice(tr("The proxy engine is not running"));
}

void ConnectionsViewModel::takeLog(const QJsonObject& data, bool incremental) {
    const double rev = data.value(QLatin1String("rev")).toDouble(-1);
    // A missing, negative or fractional counter leaves the rows and m_rev as they were, so the
    // changes are not skipped by the next ask.
    if (!(rev >= 0) || std::floor(rev) != rev) {
        Logger::write(QStringLiteral("the connection log's reply has no change counter"), true);
        return;
    }
    // The counter went back: the engine started afresh, its log with it.
    if (incremental && static_cast<qint64>(rev) < m_rev) return startOver();
    // A reply without `keep` counts as keeping. Where the engine's setting differs from the switch
    // here, the switch wins and is sent again, unless a request for it is still on its way.
    const bool keeps = data.value(QLatin1String("keep")).toBool(true);
    if (keeps != m_keep && !m_keepPending) sendKeep();
    // Off, the engine keeps nothing; a reply that left before it heard so
    // shows nothing either.
    QList<Connection> entries;
    const QJsonArray list = data.value(QLatin1String("connections")).toArray();
    entries.reserve(list.size());
    int skipped = 0;
    for (const QJsonValue& v : list) {
        if (const std::optional<Connection> c = Connection::fromJson(v.toObject())) {
            // The engine lists only the port asked for; anything else is not this view's.
            if (m_keep && (m_port == 0 || c->port == m_port)) entries.push_back(*c);
        } else {
            ++skipped;
        }
    }
    if (skipped > 0) Logger::write(QStringLiteral("%1 entries of the connection log were not readable").arg(skipped), true);
    // An engine that keeps no log holds nothing, whoever turned it off.
    if (!keeps || !incremental) m_list.replaceAll(entries);
    else m_list.merge(entries);
    // Moves on even when some entries were unreadable, so a bad entry does not make each later ask
    // repeat the same changes.
    m_rev = static_cast<qint64>(rev);
    setNotice(m_keep ? QString() : tr("The connection log is off: turn it on in Settings"));
}

void ConnectionsViewModel::setKeepLog(bool keep) {
    if (keep == m_keep) return;
    m_keep = keep;
    emit keepLogChanged();
    // Turned off, the engine forgets what it logged; so does this view.
    if (!keep) {
        // A log request already on its way is not aborted; the new generation makes its handler
        // drop the rows it brings.
        ++m_generation;
        m_rev = 0;
        m_list.clear();
    }
    setNotice(m_keep ? QString() : tr("The connection log is off: turn it on in Settings"));
    sendKeep();
}

void ConnectionsViewModel::sendKeep() {
    QUrlQuery form;
    // Captured so that a failed request for an older choice stays quiet: switching off and on
    // again aborts the first request, whose false no longer equals m_keep.
    const bool keep = m_keep;
    form.addQueryItem(QStringLiteral("keep"), keep ? QStringLiteral("true") : QStringLiteral("false"));
    if (m_keepPending) m_keepPending->abort();
    // Without an engine the switch is sent once the link has one.
    m_keepPending = send(QStringLiteral("/api/connection_log"), {}, form,
                         [this, keep](bool ok, const QJsonObject&, const QString& msg) {
                             if (ok || keep != m_keep) return;
                             m_services.toast.showError(tr("The connection log could not be changed: %1").arg(msg));
                         });
}

// Several closes may run side by side, as none is kept in a member. The refresh follows success
// and failure alike; if a poll is under way it waits in m_askAgain, so the log is read once more
// after the close.
void ConnectionsViewModel::closeConnection(qint64 id) {
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("id"), QString::number(id));
    QNetworkReply* sent = send(QStringLiteral("/api/close_connection"), {}, form,
                               [this](bool ok, const QJsonObject&, const QString& msg) {
                                   if (!ok) {
                                       m_services.toast.showError(msg == kNoSuchConnection
                                                                      ? tr("This connection is no longer open")
                                                                      : msg);
                                   }
                                   // Its row shows how it ended.
                                   if (m_open) refresh();
                               });
    if (!sent) m_services.toast.showError(tr("The proxy engine is not running"));
}

// The clear request is not held in m_pending, so close() does not abort it. The rows here go
// without waiting for its answer.
void ConnectionsViewModel::signedOut() {
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("clear"), QStringLiteral("1"));
    send(QStringLiteral("/api/connection_log"), {}, form, [](bool ok, const QJsonObject&, const QString& msg) {
        if (!ok) Logger::write(QStringLiteral("clearing the connection log at sign-out failed: %1").arg(msg), true);
    });
    close();
    ++m_generation;
    m_rev = 0;
    m_list.clear();
    m_services.history.clear();
}

QString ConnectionsViewModel::headerLine() {
    return line({tr("Time"), tr("Port"), tr("Destination"), tr("Protocol"), tr("Up"), tr("Down"), tr("Duration"),
                 tr("Result")});
}

// `row` counts in the table as sorted and filtered. One out of range gives an empty text, which
// copy() ignores, leaving the clipboard alone.
QString ConnectionsViewModel::rowText(int row) const {
    const Connection* c = m_rows.connectionAt(row);
    if (c == nullptr) return {};
    return headerLine() + QLatin1Char('\n') + line(ConnectionListModel::cells(*c, true)) + QLatin1Char('\n');
}

// The header is there even when no row is shown, so copyTable() then copies that one line. Rows
// below rowCount() are in range, which is why connectionAt() is not tested for null.
QString ConnectionsViewModel::tableText() const {
    QString text = headerLine() + QLatin1Char('\n');
    for (int row = 0; row < m_rows.rowCount(); ++row) {
        text += line(ConnectionListModel::cells(*m_rows.connectionAt(row), true)) + QLatin1Char('\n');
    }
    return text;
}

void ConnectionsViewModel::copy(const QString& text) {
    if (text.isEmpty()) return;
    m_services.copyToClipboard(text);
    m_services.toast.showSuccess(tr("Copy success!"));
}

void ConnectionsViewModel::copyRow(int row) { copy(rowText(row)); }
void ConnectionsViewModel::copyTable() { copy(tableText()); }

}  // namespace halden::app
