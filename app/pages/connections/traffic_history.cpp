/*
 * Stores traffic samples per port and turns them into fractions, ticks and texts ready to draw. A
 * sample goes through `addSample`, which checks it, stores it, prunes the old ones and schedules a
 * single change signal. Readers come later through `graph`, which takes its samples from `series`
 * and its scale from `axisFor`. Each port's samples stay in time order, and pruning, gap detection
 * and the current rate all depend on that.
 */
#include "pages/connections/traffic_history.h"

#include "pages/home/viewModel/port_traffic_view_model.h"

#include <QDateTime>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <map>

namespace halden::app {

namespace {

constexpr qint64 kMinuteMs = 60 * 1000;
constexpr qint64 kTickMs = 2 * kMinuteMs;
constexpr int kMaxSteps = 4;

// The smallest of 1, 2 and 5 times a power of ten that is at least `v`.
double niceCeil(double v) {
    // `v` must be above zero for the logarithm; `axisFor` sees to it with its minimum. For 25 the
    // power is 10, and the first multiple that reaches it is 50.
    const double power = std::pow(10.0, std::floor(std::log10(v)));
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        // A little slack: 0.3 / 0.1 is not exactly 3.
        if (m * power >= v * (1 - 1e-9)) return m * power;
    }
    return 10 * power;
}

QString number(double v) {
    // Whole numbers as such, others with one decimal: a step is at least
    // 0.5 in its unit (the top is at least 100 B/s, and at least 1 in any
    // larger unit).
    return std::abs(v - std::round(v)) < 1e-9 ? QString::number(static_cast<qint64>(std::round(v)))
                                              : QString::number(v, 'f', 1);
}

}  // namespace

QString TrafficHistory::Axis::label(double bytesPerSecond) const {
    return number(bytesPerSecond / divisor) + QLatin1Char(' ') + unit;
}

TrafficHistory::Axis TrafficHistory::axisFor(double peak) {
    static const char* const kUnits[] = {"B/s", "KB/s", "MB/s", "GB/s"};
    if (!(peak >= kMinTop)) peak = kMinTop;  // NaN too
    Axis axis;
    int unit = 0;
    // A peak of 300000 B/s divides once, to about 293 KB/s. A quarter of that is 73.2, so the step
    // becomes 100 and the top 300. The bound of 3 keeps the index within `kUnits`: larger peaks
    // stay in GB/s.
    while (unit < 3 && peak >= axis.divisor * 1024) {
        axis.divisor *= 1024;
        ++unit;
    }
    axis.unit = QString::fromLatin1(kUnits[unit]);
    const double inUnit = peak / axis.divisor;
    axis.step = niceCeil(inUnit / kMaxSteps);
    // The small subtraction keeps a peak that sits on a step from gaining an extra step through
    // rounding.
    axis.top = axis.step * std::ceil(inUnit / axis.step - 1e-9);
    return axis;
}

TrafficHistory::TrafficHistory(QObject* parent)
    : QObject(parent), m_now([] { return QDateTime::currentMSecsSinceEpoch(); }) {}

void TrafficHistory::addSample(int port, double upBytesPerSec, double downBytesPerSec, qint64 msecsSinceEpoch) {
    if (port < 1 || port > 65535) return;
    // The negated comparisons also reject NaN, which fails every comparison. Infinity passes them
    // and needs its own test, as it would ruin the axis.
    if (!(upBytesPerSec >= 0) || !(downBytesPerSec >= 0) || std::isinf(upBytesPerSec) ||
        std::isinf(downBytesPerSec)) {
        return;
    }
    std::deque<Sample>& samples = m_samples[port];
    const Sample sample{msecsSinceEpoch, upBytesPerSec, downBytesPerSec};
    if (!samples.empty()) {
        const Sample& last = samples.back();
        // Keeps the deque in time order; an equal time passes and replaces the sample below.
        if (msecsSinceEpoch < last.atMs) return;
        // Compares whole seconds, not distance: 5200 and 5900 ms share second 5, so the later one
        // wins, while 5900 and 6100 ms are both kept.
        if (msecsSinceEpoch / 1000 == last.atMs / 1000) samples.pop_back();
    }
    samples.push_back(sample);
    // Prunes by the clock rather than by the sample's time, and for all ports, so a port that gets
    // no more samples still loses its old ones.
    prune(m_now());
    announce();
}

void TrafficHistory::clear() {
    if (m_samples.isEmpty()) return;
    m_samples.clear();
    announce();
}

void TrafficHistory::prune(qint64 now) {
    const qint64 from = now - kWindowMs;
    for (auto it = m_samples.begin(); it != m_samples.end();) {
        std::deque<Sample>& samples = it.value();
        while (!samples.empty() && samples.front().atMs < from) samples.pop_front();
        // A port without samples is removed, which also takes it out of `ports()`. `erase` returns
        // the next valid iterator, so the loop must not advance it again.
        it = samples.empty() ? m_samples.erase(it) : std::next(it);
    }
}

void TrafficHistory::announce() {
    if (m_announcing) return;
    m_announcing = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the signal, so a slot that adds samples can schedule another
        // announcement.
        m_announcing = false;
        ++m_revision;
        emit changed();
    });
}

QVariantList TrafficHistory::ports() const {
    // QHash keeps no order, hence the sort.
    QList<int> keys = m_samples.keys();
    std::sort(keys.begin(), keys.end());
    return QVariantList(keys.begin(), keys.end());
}

QList<TrafficHistory::Sample> TrafficHistory::series(int port) const {
    // Filters again because pruning happens only when a sample is added; after a quiet spell the
    // deques may still hold expired ones.
    const qint64 from = m_now() - kWindowMs;
    QList<Sample> out;
    if (port != 0) {
        for (const Sample& s : m_samples.value(port)) {
            if (s.atMs >= from) out.push_back(s);
        }
        return out;
    }
    // The ordered map yields the seconds oldest first. Samples at 5100 ms with 10 up and at 5900
    // ms with 20 up become one at 5900 ms with 30 up.
    std::map<qint64, Sample> bySecond;
    for (const std::deque<Sample>& samples : m_samples) {
        for (const Sample& s : samples) {
            if (s.atMs < from) continue;
            Sample& sum = bySecond[s.atMs / 1000];
            sum.atMs = std::max(sum.atMs, s.atMs);
            sum.up += s.up;
            sum.down += s.down;
        }
    }
    for (const auto& [second, sum] : bySecond) out.push_back(sum);
    return out;
}

QVariantMap TrafficHistory::graph(int port) const {
    const qint64 now = m_now();
    const qint64 from = now - kWindowMs;
    const QList<Sample> samples = series(port);
    double upPeak = 0, downPeak = 0;
    for (const Sample& s : samples) {
        upPeak = std::max(upPeak, s.up);
        downPeak = std::max(downPeak, s.down);
    }
    const Axis axis = axisFor(std::max(upPeak, downPeak));
    // Back in bytes per second, to match the samples. It is never zero, since the axis reaches at
    // least `kMinTop`.
    const double topBytes = axis.top * axis.divisor;

    QVariantList segments;
    QVariantList segment;
    qint64 previous = 0;
    for (const Sample& s : samples) {
        // A distance of exactly `kGapMs` still continues the segment.
        if (!segment.isEmpty() && s.atMs - previous > kGapMs) {
            segments.push_back(segment);
            segment.clear();
        }
        previous = s.atMs;
        segment.push_back(QVariantMap{{QStringLiteral("x"), double(s.atMs - from) / kWindowMs},
                                      {QStringLiteral("up"), s.up / topBytes},
                                      {QStringLiteral("down"), s.down / topBytes}});
    }
    if (!segment.isEmpty()) segments.push_back(segment);

    QVariantList yTicks;
    // The half step of slack keeps rounding in the repeated addition from losing the top tick.
    for (double v = 0; v <= axis.top + axis.step / 2; v += axis.step) {
        // `label` divides by the divisor, so the value is multiplied by it first.
        yTicks.push_back(QVariantMap{{QStringLiteral("y"), v / axis.top},
                                     {QStringLiteral("label"), v == 0 ? QStringLiteral("0") : axis.label(v * axis.divisor)}});
    }
    // Whole even minutes of the local clock.
    QVariantList xTicks;
    // Starts at the first full minute after the window start: 125000 ms gives 180000. Each minute
    // is visited and the odd ones are skipped by their local clock time.
    for (qint64 t = (from / kMinuteMs + 1) * kMinuteMs; t <= now; t += kMinuteMs) {
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(t);
        if (at.time().minute() % (kTickMs / kMinuteMs) != 0) continue;
        xTicks.push_back(QVariantMap{{QStringLiteral("x"), double(t - from) / kWindowMs},
                                     {QStringLiteral("label"), at.toString(QStringLiteral("HH:mm"))}});
    }

    // Once the newest sample is older than `kGapMs`, the current rates read as zero, while the
    // peaks still cover the whole window.
    const Sample last = samples.isEmpty() || now - samples.back().atMs > kGapMs ? Sample{} : samples.back();
    const QString upNow = PortTrafficViewModel::formatRate(last.up);
    const QString downNow = PortTrafficViewModel::formatRate(last.down);
    const QString upMax = PortTrafficViewModel::formatRate(upPeak);
    const QString downMax = PortTrafficViewModel::formatRate(downPeak);
    const QString title = port == 0 ? tr("Traffic of all ports in the last 10 minutes")
                                    : tr("Traffic of port %1 in the last 10 minutes").arg(port);
    const QString summary = title + QStringLiteral(": ") + tr("Up %1, peak %2").arg(upNow, upMax) +
                            QStringLiteral("; ") + tr("Down %1, peak %2").arg(downNow, downMax);
    return {{QStringLiteral("segments"), segments},
            {QStringLiteral("yTicks"), yTicks},
            {QStringLiteral("xTicks"), xTicks},
            {QStringLiteral("unit"), axis.unit},
            {QStringLiteral("upNow"), upNow},
            {QStringLiteral("downNow"), downNow},
            {QStringLiteral("upPeak"), upMax},
            {QStringLiteral("downPeak"), downMax},
            {QStringLiteral("title"), title},
            {QStringLiteral("summary"), summary}};
}

}  // namespace halden::app
