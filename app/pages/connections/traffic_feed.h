// Keeps the traffic graph's ten minutes filled: while someone is signed in
// the ports' figures are read once a second (the port list reads them too
// while it is open; a reading under way is not asked again), and every
// reading that gave speeds adds each bound port's speeds to the history.
#pragma once

#include "pages/connections/traffic_history.h"
#include "ports/port_figures.h"

#include <QObject>
#include <QTimer>

namespace halden::app {

class TrafficFeed : public QObject {
    Q_OBJECT
public:
    TrafficFeed(PortFigures& figures, TrafficHistory& history, QObject* parent = nullptr);

    // Readings on (signed in) or off (signed out).
    void setRunning(bool on);
    bool running() const { return m_timer.isActive(); }
    void setInterval(int ms) { m_timer.setInterval(ms); }

private:
    void addReading();

    PortFigures& m_figures;
    TrafficHistory& m_history;
    QTimer m_timer;
};

}  // namespace halden::app
