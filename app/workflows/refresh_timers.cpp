/*
 * Runs up to two repeating timers that ask the lists workflow for a quiet refresh; a timer is made
 * on first use and later only restarted with its new period.
 */
#include "workflows/refresh_timers.h"

#include <algorithm>

namespace halden::app {

RefreshTimers::RefreshTimers(const AppConfig& config, ListsWorkflow& lists, QObject* parent)
    : QObject(parent), m_config(config), m_lists(lists) {}

void RefreshTimers::start(const ConfigModel& config) {
    startOne(0, config.flush_country, ListsWorkflow::List::Lines);
    startOne(1, config.flush_today, ListsWorkflow::List::Today);
}

void RefreshTimers::startOne(int which, std::optional<qint64> seconds, ListsWorkflow::List list) {
    // A missing value leaves a timer that already runs as it was.
    if (!seconds) return;
    auto& timer = m_timers[which];
    if (!timer) {
        timer = std::make_unique<QTimer>();
        connect(timer.get(), &QTimer::timeout, this, [this, list] {
            if (m_config.getIsLogin()) m_lists.refresh(list, false);
        });
    }
    timer->start(refreshPeriod(*seconds));
}

// 0 or less becomes 1 second and 100000 becomes 86400; a zero interval would fire on every pass of
// the event loop.
std::chrono::milliseconds RefreshTimers::refreshPeriod(qint64 seconds) {
    constexpr qint64 kMinSeconds = 1;
    constexpr qint64 kMaxSeconds = 86400;
    return std::chrono::seconds(std::clamp(seconds, kMinSeconds, kMaxSeconds));
}

}  // namespace halden::app
