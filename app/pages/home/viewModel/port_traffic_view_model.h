// Live figures of the local ports for the port-forward list: what each port
// carried and carries now, its open connections, the latency of its exit,
// and the last minute of traffic of all ports together.
//
// While `active` (the list is open) it has the port figures (PortFigures,
// owned by the port bindings) read once a second. Latency tests run at most
// three at a time. Each row of the list binds to its own port's figures
// (`figuresOf`): a reading or a test result updates only the rows whose
// figures changed.
#pragma once

#include "ports/port_figures.h"

#include <QHash>
#include <QSet>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

#include <deque>

namespace halden::app {

// One port's figures for its row: `values` as PortFigures::of gives them.
class PortFiguresRow : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap values READ values NOTIFY valuesChanged)
    // Whether the port was read or tested at all.
    Q_PROPERTY(bool known READ known NOTIFY valuesChanged)
public:
    using QObject::QObject;
    QVariantMap values() const { return m_values; }
    bool known() const { return !m_values.isEmpty(); }
    void setValues(const QVariantMap& v) {
        m_values = v;
        emit valuesChanged();
    }
signals:
    void valuesChanged();

private:
    QVariantMap m_values;
};

class PortTrafficViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    // Port (as text) -> {up, down, upRate, downRate, open, connections,
    // failedDials, lastFailure, latency, latencyFailed, testing}: every
    // port at once (rows use figuresOf).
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

    explicit PortTrafficViewModel(PortFigures& figures, QObject* parent = nullptr);

    bool active() const { return m_active; }
    void setActive(bool on);
    QVariantMap ports() const;
    // One port's figures, for its row; changes only with that port's.
    Q_INVOKABLE halden::app::PortFiguresRow* figuresOf(int port);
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
    // A reading taken: the totals of its speeds join the minute.
    void addTotals();
    void startNextTests();
    void runTest(int port);

    PortFigures& m_figures;
    QTimer m_timer;
    bool m_active = false;
    QHash<int, PortFiguresRow*> m_rows;
    std::deque<double> m_upHistory, m_downHistory;

    QList<int> m_queue;
    QSet<int> m_testing;
    int m_inFlight = 0;
    int m_testsDone = 0;
    int m_testsTotal = 0;
};

}  // namespace halden::app
