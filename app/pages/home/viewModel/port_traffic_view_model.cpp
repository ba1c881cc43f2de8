/*
 * Collects traffic figures from PortFigures for display and runs port tests a few at a time. While
 * active, a timer asks for a reading every second; readingTaken leads to addTotals, which adds the
 * summed rates to two bounded histories. figuresChanged updates the per-port rows that figuresOf
 * has handed out. Tests follow a separate path: testPort queues, startNextTests fills free slots
 * up to kParallelTests, and each finished test calls it again.
 */
#include "pages/home/viewModel/port_traffic_view_model.h"

#include <QPointer>

#include <algorithm>

namespace halden::app {

PortTrafficViewModel::PortTrafficViewModel(PortFigures& figures, QObject* parent)
    : QObject(parent), m_figures(figures) {
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &PortTrafficViewModel::refresh);
    connect(&m_figures, &PortFigures::readingTaken, this, &PortTrafficViewModel::addTotals);
    // m_rows.value gives null for a port whose row was not asked for, so such ports get no row
    // here.
    connect(&m_figures, &PortFigures::figuresChanged, this, [this](int port) {
        if (PortFiguresRow* row = m_rows.value(port)) row->setValues(m_figures.of(port));
        emit portsChanged();
    });
}

void PortTrafficViewModel::setActive(bool on) {
    if (m_active == on) return;
    // Set before refresh so that addTotals does not drop the first reading, even one delivered at
    // once.
    m_active = on;
    if (on) {
        // A fresh minute: speeds need two readings taken while open.
        m_figures.forgetReadings();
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

QVariantMap PortTrafficViewModel::ports() const {
    QVariantMap all;
    for (int port : m_figures.ports()) all.insert(QString::number(port), m_figures.of(port));
    return all;
}

PortFiguresRow* PortTrafficViewModel::figuresOf(int port) {
    // The reference is into the map, so assigning row below stores the new object, and later calls
    // return the same one.
    PortFiguresRow*& row = m_rows[port];
    if (row == nullptr) {
        row = new PortFiguresRow(this);
        row->setValues(m_figures.of(port));
    }
    return row;
}

QVariantList PortTrafficViewModel::upHistory() const {
    return QVariantList(m_upHistory.begin(), m_upHistory.end());
}

QVariantList PortTrafficViewModel::downHistory() const {
    return QVariantList(m_downHistory.begin(), m_downHistory.end());
}

double PortTrafficViewModel::historyPeak() const {
    // Starting at 1 keeps the peak above zero while the histories are empty or idle.
    double peak = 1;
    for (double v : m_upHistory) peak = std::max(peak, v);
    for (double v : m_downHistory) peak = std::max(peak, v);
    return peak;
}

void PortTrafficViewModel::refresh() { m_figures.read({}); }

void PortTrafficViewModel::addTotals() {
    // Every reading counts, whoever asked for it (the traffic graph reads
    // the same figures): a burst between two readings shows in one of them.
    if (!m_active) return;
    double up = 0, down = 0;
    for (int port : m_figures.ports()) {
        const QVariantMap f = m_figures.of(port);
        up += f.value(QStringLiteral("upRate")).toDouble();
        down += f.value(QStringLiteral("downRate")).toDouble();
    }
    m_upHistory.push_back(up);
    m_downHistory.push_back(down);
    while (m_upHistory.size() > static_cast<std::size_t>(kHistory)) m_upHistory.pop_front();
    while (m_downHistory.size() > static_cast<std::size_t>(kHistory)) m_downHistory.pop_front();
    emit historyChanged();
}

void PortTrafficViewModel::testPort(int port) {
    if (port < 1 || port > 65535 || m_testing.contains(port) || m_queue.contains(port)) return;
    // Counts restart only when testing() is false; a port added while it is true raises the
    // running total.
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
    for (int port : m_figures.boundPorts()) testPort(port);
}

void PortTrafficViewModel::startNextTests() {
    while (m_inFlight < kParallelTests && !m_queue.isEmpty()) runTest(m_queue.takeFirst());
}

void PortTrafficViewModel::runTest(int port) {
    // Counted before the call so that a callback run at once would still find the state it undoes.
    ++m_inFlight;
    m_testing.insert(port);
    QPointer<PortTrafficViewModel> self(this);
    m_figures.test(port, [self, port] {
        // The result may arrive after this object is gone; the QPointer is null then.
        if (!self) return;
        --self->m_inFlight;
        ++self->m_testsDone;
        self->m_testing.remove(port);
        emit self->testProgressChanged();
        self->startNextTests();
    });
}

QString PortTrafficViewModel::formatBytes(double bytes) {
    static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB"};
    int unit = 0;
    // The unit limit keeps the index inside kUnits, so huge values stay in TB. 1536 becomes "1.5
    // KB" and 20480 becomes "20 KB".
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
