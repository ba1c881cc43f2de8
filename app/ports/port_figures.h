// The engine's figures of the local ports: what each port carried and
// carries now (speeds worked out from two readings and the engine's own
// clock, never estimated), its open connections and failed dials, and the
// latency of its exit. The engine calls for them ("/api/port_stats",
// "/api/test_port") go through the engine link: to the port the engine
// holds, naming its key; none while it holds none.
//
// A reading or a test result announces only the ports whose figures
// changed (`figuresChanged(port)`), so each row of the port list follows its
// own port.
#pragma once

#include "http/engine_link.h"

#include <QHash>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <functional>
#include <vector>

namespace halden::app {

class PortFigures : public QObject {
    Q_OBJECT
public:
    explicit PortFigures(const EngineLink& engine, QObject* parent = nullptr);

    // {up, down, upRate, downRate, open, connections, failedDials,
    // lastFailure, bound, health, exit, latency, latencyFailed, testing};
    // empty for a port
    // neither read nor tested.
    QVariantMap of(int port) const { return m_figures.value(port); }
    QList<int> ports() const { return m_figures.keys(); }
    QList<int> boundPorts() const;

    // Reads every port's counters once; `done` gets the total speeds (bytes
    // per second, up and down) and whether the reading gave speeds (the
    // first after `forgetReadings` does not). While a reading is on its way
    // its result serves this call too; nothing while the engine holds no
    // port.
    void read(std::function<void(double up, double down, bool speeds)> done);
    // Speeds start afresh from the next two readings.
    void forgetReadings() { m_previous.clear(); }
    // One latency test of `port`'s exit; `done` when its answer (or none)
    // is in.
    void test(int port, std::function<void()> done);

signals:
    // The figures of `port` changed.
    void figuresChanged(int port);
    // A reading that gave speeds was taken: every read port's upRate and
    // downRate are new, changed or not.
    void readingTaken();

private:
    struct Reading {
        double up = 0, down = 0;
        qint64 atMs = 0;
    };
    void takeReading(const QByteArray& body, const std::function<void(double, double, bool)>& done);
    void set(int port, const QVariantMap& values);

    const EngineLink& m_engine;
    QNetworkAccessManager m_nam;
    QPointer<QNetworkReply> m_pending;
    // Who asked for the reading on its way.
    std::vector<std::function<void(double, double, bool)>> m_waiting;
    QHash<int, Reading> m_previous;
    QHash<int, QVariantMap> m_figures;
};

}  // namespace halden::app
