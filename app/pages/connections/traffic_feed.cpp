/*
 * Asks for the port figures on a timer and, whenever a reading is taken, whoever asked for it,
 * copies the speeds of the bound ports into the history.
 */
#include "pages/connections/traffic_feed.h"

#include <QDateTime>

namespace halden::app {

TrafficFeed::TrafficFeed(PortFigures& figures, TrafficHistory& history, QObject* parent)
    : QObject(parent), m_figures(figures), m_history(history) {
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, [this] { m_figures.read({}); });
    connect(&m_figures, &PortFigures::readingTaken, this, &TrafficFeed::addReading);
}

void TrafficFeed::setRunning(bool on) {
    // Starting an active QTimer again would restart its interval and put off the next reading.
    if (on == m_timer.isActive()) return;
    if (on) {
        m_timer.start();
    } else {
        m_timer.stop();
    }
}

void TrafficFeed::addReading() {
    // One time for the whole loop, so the ports of a reading share a second when they are added
    // up.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (int port : m_figures.boundPorts()) {
        const QVariantMap f = m_figures.of(port);
        m_history.addSample(port, f.value(QStringLiteral("upRate")).toDouble(),
                            f.value(QStringLiteral("downRate")).toDouble(), now);
    }
}

}  // namespace halden::app
