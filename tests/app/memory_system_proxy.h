// The desktop's proxy setting in memory: tests and pictures point "the
// desktop" at a port without touching the machine's own setting.
#pragma once

#include "utils/system_proxy.h"

#include <QThread>

#include <atomic>
#include <memory>

struct MemoryDesktop {
    std::atomic<quint16> port = 0;  // 0: the desktop's own setting
    // Like the desktops whose tools take time: the view model runs it on its
    // worker, and a change waits while `hold` is set.
    std::atomic<bool> slow = false;
    std::atomic<bool> hold = false;
};

class MemorySystemProxy : public halden::app::SystemProxy {
public:
    explicit MemorySystemProxy(std::shared_ptr<MemoryDesktop> desktop) : m_desktop(std::move(desktop)) {}

    // The back-end choice of a controller (HomeOptions::systemProxy).
    static std::function<halden::app::SystemProxyChoice()> choice(std::shared_ptr<MemoryDesktop> desktop) {
        return [desktop] { return halden::app::SystemProxyChoice{std::make_unique<MemorySystemProxy>(desktop), {}}; };
    }

    QString kind() const override { return QStringLiteral("memory"); }
    bool startsPrograms() const override { return m_desktop->slow; }
    std::optional<QJsonObject> read(QString*) override { return QJsonObject{{"own", true}}; }
    halden::app::ProxyOutcome apply(quint16 port) override {
        waitWhileHeld();
        m_desktop->port = port;
        return {};
    }
    halden::app::ProxyOutcome restore(const QJsonObject&) override {
        waitWhileHeld();
        m_desktop->port = 0;
        return {};
    }
    halden::app::PointsAt pointsAt(quint16 port, QString*) override {
        return m_desktop->port == port ? halden::app::PointsAt::Yes : halden::app::PointsAt::No;
    }

private:
    void waitWhileHeld() const {
        while (m_desktop->hold) QThread::msleep(10);
    }

    std::shared_ptr<MemoryDesktop> m_desktop;
};
