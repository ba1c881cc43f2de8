// Feeds a traffic history from the port list's figures, as the App's owner
// of the ports' figures does: each reading's speed of every port, at the
// time it came.
#pragma once

#include "pages/connections/traffic_history.h"
#include "pages/home/viewModel/port_traffic_view_model.h"

#include <QDateTime>

inline void feedTrafficHistory(halden::app::PortTrafficViewModel& figures, halden::app::TrafficHistory& history) {
    QObject::connect(&figures, &halden::app::PortTrafficViewModel::portsChanged, &history, [&figures, &history] {
        const QVariantMap ports = figures.ports();
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        for (auto it = ports.cbegin(); it != ports.cend(); ++it) {
            const QVariantMap f = it.value().toMap();
            history.addSample(it.key().toInt(), f.value("upRate").toDouble(), f.value("downRate").toDouble(), now);
        }
    });
}
