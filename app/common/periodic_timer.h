// A repeating timer behind a small interface, so that count-downs and
// refreshes can be driven by hand in tests.
#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

namespace halden::app {

class PeriodicTimer {
public:
    virtual ~PeriodicTimer() = default;
    // Calls `tick` every `interval` until stopped; a running timer restarts.
    virtual void start(std::chrono::milliseconds interval, std::function<void()> tick) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

class QtPeriodicTimer : public PeriodicTimer {
public:
    QtPeriodicTimer() {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (m_tick) m_tick();
        });
    }
    void start(std::chrono::milliseconds interval, std::function<void()> tick) override {
        m_tick = std::move(tick);
        m_timer.start(interval);
    }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
    std::function<void()> m_tick;
};

}  // namespace halden::app
