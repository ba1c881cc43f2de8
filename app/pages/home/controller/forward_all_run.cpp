/*
 * Binds a run of consecutive ports to proxy lines, one at a time, each bind starting from the
 * answer to the one before. A click first checks the number of IPs; the start then resets the
 * shown progress and sizes the run, and the preparation gathers enough lines or asks the user
 * whether to go on with fewer. `forwardNext` then walks the lines until the target is met, the
 * lines run out or the user cancels. The state of a run lives in `m_run`, but its success and
 * failure counters are those of the home controller, so they must be reset before the loop begins.
 */
#include "pages/home/controller/forward_all_run.h"

#include "pages/home/controller/home_controller.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace halden::app {

namespace {
using LineListArgs = HomePageController::LineListArgs;
constexpr int kPageSize = HomePageController::kPageSize;
}  // namespace

ForwardAllRun::ForwardAllRun(HomePageController& home) : QObject(&home), m_home(home) {}

ForwardAllRun::~ForwardAllRun() = default;

struct ForwardAllRun::Run {
    bool part = false;  // fewer IPs than ports: ends with the recharge dialog
    int firstPort = 0;
    int target = 0;
    // Moves on only after a successful bind, so failed lines leave no hole in the range.
    int port = 0;
    QList<LineModel> candidates;
    qsizetype next = 0;
    // Set once the extra page of lines has been requested, which limits a run to one such request.
    bool secondPass = false;
    bool cancelled = false;
    bool binding = false;  // a bind of this run is in flight
    bool bindErrorShown = false;
};

void ForwardAllRun::forwardAllPortClick() {
    m_home.repository().logOperateRequest(operate::ClickForwardAllPort);
    QPointer<ForwardAllRun> self(this);
    m_home.getIpsNumber(true, false, [self](Outcome<qint64> outcome) {
        // A failed count ends here, after the request layer's toast.
        if (!self || outcome.failed()) return;
        // An answer without a value counts as no IPs.
        if (outcome.value.value_or(0) < 1) {
            self->m_home.m_services.toast.showInfo(self->m_home.tr(QStringLiteral("Your IP number has been used up, please renew.")));
            return;
        }
        // After the current frame, so the menu has gone first.
        QTimer::singleShot(0, self, [self] {
            if (!self) return;
            // With an empty search the user is asked to confirm first; otherwise the run starts
            // directly.
            if (self->m_home.searchIsEmpty()) {
                emit self->m_home.openAllPortConfirmRequested();
            } else {
                self->startForwardAllPort();
            }
        });
    });
}

void ForwardAllRun::startForwardAllPort() {
    // One run at a time: its dialogs are modal, this only guards the calls.
    if (m_run) return;
    m_home.setExtractProgress(0.0);
    m_home.setExtractNowIp(QString());
    m_home.setExtractProcessing(QString());
    m_home.setExtractSuccessCount(0);
    m_home.setExtractFailedCount(0);
    // Stays on through the dialogs and requests. `finishForwardRun`, a failed line request in
    // `prepareForwardRun` and `declineForwardAllPort` turn it off again.
    m_home.setIsForwardingAllPort(true);
    // A missing or unreadable value counts as 0.
    const int beginPort = m_home.m_services.config.getBeginPort().toInt();
    const int endPort = m_home.m_services.config.getEndPort().toInt();
    // Both ends count: 10000 to 10009 makes 10 ports.
    const int portCount = endPort - beginPort + 1;
    // With 6 IPs for 10 ports, a partial run of 6 starts at the first port.
    if (m_home.ipsNumber() < portCount) {
        forwardPartPortRequest(m_home.ipsNumber(), beginPort);
    } else {
        forwardAllPortRequest(portCount, beginPort);
    }
}

void ForwardAllRun::forwardAllPortRequest(int count, int firstPort) { prepareForwardRun(false, count, firstPort); }

void ForwardAllRun::forwardPartPortRequest(int count, int firstPort) { prepareForwardRun(true, count, firstPort); }

void ForwardAllRun::prepareForwardRun(bool part, int count, int firstPort) {
    const qsizetype listed = m_home.lineRecords().size();
    QPointer<ForwardAllRun> self(this);
    // Tested before the count, so a list shorter than one page goes through the alert even when it
    // would cover the ports.
    if (listed < kPageSize) {
        showOpenAllPortIpInsufficientAlert([self, part, count, firstPort] {
            if (self) self->runForwardLoop(part, count, firstPort, {});
        });
        return;
    }
    if (listed >= count) {
        runForwardLoop(part, count, firstPort, {});
        return;
    }
    // Only the shortfall is requested: a count of 150 with 120 lines listed asks for 30.
    const int wanted = count - static_cast<int>(listed);
    m_home.getLineListRequest(LineListArgs{true, true, wanted, {}}, [self, part, count, firstPort,
                                                             wanted](Outcome<QList<LineModel>> outcome) {
        if (!self) return;
        if (outcome.failed()) {
            // The request layer showed why; no binding was tried.
            self->m_home.setIsForwardingAllPort(false);
            return;
        }
        const QList<LineModel> extra = outcome.value.value_or(QList<LineModel>{});
        // The lines that did arrive are kept in the handler, so going on uses them as well.
        if (extra.size() < wanted) {
            self->showOpenAllPortIpInsufficientAlert([self, part, count, firstPort, extra] {
                if (self) self->runForwardLoop(part, count, firstPort, extra);
            });
            return;
        }
        self->runForwardLoop(part, count, firstPort, extra);
    });
}

void ForwardAllRun::goForwardAllPort(int count, int firstPort, const QList<LineModel>& extraLines) {
    runForwardLoop(false, count, firstPort, extraLines);
}

void ForwardAllRun::goForwardPartPort(int count, int firstPort, const QList<LineModel>& extraLines) {
    runForwardLoop(true, count, firstPort, extraLines);
}

void ForwardAllRun::runForwardLoop(bool part, int count, int firstPort, const QList<LineModel>& extraLines) {
    if (m_run) return;
    auto run = std::make_shared<Run>();
    run->part = part;
    run->firstPort = firstPort;
    run->port = firstPort;
    // A list of its own, so later changes to the home controller's records do not shift `next`.
    run->candidates = m_home.lineRecords() + extraLines;
    // For 80 ports and 60 lines the target is 60. A target of zero or less becomes 0 and ends the
    // run before any bind, so the progress division never has a zero divisor.
    run->target = std::max(0, std::min(count, static_cast<int>(run->candidates.size())));
    // Must be set before `forwardNext`, which ignores a run that is not the current one.
    m_run = run;
    showExtractingAllPortAlert();
    forwardNext(run);
}

void ForwardAllRun::forwardNext(std::shared_ptr<Run> run) {
    if (run != m_run) return;
    // Cancelling takes effect here, between two binds.
    if (run->cancelled || m_home.extractSuccessCount() >= run->target) return finishForwardRun(run, false);
    QPointer<ForwardAllRun> self(this);
    if (run->next >= run->candidates.size()) {
        if (run->secondPass) return finishForwardRun(run, false);
        // Out of lines short of the target: one more page, same port and counters.
        run->secondPass = true;
        m_home.getLineListRequest(LineListArgs{true, false, kPageSize, {}}, [self, run](Outcome<QList<LineModel>> outcome) {
            if (!self) return;
            if (outcome.failed()) return self->finishForwardRun(run, false);
            // Replaces the used lines instead of appending to them, hence the index reset. An
            // empty page ends the run on the next call, as `secondPass` is already set.
            run->candidates = outcome.value.value_or(QList<LineModel>{});
            run->next = 0;
            self->forwardNext(run);
        });
        return;
    }
    // Advanced before the answer is known, so a line that fails is not taken from this list again.
    const LineModel line = run->candidates[run->next++];
    m_home.setExtractNowIp(line.ip);
    // Set before the call, so that `showsBindError` already counts an error raised during it as
    // part of this run.
    run->binding = true;
    m_home.setPortSession(QString::number(run->port), SetPortType::formProxyList, line, std::nullopt, false, std::nullopt,
                   [self, run](bool ok) {
                       if (!self) return;
                       run->binding = false;
                       if (!ok) {
                           // The next line is tried on the same port.
                           self->m_home.setExtractFailedCount(self->m_home.extractFailedCount() + 1);
                       } else {
                           const int successes = self->m_home.extractSuccessCount() + 1;
                           self->m_home.setExtractSuccessCount(successes);
                           self->m_home.setExtractProcessing(QString::number(successes) + u'/' +
                                                      QString::number(run->target));
                           self->m_home.setExtractProgress(static_cast<double>(successes) / run->target);
                           // With first port 10000 and target 5 the last port is 10004; success
                           // there ends the run as complete.
                           if (run->port >= run->firstPort + run->target - 1) {
                               return self->finishForwardRun(run, true);
                           }
                           ++run->port;
                       }
                       self->forwardNext(run);
                   });
}

void ForwardAllRun::finishForwardRun(const std::shared_ptr<Run>& run, bool reachedTarget) {
    if (run != m_run) return;
    // Cleared before the signals, so a second call for the same run does nothing and slots no
    // longer see a run under way.
    m_run.reset();
    emit m_home.extractingAllPortCloseRequested();
    if (run->part) {
        showOpenAllPortRechargeAlert();
    } else {
        showExtractAllPortSucceedAlert();
    }
    // The lines are loaded again only when the last port was bound, not after a cancelled or
    // exhausted run.
    if (reachedTarget) m_home.getLineListRequest(LineListArgs{}, {});
    m_home.setIsForwardingAllPort(false);
}

void ForwardAllRun::showOpenAllPortIpInsufficientAlert(std::function<void()> continueHandler) {
    // Holds one pending handler; `continueForwardAllPort` runs it and `declineForwardAllPort`
    // drops it.
    m_continue = std::move(continueHandler);
    m_home.repository().logOperateRequest(operate::InsufficientStockOfIp);
    emit m_home.openAllPortIpInsufficientRequested();
}

void ForwardAllRun::continueForwardAllPort() {
    // Emptied before the call, so a second answer to the same alert does nothing.
    auto handler = std::exchange(m_continue, {});
    if (handler) handler();
}

void ForwardAllRun::declineForwardAllPort() {
    m_continue = {};
    // Nothing was bound: the expiry check may run again.
    if (!m_run) m_home.setIsForwardingAllPort(false);
}

void ForwardAllRun::cancelForwardAllPort() {
    // Only marks the run: a bind in flight still finishes and is counted before `forwardNext` sees
    // the mark.
    if (m_run) m_run->cancelled = true;
}

void ForwardAllRun::showExtractingAllPortAlert() { emit m_home.extractingAllPortRequested(); }

void ForwardAllRun::showExtractAllPortSucceedAlert() {
    m_home.repository().logOperateRequest(operate::ForwardAllPortOk);
    emit m_home.extractAllPortSucceedRequested();
}

void ForwardAllRun::showOpenAllPortRechargeAlert() { emit m_home.openAllPortRechargeRequested(); }

bool ForwardAllRun::showsBindError() {
    // During a bind of the run only the first error is shown, so a series of failing lines gives
    // one message. Outside such a bind the answer is true.
    if (m_run && m_run->binding) {
        if (m_run->bindErrorShown) return false;
        m_run->bindErrorShown = true;
    }
    return true;
}

}  // namespace halden::app
