// The refresh timers of the configuration: "flush_country" reloads the line
// list, "flush_today" today's list, each every so many seconds (kept within
// [1 s, 1 day] whatever the service sent). A tick while nobody is signed in
// loads nothing and opens no dialog (it would close an account dialog being
// filled in).
#pragma once

#include "model/config_model.h"
#include "workflows/lists_workflow.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>

namespace halden::app {

class RefreshTimers : public QObject {
    Q_OBJECT
public:
    RefreshTimers(const AppConfig& config, ListsWorkflow& lists, QObject* parent = nullptr);

    // (Re)starts the timers the configuration names.
    void start(const ConfigModel& config);
    static std::chrono::milliseconds refreshPeriod(qint64 seconds);

    // Null when the configuration has no such value.
    const QTimer* lineListTimer() const { return m_timers[0].get(); }
    const QTimer* todayListTimer() const { return m_timers[1].get(); }

private:
    void startOne(int which, std::optional<qint64> seconds, ListsWorkflow::List list);

    const AppConfig& m_config;
    ListsWorkflow& m_lists;
    std::unique_ptr<QTimer> m_timers[2];
};

}  // namespace halden::app
