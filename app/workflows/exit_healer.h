// Dead exits replaced on their own: a bound port whose exit the engine
// judges unhealthy (failed dials at the exit, or a failed latency test; a
// target that refuses does not count) is bound, on the same local port, to
// another line of the service's line list:
//
// - of the same country and city (with its state), then of the same
//   country when the city has none to give; of the same ISP when the line
//   list is filtered by the dead line's ISP (the store keeps no filters of
//   a binding, so the search's ISP filter, where it names the dead line's
//   ISP, stands for "the user filtered by one");
// - never the dead exit, never an exit another port holds, never one that
//   died here within the window; only while the account has IPs left;
// - at most one replacement per port per interval (a minute) and ten per
//   window (an hour), with a back-off when the service has none to give
//   (the runner's ReplacementBudget, the same rules as its --heal);
// - not while the start-up replay still means to bind the port, and not
//   once the user signed out (a replacement under way then binds nothing:
//   PortBindings::replace binds only over the exit the port still holds);
// - only with "Replace a dead exit automatically" on and the port's own
//   switch on (both kept by AppConfig).
//
// Static (long-term) exits are never replaced on their own: they are paid
// for. Their row shows them dead and offers "Replace" (`replaceNow`), which
// runs the same search once, by hand, for any bound port.
//
// The ports, their exits and their health are read from PortBindings (and
// its PortFigures); this class keeps only what it adds: each port's budget,
// the exits that died, and the note of each port's last replacement
// ("replaced 10:42 (was 203.0.113.5, Osaka)"). Every replacement writes one
// log line naming the old and the new exit; the replacements started at one
// check are told in one message (`batchReplaced`).
#pragma once

#include "model/line_model.h"
#include "ports/port_bindings.h"
#include "workflows/workflow_context.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace halden::runner {
class ReplacementBudget;
}

namespace halden::app {

class ExitHealer : public QObject {
    Q_OBJECT
    // Port (as text) -> {"text": the row's note, "ip": the exit it names}.
    Q_PROPERTY(QVariantMap notes READ notes NOTIFY notesChanged)
    // The ports whose own switch is off (as the settings store keeps them).
    Q_PROPERTY(QStringList manualPorts READ manualPorts NOTIFY manualPortsChanged)

public:
    struct Hooks {
        // The ISP the line list is filtered by now (empty: none).
        std::function<QString()> ispFilter;
        // A replacement was bound and recorded: reported to the service's
        // today list as a bind from the line list is (`code`: the line's).
        std::function<void(const PortBinding& binding, const QString& code)> recorded;
    };

    ExitHealer(const WorkflowContext& context, Hooks hooks, QObject* parent = nullptr);
    ~ExitHealer() override;

    QVariantMap notes() const { return m_notes; }
    QStringList manualPorts() const;

    // The row menu's switch: replace this port's dead exit automatically.
    Q_INVOKABLE bool autoReplaceFor(const QString& port) const;
    Q_INVOKABLE void setAutoReplaceFor(const QString& port, bool on);
    // "Replace" on a dead row: one search and bind now, whatever the
    // switches say (still only while signed in, within the balance, never
    // the dead exit or one another port holds).
    Q_INVOKABLE void replaceNow(const QString& port);

    // One look at every bound port's health (the timer does this at every
    // check interval, after asking for a new reading).
    void check();

signals:
    void notesChanged();
    void manualPortsChanged();
    // A line of the App's log: why a dead exit stays, or what replaced it.
    void said(const QString& line);
    // The replacements started at one check, once they all ended: one line
    // per replaced port ("30001: 203.0.113.5 (Osaka) → 198.51.100.7 (Osaka)").
    void batchReplaced(const QStringList& lines, const QString& message);

private:
    struct Batch;
    struct Search;
    enum class Ending { Replaced, NoneGiven, Failed, Stale };

    // Starts the replacement of `entry`'s exit, counted in `batch`.
    void start(const PortForwardModel& entry, std::shared_ptr<Batch> batch);
    void searchStep(std::shared_ptr<Search> search);
    void bindLine(std::shared_ptr<Search> search, const LineModel& line);
    void finish(std::shared_ptr<Search> search, Ending ending, const QString& detail);
    // One replacement of the batch ended: the last one tells the user.
    void settle(Batch& batch);
    std::optional<LineModel> pick(const QList<LineModel>& lines, const Search& search) const;
    void forgetNote(const QString& port);
    void say(const QString& line);
    bool signedIn() const;
    qint64 nowMs() const;
    runner::ReplacementBudget& budget(const QString& port);

    const WorkflowContext& m_ctx;
    Hooks m_hooks;
    ExitHealOptions m_options;
    QTimer m_timer;
    QHash<QString, std::shared_ptr<runner::ReplacementBudget>> m_budgets;
    // Ports with a replacement under way.
    QSet<QString> m_running;
    // Dead exits that were replaced, with when (ms), oldest first.
    QList<QPair<QString, qint64>> m_dead;
    // Unhealthy exits whose staying was logged once (port -> exit).
    QHash<QString, QString> m_told;
    QVariantMap m_notes;
};

}  // namespace halden::app
