/*
 * Keeps a map of figures per port, filled from two kinds of engine call. A reading compares the
 * engine's counters with those of the reading before to work out speeds, and a latency test fills
 * in the remaining fields of the same map. Both start from the port's stored values and hand the
 * merged result to set(), which announces real changes. One reading runs at a time and callers
 * that come meanwhile share its result, while tests run independently of it.
 */
#include "ports/port_figures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>

#include <algorithm>
#include <utility>

namespace halden::app {

namespace {

// Replies of the control API are small; anything larger is not one.
constexpr qint64 kMaxReply = 4 << 20;
constexpr int kRequestTimeoutMs = 5000;
// Three tries of at most 5 s each, and a margin.
constexpr int kTestTimeoutMs = 17000;

// The engine's request for `path`, or none while the engine holds no port.
std::optional<QNetworkRequest> engineRequest(const EngineLink& engine, const QString& path, int timeoutMs) {
    std::optional<QNetworkRequest> request = engine.request(path);
    if (!request) return std::nullopt;
    request->setTransferTimeout(timeoutMs);
    // A redirect is not followed, so its reply fails the envelope checks instead of fetching
    // figures from another address.
    request->setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

QByteArray readCapped(QNetworkReply* reply) {
    if (reply->error() != QNetworkReply::NoError) return {};
    // Asking for one byte above the limit tells a body of exactly kMaxReply bytes, which is
    // accepted, from a longer one, which counts as no answer.
    const QByteArray body = reply->read(kMaxReply + 1);
    return body.size() > kMaxReply ? QByteArray() : body;
}

}  // namespace

PortFigures::PortFigures(const EngineLink& engine, QObject* parent) : QObject(parent), m_engine(engine) {}

QList<int> PortFigures::boundPorts() const {
    QList<int> bound;
    for (auto it = m_figures.constBegin(); it != m_figures.constEnd(); ++it) {
        if (it.value().value("bound").toBool()) bound.push_back(it.key());
    }
    // QHash has no defined order, so the ports are sorted to give callers a stable ascending list.
    std::sort(bound.begin(), bound.end());
    return bound;
}

void PortFigures::set(int port, const QVariantMap& values) {
    auto it = m_figures.find(port);
    if (it != m_figures.end() && *it == values) return;
    // Stored before the signal, so a slot that calls of(port) already sees the new values.
    m_figures.insert(port, values);
    emit figuresChanged(port);
}

void PortFigures::read(std::function<void(double, double, bool)> done) {
    if (m_pending) {
        // The last reading is still on its way: its result serves this
        // caller too (the port list and the traffic graph both read).
        if (done) m_waiting.push_back(std::move(done));
        return;
    }
    const auto request = engineRequest(m_engine, QStringLiteral("/api/port_stats"), kRequestTimeoutMs);
    if (!request) return;  // no engine yet
    QNetworkReply* reply = m_nam.get(*request);
    m_pending = reply;
    if (done) m_waiting.push_back(std::move(done));
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        // Cleared before the callbacks run, so that one of them may call read() and start a new
        // request.
        m_pending = nullptr;
        // The list is moved out first: a callback that asks for another reading joins the new
        // list, not the one being walked.
        const auto waiting = std::exchange(m_waiting, {});
        takeReading(readCapped(reply), [&waiting](double up, double down, bool speeds) {
            for (const auto& w : waiting) w(up, down, speeds);
        });
    });
}

void PortFigures::takeReading(const QByteArray& body, const std::function<void(double, double, bool)>& done) {
    const QJsonObject envelope = QJsonDocument::fromJson(body).object();
    // A missing code counts as -1, so a body that is not a JSON object also ends here. The figures
    // and m_previous stay as they were, and the next good reading measures its speeds over the
    // longer gap.
    if (body.isEmpty() || envelope.value("code").toInt(-1) != 0) return;  // the engine is not there (yet)
    const QJsonObject data = envelope.value("data").toObject();
    const qint64 now = static_cast<qint64>(data.value("now_ms").toDouble());
    double upRate = 0, downRate = 0;
    QHash<int, Reading> readings;
    for (const QJsonValue& v : data.value("ports").toArray()) {
        const QJsonObject p = v.toObject();
        const int port = p.value("port").toInt();
        Reading r{p.value("up").toDouble(), p.value("down").toDouble(), now};
        // Starts from the stored map so that the latency fields, which a reading does not carry,
        // survive it.
        QVariantMap f = m_figures.value(port);
        f["up"] = r.up;
        f["down"] = r.down;
        f["open"] = p.value("open").toInt();
        f["connections"] = p.value("connections").toDouble();
        f["failedDials"] = p.value("failed_dials").toDouble();
        f["lastFailure"] = p.value("last_failure").toString();
        f["bound"] = p.value("bound").toBool();
        // The engine's judgement of the exit ("unknown", "healthy",
        // "unhealthy") and the exit it was made of.
        f["health"] = p.value("health").toString();
        f["exit"] = p.value("exit").toString();
        double portUp = 0, portDown = 0;
        const auto prev = m_previous.constFind(port);
        // Counters that went back started afresh (bound again, freed).
        if (prev != m_previous.constEnd() && now > prev->atMs && r.up >= prev->up && r.down >= prev->down) {
            // Example: up goes from 1000 to 6000 while now_ms goes from 10000 to 12000, which
            // gives 5000 / 2.0 = 2500 bytes per second. The test above keeps the divisor above
            // zero.
            const double seconds = (now - prev->atMs) / 1000.0;
            portUp = (r.up - prev->up) / seconds;
            portDown = (r.down - prev->down) / seconds;
        }
        f["upRate"] = portUp;
        f["downRate"] = portDown;
        if (!f.contains("latency")) {
            f["latency"] = QString();
            f["latencyFailed"] = false;
            f["testing"] = false;
        }
        upRate += portUp;
        downRate += portDown;
        readings.insert(port, r);
        set(port, f);
    }
    // Must be worked out before m_previous is replaced, because it asks whether there was an
    // earlier reading to compare with.
    const bool speeds = !m_previous.isEmpty();
    // Replaced, not merged: a port missing from this reading loses its base and shows speed 0 when
    // it first comes back.
    m_previous = readings;
    if (speeds) emit readingTaken();
    if (done) done(upRate, downRate, speeds);
}

void PortFigures::test(int port, std::function<void()> done) {
    auto finish = [this, port, done](const QString& text, bool failed) {
        // Fetched again when the test ends, since a reading may have updated the port's counters
        // in the meantime.
        QVariantMap f = m_figures.value(port);
        f["latency"] = text;
        f["latencyFailed"] = failed;
        f["testing"] = false;
        set(port, f);
        if (done) done();
    };
    std::optional<QNetworkRequest> request = engineRequest(m_engine, QStringLiteral("/api/test_port"), kTestTimeoutMs);
    // Without an engine the result is set and `done` runs before test() returns; otherwise both
    // happen later, from the event loop.
    if (!request) return finish(tr("no answer"), true);
    QVariantMap f = m_figures.value(port);
    f["testing"] = true;
    if (!f.contains("latency")) f["latency"] = QString(), f["latencyFailed"] = false;
    set(port, f);
    request->setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    QUrlQuery form;
    form.addQueryItem("port", QString::number(port));
    QNetworkReply* reply = m_nam.post(*request, form.toString(QUrl::FullyEncoded).toUtf8());
    connect(reply, &QNetworkReply::finished, this, [reply, finish] {
        reply->deleteLater();
        const QJsonObject envelope = QJsonDocument::fromJson(readCapped(reply)).object();
        const QJsonObject data = envelope.value("data").toObject();
        if (envelope.value("code").toInt(-1) == 0 && data.contains("ms")) {
            // Below a millisecond (an exit on this machine) is no "0 ms".
            const qint64 ms = static_cast<qint64>(data.value("ms").toDouble());
            // The fraction is cut off before the comparison: 0.4 becomes 0 and shows "< 1 ms",
            // 12.9 shows "12 ms".
            finish(tr("%1 ms").arg(ms < 1 ? QStringLiteral("< 1") : QString::number(ms)), false);
        } else {
            finish(tr("no answer"), true);
        }
    });
}

}  // namespace halden::app
