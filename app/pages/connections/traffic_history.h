// The last ten minutes of traffic of each local port, for the traffic graph:
// bytes per second up (client to target) and down, one sample a second or
// so, fed by whoever reads the engine's figures (`addSample`).
//
// Samples older than the window are dropped as new ones come. The graph of
// one port uses its samples as they came; the graph of all ports adds the
// ports' samples of the same second. `graph()` hands QML everything it
// draws: the traces as fractions of the plot, the value axis in a unit
// chosen by the range (B/s, KB/s, MB/s, GB/s, 1024-based like the port
// list's figures), clock labels every two minutes, and a summary that
// screen readers read.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <deque>
#include <functional>

namespace halden::app {

class TrafficHistory : public QObject {
    Q_OBJECT
    // Counts the changes: bindings that call graph() read it to follow them.
    Q_PROPERTY(int revision READ revision NOTIFY changed)
    // The ports with samples in the window, ascending.
    Q_PROPERTY(QVariantList ports READ ports NOTIFY changed)

public:
    static constexpr qint64 kWindowMs = 10 * 60 * 1000;
    // A sample further than this from the one before starts a new trace
    // segment (no line is drawn across time without figures).
    static constexpr qint64 kGapMs = 3500;
    // The value axis reaches at least this far (100 B/s), so an idle graph
    // does not magnify a few stray bytes.
    static constexpr double kMinTop = 100;

    struct Sample {
        qint64 atMs = 0;
        double up = 0;
        double down = 0;
    };

    // The value axis for traffic up to `peak` bytes per second: a unit, a
    // step of 1, 2 or 5 times a power of ten in that unit, and a top that is
    // a whole number of steps (at most four) at or above the peak.
    struct Axis {
        QString unit;  // "B/s", "KB/s", "MB/s", "GB/s"
        double divisor = 1;
        double step = 1;  // in the unit
        double top = 1;   // in the unit
        // `bytesPerSecond` in the unit, as the axis labels show it.
        QString label(double bytesPerSecond) const;
    };
    static Axis axisFor(double peak);

    explicit TrafficHistory(QObject* parent = nullptr);

    // The clock the window ends at (the system's unless set).
    void setClock(std::function<qint64()> nowMs) { m_now = std::move(nowMs); }

    int revision() const { return m_revision; }
    QVariantList ports() const;

    // The samples of `port` in the window (0: every port, added up per
    // second), oldest first.
    QList<Sample> series(int port) const;

    // What the graph of `port` (0: all ports) draws:
    //   segments  [[{x, up, down}, ...], ...]  x from 0 (window start) to 1
    //             (now), up/down from 0 (bottom) to 1 (axis top);
    //   yTicks    [{y, label}, ...] bottom to top, y as a fraction;
    //   xTicks    [{x, label}, ...] clock times "HH:mm" every two minutes;
    //   unit, upNow, downNow, upPeak, downPeak (texts), summary.
    Q_INVOKABLE QVariantMap graph(int port) const;

    // Forgets every sample (sign-out).
    Q_INVOKABLE void clear();

public slots:
    // One reading of a port's speeds. Ignored: a port outside 1..65535, a
    // rate that is negative or not a number, a time before the port's last
    // sample. A second reading within the same second replaces the first.
    void addSample(int port, double upBytesPerSec, double downBytesPerSec, qint64 msecsSinceEpoch);

signals:
    void changed();

private:
    void prune(qint64 now);
    // One `changed` per turn of the event loop, however many samples came.
    void announce();

    std::function<qint64()> m_now;
    QHash<int, std::deque<Sample>> m_samples;
    int m_revision = 0;
    bool m_announcing = false;
};

}  // namespace halden::app
