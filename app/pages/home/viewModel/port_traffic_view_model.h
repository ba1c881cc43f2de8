// Live figures of the local ports for the port-forward list: what each port
// carried and carries now, its open connections, the latency of its exit,
// and the last minute of traffic of all ports together.
//
// While `active` (the list is open) it reads the engine's counters once a
// second; speeds are worked out from two readings and the engine's own clock,
// never estimated. Latency tests go through the engine, at most three at a
// time. Every request goes through the engine link: to the port the engine
// holds, naming its key; none while it holds none.
#pragma once

#include "http/engine_link.h"

#include <QHash>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

#include <deque>

namespace halden::app {

class PortTrafficViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    // Port (as text) -> {up, down, upRate, downRate, open, connections,
    // failedDials, lastFailure, latency, latencyFailed, testing}.
    Q_PROPERTY(QVariantMap ports READ ports NOTIFY portsChanged)
    // Bytes per second of all ports together, oldest first, one a second,
    // at most kHistory; and the largest of them (at least 1).
    Q_PROPERTY(QVariantList upHistory READ upHistory NOTIFY historyChanged)
    Q_PROPERTY(QVariantList downHistory READ downHistory NOTIFY historyChanged)
    Q_PROPERTY(double historyPeak READ historyPeak NOTIFY historyChanged)
    Q_PROPERTY(double totalUpRate READ totalUpRate NOTIFY historyChanged)
    Q_PROPERTY(double totalDownRate READ totalDownRate NOTIFY historyChanged)
    Q_PROPERTY(bool testing READ testing NOTIFY testProgressChanged)
    Q_PROPERTY(int testsDone READ testsDone NOTIFY testProgressChanged)
    Q_PROPERTY(int testsTotal READ testsTotal NOTIFY testProgressChanged)

public:
    static constexpr int kHistory = 60;
    static constexpr int kParallelTests = 3;

    explicit PortTrafficViewModel(const EngineLink& engine, QObject* parent = nullptr);

    bool active() const { return m_active; }
    void setActive(bool on);
    QVariantMap ports() const { return m_ports; }
    QVariantList upHistory() const;
    QVariantList downHistory() const;
    double historyPeak() const;
    double totalUpRate() const { return m_upHistory.empty() ? 0 : m_upHistory.back(); }
    double totalDownRate() const { return m_downHistory.empty() ? 0 : m_downHistory.back(); }
    bool testing() const { return m_testsDone < m_testsTotal; }
    int testsDone() const { return m_testsDone; }
    int testsTotal() const { return m_testsTotal; }

    // Reads the counters once (the timer does so every interval while active).
    Q_INVOKABLE void refresh();
    // Latency of one port's exit; of every bound port (a few at a time).
    Q_INVOKABLE void testPort(int port);
    Q_INVOKABLE void testAll();

    // "0 B", "1.5 KB", "12.3 MB", "2.0 GB" (1024-based); rates add "/s".
    Q_INVOKABLE static QString formatBytes(double bytes);
    Q_INVOKABLE static QString formatRate(double bytesPerSecond);

    void setInterval(int ms) { m_timer.setInterval(ms); }

signals:
    void activeChanged();
    void portsChanged();
    void historyChanged();
    void testProgressChanged();

private:
    struct Reading {
        double up = 0, down = 0;
        qint64 atMs = 0;
    };
    struct Latency {
        QString text;
        bool failed = false;
        bool testing = false;
    };

    void takeReading(const QByteArray& body);
    void rebuildPorts();
    void startNextTests();
    void runTest(int port);
    void testFinished(int port, Latency result);

    const EngineLink& m_engine;
    QNetworkAccessManager m_nam;
    QTimer m_timer;
    bool m_active = false;
    QPointer<QNetworkReply> m_pending;

    QHash<int, Reading> m_previous;
    QHash<int, QVariantMap> m_figures;  // from the last reading
    QHash<int, Latency> m_latency;
    QVariantMap m_ports;
    std::deque<double> m_upHistory, m_downHistory;

    QList<int> m_queue;
    int m_inFlight = 0;
    int m_testsDone = 0;
    int m_testsTotal = 0;
};

}  // namespace halden::app
