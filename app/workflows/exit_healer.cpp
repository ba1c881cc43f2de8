/*
 * Watches the bound ports and moves one whose exit is judged unhealthy to another line near the
 * old place. Timer ticks, changed figures and direct calls lead to check(), which filters the
 * ports and hands the rest to start(). From there each replacement is a chain of callbacks over
 * one shared Search: the balance, searchStep(), pick(), bindLine(), finish(). While the healer
 * lives, a started search has to reach finish() exactly once, since that clears the port from
 * m_running, feeds its budget and gives back its count in the Batch. settle() tells the user when
 * the last count is gone.
 */
#include "workflows/exit_healer.h"

#include "http/request_repository.h"
#include "runner/replacement_budget.h"
#include "utils/logger_utils.h"

#include <QDateTime>
#include <QPointer>

#include <chrono>

namespace halden::app {

namespace {

using Budget = runner::ReplacementBudget;

// Where a stored binding's exit is, as the line list is filtered: the
// country's code, the state, the city and the ISP of its source record.
struct Place {
    QString code, state, city, isp;
};

// The first source record present wins, in the order tested here. A used-list record carries no
// ISP, so such a port is searched by place alone; without a record only the binding's own city is
// left, and that may be empty too.
Place placeOf(const PortForwardModel& e) {
    if (e.lineModel) {
        const LineModel& l = *e.lineModel;
        return {l.code, l.state, l.city, l.isp.value_or(QString())};
    }
    if (e.todayListModel) {
        const TodayListModel& t = *e.todayListModel;
        return {t.code, t.state, t.city, t.isp};
    }
    if (e.favoriteListModel) {
        const FavoriteListModel& f = *e.favoriteListModel;
        return {f.country, f.state, f.city, f.isp};
    }
    if (e.usedListModel) {
        const UsedListModel& u = *e.usedListModel;
        return {u.country, u.state, u.city, QString()};
    }
    return {QString(), QString(), e.city.value_or(QString()), QString()};
}

// A missing type counts as 0, so the exit is taken as not static and stays open to automatic
// replacement.
bool isStatic(const PortForwardModel& e) {
    const qint64 type = e.type.value_or(0);
    return type == 4 || type == 5;
}

// "Osaka" with "JP" gives "Osaka, JP"; a missing half is dropped together with the comma, and with
// both missing the text says so.
QString placeText(const QString& city, const QString& code) {
    if (city.isEmpty()) return code.isEmpty() ? QStringLiteral("place unknown") : code;
    return code.isEmpty() ? city : city + QStringLiteral(", ") + code;
}

// As many dead exits as are kept to be avoided.
constexpr qsizetype kMaxDead = 100;
// Lines asked for at each step of a search.
constexpr qint64 kLines = 100;

}  // namespace

// The replacements started at one check (or one "Replace"). It holds one
// count of its own until every one was started.
struct ExitHealer::Batch {
    int pending = 1;
    QStringList lines;  // one per port replaced
    QStringList ports;
    QString firstNew;
};

// The state of one replacement from start() to finish(). The callbacks hold it by shared_ptr, so
// it lives as long as a request of it is open. `deadIp` is the exit held at the start, which the
// bind is later checked against; `step` indexes `steps` and stays on the one that gave the line.
struct ExitHealer::Search {
    QString port, deadIp, lastFailure;
    Place place;
    std::shared_ptr<Batch> batch;
    struct Step {
        const char* name;
        LineFilters filters;
    };
    QList<Step> steps;
    int step = 0;
};

ExitHealer::ExitHealer(const WorkflowContext& context, Hooks hooks, QObject* parent)
    : QObject(parent), m_ctx(context), m_hooks(std::move(hooks)), m_options(context.options.heal) {
    if (!m_options.monotonicMs) {
        // The budgets and the age of dead exits are measured on the steady clock, so setting the
        // system time neither shortens nor stretches a limit. Options that bring their own clock
        // keep it.
        m_options.monotonicMs = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
    }
    PortBindings& ports = m_ctx.ports;
    // A port freed or bound by the user loses the note of its last
    // replacement.
    connect(&ports, &PortBindings::portFreed, this, &ExitHealer::forgetNote);
    connect(&ports, &PortBindings::portBound, this, &ExitHealer::forgetNote);
    connect(&ports, &PortBindings::portInactive, this, &ExitHealer::forgetNote);
    connect(&ports, &PortBindings::listReset, this, [this] {
        // keys() returns a list of its own, so forgetNote() may remove from m_notes during the
        // loop.
        for (const QString& port : m_notes.keys()) forgetNote(port);
    });
    // Whoever read the figures (this timer, the open port list), an exit
    // that turned unhealthy is looked at once the reading is in.
    connect(&ports, &PortBindings::figuresChanged, this, [this](int port) {
        if (m_ctx.ports.figures().of(port).value(QStringLiteral("health")).toString() != u"unhealthy") return;
        // Deferred to the event loop so that a reading which reports several ports can finish
        // first; one check then sees them together and gathers their replacements in one batch.
        QTimer::singleShot(0, this, [this] { check(); });
    });
    m_timer.setInterval(static_cast<int>(m_options.check.count()));
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (!signedIn() || m_ctx.ports.boundEntries().isEmpty()) return;
        // check() below works on the figures at hand. What the reading brings in later comes back
        // through figuresChanged above.
        m_ctx.ports.figures().read({});
        check();
    });
    // An interval of zero leaves the timer off; check() then runs only on changed figures or when
    // called directly.
    if (m_options.check.count() > 0) m_timer.start();
}

ExitHealer::~ExitHealer() = default;

bool ExitHealer::signedIn() const { return m_ctx.config.getIsLogin() && m_ctx.config.currentLoginModel().has_value(); }

qint64 ExitHealer::nowMs() const { return m_options.monotonicMs(); }

// Turns the healer's millisecond count into the budget's time type: 5000 becomes the point 5 s
// after that clock's epoch. Only differences between such points matter, so every time given to a
// budget has to come from nowMs().
static Budget::Clock::time_point budgetTime(qint64 ms) {
    return Budget::Clock::time_point(std::chrono::duration_cast<Budget::Clock::duration>(std::chrono::milliseconds(ms)));
}

// Made on first use with the limits of the options. The reference stays good when m_budgets grows,
// as the hash holds shared pointers and the budget itself does not move. Freeing a port leaves its
// budget here, so binding it again does not reset the limits.
runner::ReplacementBudget& ExitHealer::budget(const QString& port) {
    auto it = m_budgets.find(port);
    if (it == m_budgets.end()) {
        runner::HealLimits limits;
        limits.interval = m_options.interval;
        limits.window = m_options.window;
        limits.perWindow = m_options.perWindow;
        it = m_budgets.insert(port, std::make_shared<Budget>(limits));
    }
    return **it;
}

bool ExitHealer::autoReplaceFor(const QString& port) const { return m_ctx.config.getAutoReplaceFor(port); }

void ExitHealer::setAutoReplaceFor(const QString& port, bool on) {
    if (on == autoReplaceFor(port)) return;
    m_ctx.config.saveAutoReplaceFor(port, on);
    emit manualPortsChanged();
}

QStringList ExitHealer::manualPorts() const { return m_ctx.config.getAutoReplaceOffPorts(); }

void ExitHealer::say(const QString& line) {
    Logger::write(line);
    emit said(line);
}

// Drops the note only when it no longer fits: it stays while the port is active and still bound to
// the exit the note names. The signals connected in the constructor can therefore all call this
// without telling a healer's bind from a user's.
void ExitHealer::forgetNote(const QString& port) {
    const auto note = m_notes.constFind(port);
    if (note == m_notes.cend()) return;
    const auto entry = m_ctx.ports.entry(port);
    const QString ip = note->toMap().value(QStringLiteral("ip")).toString();
    if (entry && entry->isBound() && *entry->bindIP == ip && !m_ctx.ports.isInactive(port)) return;
    m_notes.remove(port);
    emit notesChanged();
}

// Sorts each bound port into one of three: left alone in silence, left with its reason logged
// once, or started. The order of the tests decides which reason is given, so a static exit is
// reported as static even when automatic replacement is off.
void ExitHealer::check() {
    if (!signedIn()) return;
    PortFigures& figures = m_ctx.ports.figures();
    auto batch = std::make_shared<Batch>();
    const auto now = budgetTime(nowMs());
    for (const PortForwardModel& e : m_ctx.ports.boundEntries()) {
        const QVariantMap f = figures.of(e.port.toInt());
        const QString exit = f.value(QStringLiteral("exit")).toString();
        // A reading of an exit the port no longer has tells nothing.
        if (f.value(QStringLiteral("health")).toString() != u"unhealthy" || (!exit.isEmpty() && exit != *e.bindIP)) {
            // Once the exit is no longer reported dead its mark goes, so the same exit dying a
            // second time is logged again.
            m_told.remove(e.port);
            continue;
        }
        if (m_running.contains(e.port) || m_ctx.ports.replayHolds(e.port)) continue;
        QString why;
        if (isStatic(e)) {
            why = QStringLiteral("static exits are not replaced automatically (they are paid for)");
        } else if (!m_ctx.config.getAutoReplace()) {
            why = QStringLiteral("automatic replacement is off");
        } else if (!m_ctx.config.getAutoReplaceFor(e.port)) {
            why = QStringLiteral("automatic replacement is off for this port");
        } else {
            Budget& b = budget(e.port);
            const Budget::Wait wait = b.wait(now);
            // These waits pass by themselves and are not logged here; finish() already told the
            // next try when the service had nothing to give.
            if (wait == Budget::Wait::Interval || wait == Budget::Wait::BackOff) continue;
            if (wait == Budget::Wait::Window) {
                const auto next = std::chrono::duration_cast<std::chrono::seconds>(b.nextTry(now) - now).count();
                why = QStringLiteral("%1 replacements within %2 s already; the next one in %3 s")
                          .arg(m_options.perWindow)
                          .arg(m_options.window.count() / 1000)
                          .arg(next);
            }
        }
        if (!why.isEmpty()) {
            // The mark holds the exit, not just the port, so a check every interval logs one line
            // per dead exit, while a new exit dying on the same port gets its own.
            if (m_told.value(e.port) != *e.bindIP) {
                m_told.insert(e.port, *e.bindIP);
                say(QStringLiteral("exit healer: port %1: exit %2 is dead; %3").arg(e.port, *e.bindIP, why));
            }
            continue;
        }
        start(e, batch);
    }
    // Gives back the batch's own count. With two ports started, pending went 1, 2, 3; this makes
    // it 2 and the two finish() calls bring it to 0, whichever order they end in.
    settle(*batch);
}

// Skips the health, static, switch and budget tests of check(), but not the accounting: finish()
// enters the result in the port's budget, so a replacement by hand also delays the next automatic
// one.
void ExitHealer::replaceNow(const QString& port) {
    const auto entry = m_ctx.ports.entry(port);
    if (!signedIn() || !entry || !entry->isBound() || m_running.contains(port)) return;
    auto batch = std::make_shared<Batch>();
    start(*entry, batch);
    settle(*batch);
}

// Needs a bound entry, as bindIP is read unchecked. Builds the search steps from narrow to wide,
// then asks for the balance.
void ExitHealer::start(const PortForwardModel& entry, std::shared_ptr<Batch> batch) {
    auto search = std::make_shared<Search>();
    search->port = entry.port;
    search->deadIp = *entry.bindIP;
    search->lastFailure =
        m_ctx.ports.figures().of(entry.port.toInt()).value(QStringLiteral("lastFailure")).toString();
    search->place = placeOf(entry);
    search->batch = batch;
    const Place& at = search->place;
    const QString searchedIsp = m_hooks.ispFilter ? m_hooks.ispFilter() : QString();
    // The ISP narrows the search only when the current filter names the dead line's ISP, in any
    // letter case; the line's own spelling is sent. A filter for another ISP is ignored.
    const QString isp =
        !at.isp.isEmpty() && searchedIsp.compare(at.isp, Qt::CaseInsensitive) == 0 ? at.isp : QString();
    if (!at.city.isEmpty()) {
        LineFilters city;
        city.country = at.code, city.state = at.state, city.city = at.city, city.isp = isp;
        search->steps.push_back({"same city", city});
    }
    LineFilters country;
    country.country = at.code, country.isp = isp;
    search->steps.push_back({"same country", country});
    // Marked and counted before the first request, so a check that comes in meanwhile skips the
    // port and the batch cannot settle without it.
    m_running.insert(entry.port);
    ++batch->pending;

    // Within the balance: no search while the account has no IPs left.
    QPointer<ExitHealer> self(this);
    m_ctx.repository().getIpsNumberRequest(
        false,
        [self, search](qint64 left) {
            if (!self) return;
            if (left <= 0) return self->finish(search, Ending::NoneGiven, QStringLiteral("no IPs left"));
            self->searchStep(search);
        },
        [self, search](int, const QString& message) {
            if (self) self->finish(search, Ending::Failed, message);
        });
}

// Tries the current step and calls itself for the next one when no listed line is usable. The
// sign-in is tested again each time because the user may sign out while a request is open.
void ExitHealer::searchStep(std::shared_ptr<Search> search) {
    if (!signedIn()) return finish(search, Ending::Stale, QStringLiteral("signed out"));
    if (search->step >= search->steps.size()) {
        return finish(search, Ending::NoneGiven, QStringLiteral("the service has no other exit of that place"));
    }
    QPointer<ExitHealer> self(this);
    m_ctx.repository().getLineListRequest(
        search->steps[search->step].filters, kLines, false, {},
        [self, search](int, const QString& message) {
            if (self) self->finish(search, Ending::Failed, message);
        },
        [self, search](Outcome<QList<LineModel>> outcome) {
            // A failed outcome only returns: the error callback above ends the search, and a
            // second finish() would take two counts from the batch.
            if (!self || outcome.failed()) return;
            const auto line = self->pick(outcome.value.value_or(QList<LineModel>{}), *search);
            if (line) return self->bindLine(search, *line);
            ++search->step;
            self->searchStep(search);
        });
}

// Gives the first line, in the service's order, that has an address and is neither the dead exit,
// nor held by a bound port, nor listed in m_dead. Nothing left means the caller widens the search.
std::optional<LineModel> ExitHealer::pick(const QList<LineModel>& lines, const Search& search) const {
    QSet<QString> avoid;
    avoid.insert(search.deadIp);
    for (const auto& e : m_ctx.ports.entries()) {
        if (e.isBound()) avoid.insert(*e.bindIP);
    }
    for (const auto& [ip, when] : m_dead) avoid.insert(ip);
    for (const LineModel& line : lines) {
        if (!line.ip.isEmpty() && !avoid.contains(line.ip)) return line;
    }
    return std::nullopt;
}

void ExitHealer::bindLine(std::shared_ptr<Search> search, const LineModel& line) {
    if (!signedIn()) return finish(search, Ending::Stale, QStringLiteral("signed out"));
    PortBinding binding = PortBinding::line(search->port, line, std::nullopt, std::nullopt);
    binding.type = 1;  // a line of the line list
    QPointer<ExitHealer> self(this);
    // Passing the dead exit makes the bind conditional: if the port was freed or rebound during
    // the search, the result is stale and the user's choice stands.
    m_ctx.ports.replace(binding, search->deadIp, [self, search, binding, line](BindResult result) {
        if (!self) return;
        if (result.stale) return self->finish(search, Ending::Stale, QStringLiteral("the port changed meanwhile"));
        // A failed bind ends the search without trying the next line; the back-off set in finish()
        // decides when the port is tried again.
        if (!result.bound()) {
            return self->finish(search, Ending::Failed,
                                result.message.isEmpty() ? QStringLiteral("the engine did not bind it") : result.message);
        }
        if (self->m_hooks.recorded) self->m_hooks.recorded(binding, line.code);
        const QString detail = line.ip + QStringLiteral(" (") + placeText(line.city, line.code) + QStringLiteral("), ") +
                               QString::fromLatin1(search->steps[search->step].name);
        QVariantMap note{{QStringLiteral("ip"), line.ip},
                         {QStringLiteral("time"), QDateTime::fromSecsSinceEpoch(self->m_ctx.options.now())
                                                      .toString(QStringLiteral("HH:mm"))},
                         {QStringLiteral("was"), search->deadIp},
                         {QStringLiteral("wasCity"), search->place.city}};
        self->m_notes.insert(search->port, note);
        emit self->notesChanged();
        // The batch is filled before finish(), because finish() may give back the last count and
        // settle() then reads these lists at once.
        search->batch->lines << search->port + QStringLiteral(": ") + search->deadIp + QStringLiteral(" → ") + line.ip;
        search->batch->ports << search->port;
        if (search->batch->firstNew.isEmpty()) search->batch->firstNew = line.ip;
        self->finish(search, Ending::Replaced, detail);
    });
}

// The one end of every search. Replaced and the two failures are entered in the port's budget;
// Stale is only logged, so it costs the port no wait.
void ExitHealer::finish(std::shared_ptr<Search> search, Ending ending, const QString& detail) {
    m_running.remove(search->port);
    const auto now = budgetTime(nowMs());
    Budget& b = budget(search->port);
    const QString head = QStringLiteral("exit healer: port %1: exit %2 (%3) is dead")
                             .arg(search->port, search->deadIp, placeText(search->place.city, search->place.code));
    switch (ending) {
        case Ending::Replaced:
            b.replaced(now);
            m_dead.push_back({search->deadIp, nowMs()});
            // Oldest first, so trimming from the front is enough: entries beyond the cap go, then
            // those as old as the window. With a window of an hour, an exit entered 3,600,000 ms
            // ago is dropped and may be picked again.
            while (!m_dead.isEmpty() && (m_dead.size() > kMaxDead ||
                                         nowMs() - m_dead.front().second >= qint64(m_options.window.count()))) {
                m_dead.pop_front();
            }
            say(head + QStringLiteral(" (%1); replaced by %2; %3 replacement(s) of the port within %4 s")
                                     .arg(search->lastFailure.isEmpty() ? QStringLiteral("failed") : search->lastFailure,
                                          detail)
                                     .arg(b.inWindow(now))
                                     .arg(m_options.window.count() / 1000));
            break;
        case Ending::NoneGiven:
        case Ending::Failed:
            b.noneGiven(now);
            say(head + QStringLiteral("; no exit to replace it (%1); the next try in %2 s")
                                     .arg(detail)
                                     .arg(std::chrono::duration_cast<std::chrono::seconds>(b.nextTry(now) - now).count()));
            break;
        case Ending::Stale:
            say(head + QStringLiteral("; not replaced: ") + detail);
            break;
    }
    settle(*search->batch);
}

// Takes one count off and reports only at zero, and only if something was replaced; a check that
// started nothing ends here silently. One port gets a message naming the new exit, several get
// their number and ports.
void ExitHealer::settle(Batch& batch) {
    if (--batch.pending > 0 || batch.lines.isEmpty()) return;
    const QString message =
        batch.ports.size() == 1
            ? m_ctx.tr(QStringLiteral("Port %1: its exit stopped answering and was replaced by %2"))
                  .arg(batch.ports.front(), batch.firstNew)
            : m_ctx.tr(QStringLiteral("%1 dead exits were replaced (ports %2)"))
                  .arg(batch.ports.size())
                  .arg(batch.ports.join(QStringLiteral(", ")));
    m_ctx.toast.showSuccess(message);
    emit batchReplaced(batch.lines, message);
    batch.lines.clear();
}

}  // namespace halden::app
