// The desktop's proxy setting in memory: tests and pictures point "the
// desktop" at a port without touching the machine's own setting.
#pragma once

#include "utils/system_proxy.h"

#include <memory>

struct MemoryDesktop {
    quint16 port = 0;  // 0: the desktop's own setting
};

class MemorySystemProxy : public halden::app::SystemProxy {
public:
    explicit MemorySystemProxy(std::shared_ptr<MemoryDesktop> desktop) : m_desktop(std::move(desktop)) {}

    // The back-end choice of a controller (HomeOptions::systemProxy).
    static std::function<halden::app::SystemProxyChoice()> choice(std::shared_ptr<MemoryDesktop> desktop) {
        return [desktop] { return halden::app::SystemProxyChoice{std::make_unique<MemorySystemProxy>(desktop), {}}; };
    }

    QString kind() const override { return QStringLiteral("memory"); }
    bool startsPrograms() const override { return false; }
    std::optional<QJsonObject> read(QString*) override { return QJsonObject{{"own", true}}; }
    halden::app::ProxyOutcome apply(quint16 port) override {
        m_desktop->port = port;
        return {};
    }
    halden::app::ProxyOutcome restore(const QJsonObject&) override {
        m_desktop->port = 0;
        return {};
    }
    halden::app::PointsAt pointsAt(quint16 port, QString*) override {
        return m_desktop->port == port ? halden::app::PointsAt::Yes : halden::app::PointsAt::No;
    }

private:
    std::shared_ptr<MemoryDesktop> m_desktop;
};
