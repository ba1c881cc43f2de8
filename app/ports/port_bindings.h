// The desktop's port bindings: the one owner of the stored bindings (the
// port list in the preferences), the ports the engine did not take at the
// last replay (inactive: kept, shown as free), the bind times, and every
// engine call about ports (bind, static bind, free, free all, the start-up
// replay, and through its PortFigures the figures and latency tests).
//
// Every engine call about ports goes through one queue, one at a time, in
// the order the calls were made: the engine relays what the last call asked
// for, and the list shows what the store holds after it. A change is
// announced for the one port it touched (portBound, portFreed,
// portInactive); the list model (`list`) replaces that row only. Only a new
// port range rebuilds the list.
//
// The start-up replay walks the ports that were bound when it began, one
// step at a time, and binds each from the store as it is at that step. A
// bind, a free or a free-all on a port ends the replay's claim on it: the
// replay skips it, and if its own request for that port was already under
// way, what it learns from it is dropped (the user's call runs after it in
// the queue and decides). Sign-out ends the replay quietly.
#pragma once

#include "model/enums.h"
#include "model/port_forward_model.h"
#include "pages/common/record_list_model.h"
#include "ports/port_figures.h"
#include "utils/local_storage.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace halden::app {

class AppConfig;
class RequestRepository;

// One binding as the engine is asked for it, and what the store keeps once
// the engine took it.
struct PortBinding {
    enum class Kind {
        Line,    // a rotating exit: /api/set_port_session
        Static,  // a long-term exit: /api/set_static_port
    };
    QString port;
    Kind kind = Kind::Line;
    QString sn, server, area, ip, forward;
    // What the store records once bound: the type (1 line list, 2 today
    // list, 3 favourites, 4 static list, 5 used list), the city and the
    // source records. Type 0 records nothing (a replay: the store has it).
    qint64 type = 0;
    QString city;
    PortSources sources;

    // A rotating exit from the first record given (line, today, favourite).
    static PortBinding line(const QString& port, const std::optional<LineModel>& line,
                            const std::optional<TodayListModel>& today,
                            const std::optional<FavoriteListModel>& favorite);
    // A long-term exit from the static list's line or the used list's entry.
    static PortBinding fixed(const QString& port, const std::optional<LineModel>& line,
                             const std::optional<UsedListModel>& used);
    // What a stored entry was bound with, to bind it again (type 0).
    static PortBinding stored(const PortForwardModel& entry);
};

// How one engine call about a port ended.
struct BindResult {
    BindOutcome outcome = BindOutcome::Unreachable;
    // The engine's message when it refused, the transport's when it did
    // not answer; empty when bound or unreadable.
    QString message;
    // The engine answered with something that is not its reply.
    bool unreadable = false;
    // A replacement that found its port freed, bound anew or claimed by
    // the replay when its turn came: nothing was sent.
    bool stale = false;
    // Ended by the caller's QPointer going away or a replay's claim
    // dropped: nothing was recorded.
    bool bound() const { return outcome == BindOutcome::Bound; }
};

struct ReplayResult {
    // Ended by sign-out or a newer replay: nothing to tell the user.
    bool cancelled = false;
    QStringList notRestored;
};

class PortBindings : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Seconds since the Unix epoch.
        std::function<qint64()> now;
        // The system GUID (the request layer's device identifier).
        std::function<QString()> machineId;
        // Before a replay's binding that found no engine is tried again.
        int replayRetryMs = 500;
    };

    PortBindings(LocalStorage& storage, AppConfig& config, std::function<RequestRepository&()> repository,
                 Options options, QObject* parent = nullptr);
    ~PortBindings() override;

    // --- what the views read ---
    // The list as shown: stored bindings, inactive ones as free.
    RecordList<PortForwardModel>* list() const { return m_list; }
    QList<PortForwardModel> entries() const { return m_list->records(); }
    std::optional<PortForwardModel> entry(const QString& port) const;
    // The ports bound and relaying (not inactive), in list order.
    QList<PortForwardModel> boundEntries() const;
    bool isInactive(const QString& port) const { return m_inactive.contains(port); }
    // The stored bindings as they are now, inactive ones included.
    QList<PortForwardModel> storedBound() const;
    // When this client bound `ip` to `port` (see LocalStorage::bindTime).
    std::optional<qint64> bindTime(const QString& port, const QString& ip) const;

    // The ports' figures and latency tests (made at first use).
    PortFigures& figures();

    // --- engine calls (queued, one at a time) ---
    // Binds; records the binding when the engine took it (and its bind
    // time for a rotating exit), frees in the engine a port whose exit
    // moved here.
    void bind(const PortBinding& binding, std::function<void(BindResult)> done = {});
    // Binds in place of `deadIp` (a dead exit's replacement): when its turn
    // comes in the queue, only if the port is still bound to `deadIp`, shown
    // as relaying and not claimed by the replay (else `done` gets a stale
    // result). It does not end the replay's claim, as a user's bind does.
    void replace(const PortBinding& binding, const QString& deadIp, std::function<void(BindResult)> done);
    // Frees one port: in the store whatever the engine answered; `done`
    // gets the transport's message when it did not answer (empty when it did).
    void free(const QString& port, std::function<void(QString error)> done = {});
    // Frees every port, in the engine (when `engineToo`) and the store.
    void freeAll(bool engineToo, std::function<void(QString error)> done = {});
    // Replays the bound entries of the store into the engine (see above):
    // refused ones are freed, those the engine never answered (after one
    // retry) stay stored and show as inactive.
    void replay(std::function<void(ReplayResult)> done = {});
    // Sign-out: the replay ends quietly, inactive ports are forgotten and
    // every binding goes, in the engine (when `engineToo`) and the store.
    void signOut(bool engineToo);
    bool replaying() const { return m_replay != nullptr; }
    // The replay still means to bind `port`.
    bool replayHolds(const QString& port) const;

    // --- store-only changes ---
    // The engine does not answer: every bound entry stays stored and shows
    // as inactive.
    void markAllInactive();
    // Another account signed in: its predecessor's static exits go.
    void dropStaticBindings();
    // Rotating bindings whose exit is not among `recentIps` and that were
    // not bound here in the last `lifetime` seconds: freed, in the engine too.
    void expireRotating(const QStringList& recentIps, qint64 lifetime);
    // A new port range (the settings page): the list is built anew.
    void setRange(qint64 first, qint64 last);
    // The store's list as it is now (at start, or after a range check).
    void reload();

signals:
    // One port changed: bound to an exit, freed, or kept but inactive.
    void portBound(const QString& port);
    void portFreed(const QString& port);
    void portInactive(const QString& port);
    // The list was built anew (a new range or the first load).
    void listReset();
    // A replacement bound `newIp` in place of the dead `deadIp` (announced
    // before the port's portBound).
    void exitReplaced(const QString& port, const QString& deadIp, const QString& newIp);
    // The figures of port N changed (a reading, a latency test).
    void figuresChanged(int port);

private:
    struct Replay;
    using Step = std::function<void(std::function<void()> next)>;

    void enqueue(Step step);
    void runNext();
    void sendBind(const PortBinding& binding, std::function<void(BindResult)> done);
    void record(const PortBinding& binding);
    void sendFree(const QString& port, std::function<void(QString)> done);
    // The store's list shown: every changed row replaced and announced;
    // a list of other ports is reset.
    void publish(const QList<PortForwardModel>& stored);
    // Ports bound before and free now, other than `except`: the engine
    // stops relaying them (their exit moved).
    void freeMoved(const QList<PortForwardModel>& before, const QList<PortForwardModel>& after, const QString& except);
    void dropClaim(const QString& port);
    void replayNext(std::shared_ptr<Replay> replay);
    void endReplay(std::shared_ptr<Replay> replay, bool cancelled);

    LocalStorage& m_storage;
    AppConfig& m_config;
    std::function<RequestRepository&()> m_repository;
    Options m_options;
    RecordList<PortForwardModel>* m_list;
    // Stored bindings the engine did not take: port → exit address.
    QHash<QString, QString> m_inactive;
    std::deque<Step> m_queue;
    bool m_busy = false;
    std::shared_ptr<Replay> m_replay;
    // Ports whose replacement is under way: port → the dead exit.
    QHash<QString, QString> m_replacing;
    PortFigures* m_figures = nullptr;
};

}  // namespace halden::app
