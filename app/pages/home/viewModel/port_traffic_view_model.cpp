#include "pages/home/viewModel/port_traffic_view_model.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>

#include <algorithm>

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
    request->setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

QByteArray readCapped(QNetworkReply* reply) {
    if (reply->error() != QNetworkReply::NoError) return {};
    const QByteArray body = reply->read(kMaxReply + 1);
    return body.size() > kMaxReply ? QByteArray() : body;
}

}  // namespace

PortTrafficViewModel::PortTrafficViewModel(const EngineLink& engine, QObject* parent)
    : QObject(parent), m_engine(engine) {
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &PortTrafficViewModel::refresh);
}

void PortTrafficViewModel::setActive(bool on) {
    if (m_active == on) return;
    m_active = on;
    if (on) {
        // A fresh minute: speeds need two readings taken while open.
        m_previous.clear();
        m_upHistory.clear();
        m_downHistory.clear();
        emit historyChanged();
        refresh();
        m_timer.start();
    } else {
        m_timer.stop();
    }
    emit activeChanged();
}

QVariantList PortTrafficViewModel::upHistory() const {
    return QVariantList(m_upHistory.begin(), m_upHistory.end());
}

QVariantList PortTrafficViewModel::downHistory() const {
    return QVariantList(m_downHistory.begin(), m_downHistory.end());
}

double PortTrafficViewModel::historyPeak() const {
    double peak = 1;
    for (double v : m_upHistory) peak = std::max(peak, v);
    for (double v : m_downHistory) peak = std::max(peak, v);
    return peak;
}

void PortTrafficViewModel::refresh() {
    if (m_pending) return;  // the last reading is still on its way
    const auto request = engineRequest(m_engine, QStringLiteral("/api/port_stats"), kRequestTimeoutMs);
    if (!request) return;  // no engine yet
    QNetworkReply* reply = m_nam.get(*request);
    m_pending = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        m_pending = nullptr;
        takeReading(readCapped(reply));
    });
}

void PortTrafficViewModel::takeReading(const QByteArray& body) {
    const QJsonObject envelope = QJsonDocument::fromJson(body).object();
    if (body.isEmpty() || envelope.value("code").toInt(-1) != 0) return;  // the engine is not there (yet)
    const QJsonObject data = envelope.value("data").toObject();
    const qint64 now = static_cast<qint64>(data.value("now_ms").toDouble());
    double upRate = 0, downRate = 0;
    QHash<int, Reading> readings;
    m_figures.clear();
    for (const QJsonValue& v : data.value("ports").toArray()) {
        const QJsonObject p = v.toObject();
        const int port = p.value("port").toInt();
        Reading r{p.value("up").toDouble(), p.value("down").toDouble(), now};
        QVariantMap f;
        f["up"] = r.up;
        f["down"] = r.down;
        f["open"] = p.value("open").toInt();
        f["connections"] = p.value("connections").toDouble();
        f["failedDials"] = p.value("failed_dials").toDouble();
        f["lastFailure"] = p.value("last_failure").toString();
        f["bound"] = p.value("bound").toBool();
        double portUp = 0, portDown = 0;
        const auto prev = m_previous.constFind(port);
        // Counters that went back started afresh (bound again, freed).
        if (prev != m_previous.constEnd() && now > prev->atMs && r.up >= prev->up && r.down >= prev->down) {
            const double seconds = (now - prev->atMs) / 1000.0;
            portUp = (r.up - prev->up) / seconds;
            portDown = (r.down - prev->down) / seconds;
        }
        f["upRate"] = portUp;
        f["downRate"] = portDown;
        upRate += portUp;
        downRate += portDown;
        m_figures.insert(port, f);
        readings.insert(port, r);
    }
    const bool first = m_previous.isEmpty();
    m_previous = readings;
    if (!first && m_active) {
        m_upHistory.push_back(upRate);
        m_downHistory.push_back(downRate);
        while (m_upHistory.size() > static_cast<std::size_t>(kHistory)) m_upHistory.pop_front();
        while (m_downHistory.size() > static_cast<std::size_t>(kHistory)) m_downHistory.pop_front();
        emit historyChanged();
    }
    rebuildPorts();
}

void PortTrafficViewModel::rebuildPorts() {
    QVariantMap ports;
    QList<int> keys = m_figures.keys();
    for (auto it = m_latency.constBegin(); it != m_latency.constEnd(); ++it) {
        if (!keys.contains(it.key())) keys.push_back(it.key());
    }
    for (int port : keys) {
        QVariantMap f = m_figures.value(port);
        const Latency l = m_latency.value(port);
        f["latency"] = l.text;
        f["latencyFailed"] = l.failed;
        f["testing"] = l.testing;
        ports.insert(QString::number(port), f);
    }
    m_ports = ports;
    emit portsChanged();
}

void PortTrafficViewModel::testPort(int port) {
    if (port < 1 || port > 65535 || m_latency.value(port).testing || m_queue.contains(port)) return;
    if (!testing()) {
        m_testsDone = 0;
        m_testsTotal = 0;
    }
    m_queue.push_back(port);
    ++m_testsTotal;
    emit testProgressChanged();
    startNextTests();
}

void PortTrafficViewModel::testAll() {
    QList<int> bound;
    for (auto it = m_figures.constBegin(); it != m_figures.constEnd(); ++it) {
        if (it.value().value("bound").toBool()) bound.push_back(it.key());
    }
    std::sort(bound.begin(), bound.end());
    for (int port : bound) testPort(port);
}

void PortTrafficViewModel::startNextTests() {
    while (m_inFlight < kParallelTests && !m_queue.isEmpty()) runTest(m_queue.takeFirst());
}

void PortTrafficViewModel::runTest(int port) {
    ++m_inFlight;
    std::optional<QNetworkRequest> request = engineRequest(m_engine, QStringLiteral("/api/test_port"), kTestTimeoutMs);
    if (!request) return testFinished(port, Latency{tr("no answer"), true, false});
    m_latency[port].testing = true;
    rebuildPorts();
    request->setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    QUrlQuery form;
    form.addQueryItem("port", QString::number(port));
    QNetworkReply* reply = m_nam.post(*request, form.toString(QUrl::FullyEncoded).toUtf8());
    connect(reply, &QNetworkReply::finished, this, [this, reply, port] {
        reply->deleteLater();
        const QJsonObject envelope = QJsonDocument::fromJson(readCapped(reply)).object();
        const QJsonObject data = envelope.value("data").toObject();
        Latency result;
        if (envelope.value("code").toInt(-1) == 0 && data.contains("ms")) {
            // Below a millisecond (an exit on this machine) is no "0 ms".
            const qint64 ms = static_cast<qint64>(data.value("ms").toDouble());
            result.text = tr("%1 ms").arg(ms < 1 ? QStringLiteral("< 1") : QString::number(ms));
        } else {
            result.text = tr("no answer");
            result.failed = true;
        }
        testFinished(port, result);
    });
}

void PortTrafficViewModel::testFinished(int port, Latency result) {
    --m_inFlight;
    ++m_testsDone;
    m_latency[port] = result;
    rebuildPorts();
    emit testProgressChanged();
    startNextTests();
}

QString PortTrafficViewModel::formatBytes(double bytes) {
    static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB"};
    int unit = 0;
    while (bytes >= 1024 && unit < 4) {
        bytes /= 1024;
        ++unit;
    }
    if (unit == 0) return QString::number(static_cast<qint64>(bytes)) + " B";
    return QString::number(bytes, 'f', bytes < 10 ? 1 : 0) + " " + kUnits[unit];
}

QString PortTrafficViewModel::formatRate(double bytesPerSecond) {
    return formatBytes(bytesPerSecond) + "/s";
}

}  // namespace halden::app
