/*
 * Keeps three things in step: what the engine relays, what the store holds and what the list
 * shows. Calls that need the engine become steps in a queue, and a step starts once the one before
 * it has called its `next`. A bind collects the device identifier and the sign-in record, sends
 * the request, has the reply classified and, if it was taken, records it; the changed store is
 * then compared with the shown list, which yields the signals. A replay is a shared object that
 * its callbacks carry along, and comparing it with `m_replay` tells them whether it is still the
 * current one. Changes to the store alone skip the queue.
 */
#include "ports/port_bindings.h"

#include "common/config.h"
#include "http/request_repository.h"
#include "utils/crypto_utils.h"
#include "utils/logger_utils.h"
#include "utils/platform.h"

#include <QDateTime>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace halden::app {

namespace {

const QString kSetPortSession = QStringLiteral("/api/set_port_session");
const QString kSetStaticPort = QStringLiteral("/api/set_static_port");
const QString kDelPortSession = QStringLiteral("/api/del_port_session");
const QString kFreedProxyPort = QStringLiteral("/api/freed_proxy_port");

QString withoutSpaces(QString text) {
    static const QRegularExpression kSpace(QStringLiteral("\\s+"));
    return text.remove(kSpace);
}

// The engine's reply: the scrambled envelope, unscrambled and decoded; none
// when it is not one.
std::optional<Json> engineEnvelope(const ResponseBody& body) {
    QString text;
    if (const auto* s = std::get_if<QString>(&body)) {
        text = *s;
    } else if (const auto* j = std::get_if<Json>(&body); j && j->is_string()) {
        // A JSON string carries the same scrambled text as a plain body, so both go through the
        // unscrambling below, while a body that is already an object is taken as it stands.
        text = QString::fromStdString(j->get<std::string>());
    } else if (j && j->is_object()) {
        return *j;
    } else {
        return std::nullopt;
    }
    try {
        Json envelope = parseJsonText(CryptoUtils::tolvaneDecrypto(text));
        if (!envelope.is_object()) return std::nullopt;
        return envelope;
    } catch (const ConversionError&) {
        return std::nullopt;
    }
}

BindResult resultOf(const Outcome<ResponseBody>& outcome, const QString& transportMessage) {
    BindResult result;
    if (!outcome.value) {
        result.message = transportMessage;
        return result;
    }
    // Any answer starts out as refused, and only an integer `code` of 0 turns it into bound. So
    // {"code":3,"msg":"busy"} is refused with "busy", and {"code":"0"} is refused too because its
    // code is a text. Without an answer the outcome keeps its default, unreachable.
    result.outcome = BindOutcome::Refused;
    const auto envelope = engineEnvelope(*outcome.value);
    if (!envelope) {
        result.unreadable = true;
        return result;
    }
    const auto code = envelope->find("code");
    if (code != envelope->end() && code->is_number_integer() && code->get<qint64>() == 0) {
        result.outcome = BindOutcome::Bound;
        return result;
    }
    const auto msg = envelope->find("msg");
    if (msg != envelope->end() && msg->is_string()) result.message = QString::fromStdString(msg->get<std::string>());
    return result;
}

std::optional<PortForwardModel> findPort(const QList<PortForwardModel>& list, const QString& port) {
    const auto it = std::find_if(list.begin(), list.end(), [&](const PortForwardModel& e) { return e.port == port; });
    if (it == list.end()) return std::nullopt;
    return *it;
}

}  // namespace

// --- what a binding sends --------------------------------------------------

PortBinding PortBinding::line(const QString& port, const std::optional<LineModel>& line,
                              const std::optional<TodayListModel>& today,
                              const std::optional<FavoriteListModel>& favorite) {
    PortBinding b;
    b.port = port;
    b.kind = Kind::Line;
    QString country, state;
    if (line) {
        b.sn = line->sn, b.server = line->server, country = line->country, state = line->state;
        b.city = line->city, b.ip = line->ip, b.forward = line->forward;
    } else if (today) {
        b.sn = today->sn, b.server = today->server, country = today->country, state = today->state;
        // Of the three sources, the today list is the one whose address has to be unscrambled; the
        // other two are copied as they are.
        b.city = today->city, b.ip = CryptoUtils::tolvaneDecrypto(today->ip), b.forward = today->forward;
    } else if (favorite) {
        b.sn = favorite->sn, b.server = favorite->server, country = favorite->country, state = favorite->state;
        b.city = favorite->city, b.ip = favorite->ip, b.forward = favorite->forward;
    }
    // Spaces inside the names go too: "US", "New York" and "New York" give "US-NewYork-NewYork".
    b.area = withoutSpaces(country + u'-' + state + u'-' + b.city);
    // The store gets every record that was passed in, not just the one the fields were taken from.
    // `type` is still 0 at this point, so a caller that wants the binding recorded has to set it.
    b.sources = PortSources{line, today, favorite, std::nullopt};
    return b;
}

PortBinding PortBinding::fixed(const QString& port, const std::optional<LineModel>& line,
                               const std::optional<UsedListModel>& used) {
    PortBinding b;
    b.port = port;
    b.kind = Kind::Static;
    QString country;
    if (line) {
        country = line->country, b.city = line->city, b.ip = line->ip, b.forward = line->forward;
        b.type = 4;
        b.sources.lineModel = line;
    } else if (used) {
        country = used->country, b.city = used->city, b.ip = used->ip, b.forward = used->forward;
        b.type = 5;
        b.sources.usedListModel = used;
    }
    // A static exit's area is the country alone. `sn` and `server` stay empty, and sendBind leaves
    // them out for this kind.
    b.area = withoutSpaces(country);
    return b;
}

PortBinding PortBinding::stored(const PortForwardModel& entry) {
    const qint64 type = entry.type.value_or(0);
    PortBinding b;
    if (type == 4) {
        b = fixed(entry.port, entry.lineModel, std::nullopt);
    } else if (type == 5) {
        b = fixed(entry.port, std::nullopt, entry.usedListModel);
    } else {
        b = line(entry.port, entry.lineModel, entry.todayListModel, entry.favoriteListModel);
    }
    // fixed() has set 4 or 5, which would make record() write the store again; with 0 it just
    // republishes the list.
    b.type = 0;
    return b;
}

// --- the owner --------------------------------------------------------------

struct PortBindings::Replay {
    QStringList ports;     // bound when the replay began, in list order
    QSet<QString> claims;  // those it may still bind
    // Index into `ports`. It moves on past ports that have no claim, so removing a claim is what
    // finishes a port, and keeping the claim is what makes the replay try the same port again.
    qsizetype next = 0;
    bool retried = false;  // the current port found no engine once
    QStringList notRestored;
    std::function<void(ReplayResult)> done;
};

PortBindings::PortBindings(LocalStorage& storage, AppConfig& config, std::function<RequestRepository&()> repository,
                           Options options, QObject* parent)
    : QObject(parent),
      m_storage(storage),
      m_config(config),
      m_repository(std::move(repository)),
      m_options(std::move(options)),
      m_list(new RecordList<PortForwardModel>(this)) {
    // Calling an empty std::function throws, and the code below calls `now` without a check, so a
    // missing option gets its default here.
    if (!m_options.now) m_options.now = [] { return QDateTime::currentSecsSinceEpoch(); };
    if (!m_options.machineId) m_options.machineId = &DeviceInfo::machineId;
}

PortBindings::~PortBindings() = default;

std::optional<PortForwardModel> PortBindings::entry(const QString& port) const {
    return findPort(m_list->records(), port);
}

// Inactive ports need no check of their own: publish() has already put free entries in their rows.
QList<PortForwardModel> PortBindings::boundEntries() const {
    QList<PortForwardModel> bound;
    for (const auto& e : m_list->records()) {
        if (e.isBound()) bound.push_back(e);
    }
    return bound;
}

QList<PortForwardModel> PortBindings::storedBound() const {
    QList<PortForwardModel> bound;
    for (const auto& e : m_storage.getPortForwardList()) {
        if (e.isBound()) bound.push_back(e);
    }
    return bound;
}

std::optional<qint64> PortBindings::bindTime(const QString& port, const QString& ip) const {
    return m_storage.bindTime(port, ip);
}

PortFigures& PortBindings::figures() {
    if (m_figures == nullptr) {
        m_figures = new PortFigures(m_repository().engineLink(), this);
        connect(m_figures, &PortFigures::figuresChanged, this, &PortBindings::figuresChanged);
    }
    return *m_figures;
}

void PortBindings::enqueue(Step step) {
    m_queue.push_back(std::move(step));
    // With nothing under way, the step starts inside this very call.
    if (!m_busy) runNext();
}

void PortBindings::runNext() {
    if (m_queue.empty()) {
        m_busy = false;
        return;
    }
    // Set before the step runs, so that a call made from within it is queued instead of started.
    // The step is also taken off the queue first, because it may call `next` at once and re-enter
    // this method, which must then find the following step in front.
    m_busy = true;
    Step step = std::move(m_queue.front());
    m_queue.pop_front();
    QPointer<PortBindings> self(this);
    // Each step hands back the queue exactly once.
    auto handedBack = std::make_shared<bool>(false);
    // A step that never calls `next` leaves `m_busy` set and stalls every later call. A second
    // call of `next` is ignored, as it would start another step beside the one running.
    step([self, handedBack] {
        if (!self || *handedBack) return;
        *handedBack = true;
        self->runNext();
    });
}

void PortBindings::dropClaim(const QString& port) {
    if (m_replay) m_replay->claims.remove(port);
}

void PortBindings::bind(const PortBinding& binding, std::function<void(BindResult)> done) {
    // The claim goes now and not when the step runs: a replay step for this port may already be
    // waiting ahead of this one, and it has to find the claim gone.
    dropClaim(binding.port);
    enqueue([this, binding, done](std::function<void()> next) {
        sendBind(binding, [done, next](BindResult result) {
            // The caller hears the result before the next step starts; a call it makes from `done`
            // joins the end of the queue.
            if (done) done(result);
            next();
        });
    });
}

void PortBindings::replace(const PortBinding& binding, const QString& deadIp, std::function<void(BindResult)> done) {
    enqueue([this, binding, deadIp, done](std::function<void()> next) {
        const auto stored = findPort(m_storage.getPortForwardList(), binding.port);
        // Checked inside the step, since earlier steps may have changed the port. If the port was
        // bound to A when the replacement was asked for and a user's bind to B ran first, the
        // store now says B and nothing is sent.
        if (!stored || stored->bindIP != deadIp || m_inactive.contains(binding.port) || replayHolds(binding.port)) {
            BindResult stale;
            stale.stale = true;
            if (done) done(stale);
            next();
            return;
        }
        // Tells record() that this bind is a replacement and which exit it replaces. The mark is
        // removed once the bind has ended, whatever its result, so that a later ordinary bind is
        // not announced as a replacement.
        m_replacing.insert(binding.port, deadIp);
        QPointer<PortBindings> self(this);
        sendBind(binding, [self, port = binding.port, done, next](BindResult result) {
            if (self) self->m_replacing.remove(port);
            if (done) done(result);
            next();
        });
    });
}

bool PortBindings::replayHolds(const QString& port) const { return m_replay && m_replay->claims.contains(port); }

void PortBindings::sendBind(const PortBinding& binding, std::function<void(BindResult)> done) {
    QPointer<PortBindings> self(this);
    // The device identifier first (the request layer's headers), then the
    // sign-in record in memory: the one just signed in with, even when the
    // secure store cannot keep it.
    m_config.getDeviceId(m_options.machineId, [self, binding, done](const QString&) {
        if (!self) return done(BindResult{});
        self->m_config.withLoginModel([self, binding, done](const std::optional<LoginModel>& login) {
            if (!self) return done(BindResult{});
            // Without a sign-in record the name and the session go out as empty texts; the request
            // is still made.
            const QString username = login && login->info ? login->info->username : QString();
            const QString session = login ? login->session_id.value_or(QString()) : QString();
            const bool line = binding.kind == PortBinding::Kind::Line;
            Params params{{QStringLiteral("user_session"), CryptoUtils::tolvaneEncrypto(username)},
                          {QStringLiteral("session_id"), session},
                          {QStringLiteral("port"), binding.port}};
            if (line) {
                params.push_back({QStringLiteral("sn"), binding.sn});
                params.push_back({QStringLiteral("server"), binding.server});
            }
            params.push_back({QStringLiteral("area"), binding.area});
            params.push_back({QStringLiteral("ip"), binding.ip});
            params.push_back({QStringLiteral("forward"), binding.forward});
            params.push_back({QStringLiteral("sync"), line ? QStringLiteral("1") : QStringLiteral("0")});
            // The error callback and the completion callback are separate, so the transport's
            // message travels from one to the other in a shared string that outlives this call.
            auto transportMessage = std::make_shared<QString>();
            self->m_repository().engineRequest(
                line ? kSetPortSession : kSetStaticPort, params, {},
                [transportMessage](int, const QString& message) { *transportMessage = message; },
                [self, binding, done, transportMessage](Outcome<ResponseBody> outcome) {
                    if (!self) return done(BindResult{});
                    const BindResult result = resultOf(outcome, *transportMessage);
                    // The store and the list are updated before `done` runs, so the caller already
                    // sees the new binding.
                    if (result.bound()) self->record(binding);
                    done(result);
                });
        });
    });
}

void PortBindings::record(const PortBinding& binding) {
    // Must come before publish(), which would otherwise go on showing the port as free if its
    // address is the one marked inactive.
    m_inactive.remove(binding.port);
    const QList<PortForwardModel> before = m_storage.getPortForwardList();
    // This also skips the bind time, so a replay does not restart the lifetime that
    // expireRotating() measures.
    if (binding.type == 0) return publish(before);
    if (binding.kind == PortBinding::Kind::Line) {
        m_storage.saveBindTime(binding.port, binding.ip, m_options.now());
    }
    const QList<PortForwardModel> after =
        m_storage.updatePortForwardList(binding.type, binding.port, binding.ip, binding.city, binding.sources);
    if (const auto dead = m_replacing.constFind(binding.port); dead != m_replacing.cend()) {
        emit exitReplaced(binding.port, *dead, binding.ip);
    }
    freeMoved(before, after, binding.port);
    publish(after);
}

void PortBindings::freeMoved(const QList<PortForwardModel>& before, const QList<PortForwardModel>& after,
                             const QString& except) {
    for (const auto& old : before) {
        if (!old.isBound() || old.port == except) continue;
        const auto now = findPort(after, old.port);
        // Example: 1080 was bound to A, and A has now been bound to 1081. If the store's update
        // left 1080 free, it is 1080 that the engine is told to drop, while 1081 is `except`. A
        // port that is no longer in the list is passed over.
        if (!now || now->isBound()) continue;
        const QString port = old.port;
        dropClaim(port);
        // The bind that led here still holds the queue, so the unbinding waits for its turn. The
        // store already shows the port as free; a failure is just logged and the queue moves on.
        enqueue([this, port](std::function<void()> next) {
            m_repository().engineRequest(
                kDelPortSession, {{QStringLiteral("port"), port}}, {},
                [port](int, const QString& message) {
                    Logger::write(QStringLiteral("unbinding port %1 failed: %2").arg(port, message), true);
                },
                [next](Outcome<ResponseBody>) { next(); });
        });
    }
}

void PortBindings::free(const QString& port, std::function<void(QString)> done) {
    dropClaim(port);
    enqueue([this, port, done](std::function<void()> next) {
        sendFree(port, [done, next](const QString& error) {
            if (done) done(error);
            next();
        });
    });
}

void PortBindings::sendFree(const QString& port, std::function<void(QString)> done) {
    QPointer<PortBindings> self(this);
    auto transportMessage = std::make_shared<QString>();
    m_repository().engineRequest(
        kDelPortSession, {{QStringLiteral("port"), port}}, {},
        [transportMessage](int, const QString& message) { *transportMessage = message; },
        [self, port, done, transportMessage](Outcome<ResponseBody> outcome) {
            if (!self) return done(QString());
            // An empty text means success to `done`, so a failure without a message is reported as
            // "?".
            if (!outcome.value) return done(transportMessage->isEmpty() ? QStringLiteral("?") : *transportMessage);
            // Whatever the engine answered, the port is free here.
            self->m_inactive.remove(port);
            self->m_storage.updatePortForwardList(0, port, std::nullopt, std::nullopt);
            self->publish(self->m_storage.updateSetPort());
            done(QString());
        });
}

void PortBindings::freeAll(bool engineToo, std::function<void(QString)> done) {
    // With no claims left the replay runs to its end and reports normally, unlike at sign-out,
    // where it is cancelled.
    if (m_replay) m_replay->claims.clear();
    auto freeStore = [this] {
        m_inactive.clear();
        m_storage.freePortForwardList();
        publish(m_storage.updateSetPort());
    };
    if (!engineToo) {
        freeStore();
        if (done) done(QString());
        return;
    }
    QPointer<PortBindings> self(this);
    enqueue([self, freeStore, done](std::function<void()> next) {
        auto transportMessage = std::make_shared<QString>();
        self->m_repository().engineRequest(
            kFreedProxyPort, {}, {}, [transportMessage](int, const QString& message) { *transportMessage = message; },
            [self, freeStore, done, next, transportMessage](Outcome<ResponseBody> outcome) {
                // The store is emptied once the engine has answered at all; what the answer says
                // is not read. Without an answer the bindings stay. `freeStore` holds a bare
                // `this`, hence the test of `self` first.
                if (self && outcome.value) freeStore();
                const QString error = outcome.value ? QString() : *transportMessage;
                if (done) done(self ? error : QString());
                next();
            });
    });
}

void PortBindings::signOut(bool engineToo) {
    if (m_replay) endReplay(m_replay, true);
    // Nothing of the account stays relaying: the store forgets its
    // bindings at once, the engine after the call under way.
    m_inactive.clear();
    m_storage.freePortForwardList();
    publish(m_storage.updateSetPort());
    if (!engineToo) return;
    enqueue([this](std::function<void()> next) {
        m_repository().engineRequest(
            kFreedProxyPort, {}, {},
            [](int, const QString& message) {
                Logger::write(QStringLiteral("freeing the ports at sign-out failed: %1").arg(message), true);
            },
            [next](Outcome<ResponseBody>) { next(); });
    });
}

// --- the replay ------------------------------------------------------------

void PortBindings::replay(std::function<void(ReplayResult)> done) {
    if (m_replay) endReplay(m_replay, true);
    auto replay = std::make_shared<Replay>();
    replay->done = std::move(done);
    // The engine answers now: what it did not take before is tried again.
    m_inactive.clear();
    const QList<PortForwardModel> stored = m_storage.getPortForwardList();
    for (const auto& e : stored) {
        if (!e.isBound()) continue;
        replay->ports << e.port;
        replay->claims.insert(e.port);
    }
    // Set before publish(), because its signals may reach slots that ask whether a replay is
    // running or free a port, and these have to find this replay and its claims.
    m_replay = replay;
    publish(stored);
    replayNext(replay);
}

void PortBindings::replayNext(std::shared_ptr<Replay> replay) {
    // Callbacks and retry timers of a replay that has ended or been superseded stop here.
    if (replay != m_replay) return;
    // With 1080, 1081 and 1082 to bind and the claim on 1081 dropped, finishing 1080 moves the
    // index from 0 straight to 2.
    while (replay->next < replay->ports.size() && !replay->claims.contains(replay->ports[replay->next])) {
        ++replay->next;
    }
    if (replay->next >= replay->ports.size()) return endReplay(replay, false);
    const QString port = replay->ports[replay->next];
    // The replay has one step in the queue at a time, so calls made while it runs come before its
    // next port.
    enqueue([this, replay, port](std::function<void()> next) {
        // The store as it is at this step: a port the user changed
        // meanwhile is no longer claimed.
        const auto stored = findPort(m_storage.getPortForwardList(), port);
        const bool claimed = replay == m_replay && replay->claims.contains(port);
        if (!claimed || !stored || !stored->isBound()) {
            replay->claims.remove(port);
            next();
            return replayNext(replay);
        }
        PortBinding binding = PortBinding::stored(*stored);
        QPointer<PortBindings> self(this);
        sendBind(binding, [self, replay, port, ip = *stored->bindIP, next](BindResult result) {
            if (!self) return;
            // Dropped while under way: the user's own call, queued after
            // this one, decides what the port relays.
            if (replay != self->m_replay || !replay->claims.contains(port)) {
                next();
                return self->replayNext(replay);
            }
            // The first time the engine cannot be reached the claim is kept, so the same port
            // comes up again after the delay. `next` is called before the wait, which leaves the
            // queue free for other calls meanwhile. A second failure falls through to the inactive
            // case below.
            if (result.outcome == BindOutcome::Unreachable && !replay->retried) {
                replay->retried = true;
                next();
                QTimer::singleShot(self->m_options.replayRetryMs, self, [self, replay] {
                    if (self) self->replayNext(replay);
                });
                return;
            }
            // The flag belongs to one port; clearing it gives the following port a retry of its
            // own.
            replay->retried = false;
            replay->claims.remove(port);
            // An answer that could not be read also counts as refused, so it frees the port as
            // well.
            if (result.outcome == BindOutcome::Refused) {
                // A dead binding: the port is free again.
                self->m_storage.updatePortForwardList(0, port, std::nullopt, std::nullopt);
                self->publish(self->m_storage.getPortForwardList());
                replay->notRestored << port;
            } else if (result.outcome == BindOutcome::Unreachable) {
                self->m_inactive.insert(port, ip);
                self->publish(self->m_storage.getPortForwardList());
                replay->notRestored << port;
            }
            next();
            self->replayNext(replay);
        });
    });
}

void PortBindings::endReplay(std::shared_ptr<Replay> replay, bool cancelled) {
    if (replay != m_replay) return;
    // Cleared before `done` runs, so a callback that starts a new replay does not find this one
    // still in place. `replay` is a copy of the pointer and keeps the object alive until the
    // result is handed over.
    m_replay.reset();
    if (!replay->done) return;
    ReplayResult result;
    result.cancelled = cancelled;
    if (!cancelled) result.notRestored = replay->notRestored;
    replay->done(result);
}

// --- store-only changes -------------------------------------------------------

void PortBindings::markAllInactive() {
    const QList<PortForwardModel> stored = m_storage.getPortForwardList();
    for (const auto& e : stored) {
        // The address is kept with the port, since publish() hides a binding only while the store
        // still holds that same address. The store itself is not touched.
        if (e.isBound()) m_inactive.insert(e.port, *e.bindIP);
    }
    publish(stored);
}

void PortBindings::dropStaticBindings() {
    for (const auto& e : m_storage.getPortForwardList()) {
        const qint64 type = e.type.value_or(0);
        if (e.isBound() && (type == 4 || type == 5)) {
            // Without its claim a replay under way will not take the port up again.
            dropClaim(e.port);
            m_storage.updatePortForwardList(0, e.port, std::nullopt, std::nullopt);
        }
    }
    publish(m_storage.updateSetPort());
}

void PortBindings::expireRotating(const QStringList& recentIps, qint64 lifetime) {
    const qint64 now = m_options.now();
    for (const auto& e : m_storage.getPortForwardList()) {
        const qint64 type = e.type.value_or(0);
        if (type == 4 || type == 5 || !e.isBound()) continue;
        if (recentIps.contains(*e.bindIP)) continue;
        // Bound here less than `lifetime` ago: the service's list may miss
        // it because its report failed, not because it expired.
        const auto boundHere = m_storage.bindTime(e.port, *e.bindIP);
        // With a lifetime of 3600 and the time now 10000, a binding made at 8000 is 2000 seconds
        // old and stays; one made at 6000 is 4000 old and goes. A binding with no recorded time
        // gets no such grace.
        if (boundHere && now - *boundHere < lifetime) continue;
        // The store is changed before the engine is asked, because free() makes its own change to
        // the store only after the engine has answered.
        m_storage.updatePortForwardList(type, e.port, QString(), QString(),
                                        PortSources{e.lineModel, e.todayListModel, e.favoriteListModel,
                                                    e.usedListModel});
        free(e.port);
    }
    publish(m_storage.updateSetPort());
}

void PortBindings::setRange(qint64 first, qint64 last) { publish(m_storage.updateBeginPortAndEndPort(first, last)); }

void PortBindings::reload() { publish(m_storage.getPortForwardList()); }

void PortBindings::publish(const QList<PortForwardModel>& stored) {
    QList<PortForwardModel> shown = stored;
    for (auto& e : shown) {
        const auto inactive = m_inactive.constFind(e.port);
        // A port that has since been bound to another address is shown as bound, even if its old
        // mark is still there.
        if (inactive != m_inactive.cend() && e.bindIP == *inactive) e = PortForwardModel::freeEntry(e.port);
    }
    const QList<PortForwardModel> current = m_list->records();
    // Rows can be compared by index only if both lists hold the same ports in the same order.
    // Going from 1080-1082 to 1080-1083 fails this test, so the list is reset and no signal for
    // single ports follows.
    const bool samePorts = current.size() == shown.size() &&
                           std::equal(current.begin(), current.end(), shown.begin(),
                                      [](const PortForwardModel& a, const PortForwardModel& b) { return a.port == b.port; });
    if (!samePorts) {
        m_list->reset(shown);
        emit listReset();
        return;
    }
    for (int row = 0; row < shown.size(); ++row) {
        // An unchanged row gives no signal, so publishing the same list twice is silent. A changed
        // row is replaced before its signal, so slots that read the list find the new entry.
        if (current[row] == shown[row]) continue;
        m_list->replace(row, shown[row]);
        const QString& port = shown[row].port;
        if (shown[row].isBound()) {
            // Also sent when a bound port moves from one exit to another, as the row differs and
            // is still bound.
            emit portBound(port);
        } else if (m_inactive.contains(port)) {
            // The row looks the same as a freed one; `m_inactive` is what tells the two apart.
            emit portInactive(port);
        } else {
            emit portFreed(port);
        }
    }
}

}  // namespace halden::app
