/*
 * Binds one fresh line to each port of a range, strictly one after another. A click checks the
 * remaining IPs, startForwardAllPort() sizes the run, prepareRun() gathers enough lines or asks
 * the user, and runLoop() creates the Run that forwardNext() works through, called again from each
 * bind's callback until finishRun(). m_run marks the live run, and callbacks carrying another one
 * are ignored. The success and failure counters belong to the workflow rather than the Run and
 * must be zero when the loop starts, which startForwardAllPort() sees to.
 */
#include "workflows/forward_all_workflow.h"

#include "common/macro.h"
#include "http/request_repository.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace halden::app {

namespace {
using LineListArgs = ListsWorkflow::LineListArgs;
constexpr int kPageSize = ListsWorkflow::kPageSize;

// Stores the value and emits the signal only on a real change, so setting the same value again
// does not notify the bound views.
template <class T, class Signal>
void assign(ForwardAllWorkflow* self, T& field, const T& value, Signal signal) {
    if (field == value) return;
    field = value;
    emit(self->*signal)();
}
}  // namespace

// The loop's state, shared by the callbacks of its requests. `port` moves on only after a
// successful bind while `next` moves with every line tried, so a bad line costs a candidate and
// not a port.
struct ForwardAllWorkflow::Run {
    bool part = false;  // fewer IPs than ports: ends with the recharge dialog
    int firstPort = 0;
    int target = 0;
    int port = 0;
    QList<LineModel> candidates;
    qsizetype next = 0;
    bool secondPass = false;
    bool cancelled = false;
    bool bindErrorShown = false;  // a transport failure is told once a run
};

ForwardAllWorkflow::ForwardAllWorkflow(const WorkflowContext& context, ListsWorkflow& lists, BindingWorkflow& binding,
                                       std::function<bool()> searchIsEmpty, QObject* parent)
    : QObject(parent), m_ctx(context), m_lists(lists), m_binding(binding), m_searchIsEmpty(std::move(searchIsEmpty)) {}

ForwardAllWorkflow::~ForwardAllWorkflow() = default;

void ForwardAllWorkflow::setIsForwardingAllPort(bool v) {
    assign(this, m_isForwardingAllPort, v, &ForwardAllWorkflow::isForwardingAllPortChanged);
}
void ForwardAllWorkflow::setExtractProgress(double v) {
    assign(this, m_extractProgress, v, &ForwardAllWorkflow::extractProgressChanged);
}
void ForwardAllWorkflow::setExtractNowIp(const QString& v) {
    assign(this, m_extractNowIp, v, &ForwardAllWorkflow::extractNowIpChanged);
}
void ForwardAllWorkflow::setExtractProcessing(const QString& v) {
    assign(this, m_extractProcessing, v, &ForwardAllWorkflow::extractProcessingChanged);
}
void ForwardAllWorkflow::setExtractSuccessCount(int v) {
    assign(this, m_extractSuccessCount, v, &ForwardAllWorkflow::extractSuccessCountChanged);
}
void ForwardAllWorkflow::setExtractFailedCount(int v) {
    assign(this, m_extractFailedCount, v, &ForwardAllWorkflow::extractFailedCountChanged);
}

void ForwardAllWorkflow::forwardAllPortClick() {
    m_ctx.repository().logOperateRequest(operate::ClickForwardAllPort);
    QPointer<ForwardAllWorkflow> self(this);
    m_lists.getIpsNumber(true, false, [self](Outcome<qint64> outcome) {
        // A failed count ends here, after the request layer's toast.
        if (!self || outcome.failed()) return;
        if (outcome.value.value_or(0) < 1) {
            self->m_ctx.toast.showInfo(self->m_ctx.tr(QStringLiteral("Your IP number has been used up, please renew.")));
            return;
        }
        // After the current frame, so the menu has gone first.
        QTimer::singleShot(0, self, [self] {
            if (!self) return;
            if (self->m_searchIsEmpty()) {
                emit self->openAllPortConfirmRequested();
            } else {
                self->startForwardAllPort();
            }
        });
    });
}

void ForwardAllWorkflow::startForwardAllPort() {
    // One run at a time: its dialogs are modal, this only guards the calls.
    if (m_run) return;
    setExtractProgress(0.0);
    setExtractNowIp(QString());
    setExtractProcessing(QString());
    setExtractSuccessCount(0);
    setExtractFailedCount(0);
    setIsForwardingAllPort(true);
    // A missing or unreadable value counts as 0.
    const int beginPort = m_ctx.config.getBeginPort().toInt();
    const int endPort = m_ctx.config.getEndPort().toInt();
    // Both ends count: 30000 to 30009 is 10 ports. With 6 IPs left the run covers 30000 to 30005
    // and ends as a part run; with exactly 10 it is a full one.
    const int portCount = endPort - beginPort + 1;
    const int ips = m_lists.ipsNumber();
    if (ips < portCount) {
        forwardPartPortRequest(ips, beginPort);
    } else {
        forwardAllPortRequest(portCount, beginPort);
    }
}

// Decides where the lines come from before any port is touched. isForwardingAllPort is already on
// here, so each way out has to start the loop or end in a place that turns it off, as the failed
// request below and declineForwardAllPort() do.
void ForwardAllWorkflow::prepareRun(bool part, int count, int firstPort) {
    const qsizetype listed = m_lists.lineList()->count();
    QPointer<ForwardAllWorkflow> self(this);
    // A list shorter than one page goes to the dialog first, whatever `count` is; "YES" then runs
    // with the listed lines alone.
    if (listed < kPageSize) {
        showOpenAllPortIpInsufficientAlert([self, part, count, firstPort] {
            if (self) self->runLoop(part, count, firstPort, {});
        });
        return;
    }
    if (listed >= count) {
        runLoop(part, count, firstPort, {});
        return;
    }
    // Only the shortfall is fetched: 250 ports with 200 lines listed ask for 50. If fewer come
    // back, the user is asked and the run goes on with what there is.
    const int wanted = count - static_cast<int>(listed);
    m_lists.getLineListRequest(LineListArgs{true, true, wanted, {}}, [self, part, count, firstPort,
                                                                     wanted](Outcome<QList<LineModel>> outcome) {
        if (!self) return;
        if (outcome.failed()) {
            // The request layer showed why; no binding was tried.
            self->setIsForwardingAllPort(false);
            return;
        }
        const QList<LineModel> extra = outcome.value.value_or(QList<LineModel>{});
        if (extra.size() < wanted) {
            self->showOpenAllPortIpInsufficientAlert([self, part, count, firstPort, extra] {
                if (self) self->runLoop(part, count, firstPort, extra);
            });
            return;
        }
        self->runLoop(part, count, firstPort, extra);
    });
}

void ForwardAllWorkflow::runLoop(bool part, int count, int firstPort, const QList<LineModel>& extraLines) {
    if (m_run) return;
    auto run = std::make_shared<Run>();
    run->part = part;
    run->firstPort = firstPort;
    run->port = firstPort;
    // The lines are joined into a list of the run's own, so a reload of the line list during the
    // run does not shift what `next` points at.
    run->candidates = m_lists.lineList()->records() + extraLines;
    // Never more ports than lines: 10 ports with 8 candidates give a target of 8. A target of 0
    // ends in forwardNext() before any bind, which also keeps the progress division away from
    // zero.
    run->target = std::max(0, std::min(count, static_cast<int>(run->candidates.size())));
    // Set before the dialog is requested, so that a cancel from it finds the run, and before
    // forwardNext(), which ignores a run that is not m_run.
    m_run = run;
    showExtractingAllPortAlert();
    forwardNext(run);
}

// One step of the loop: end, fetch or bind. The cancel flag is read here, between binds, so a bind
// in flight is completed and counted first.
void ForwardAllWorkflow::forwardNext(std::shared_ptr<Run> run) {
    if (run != m_run) return;
    if (run->cancelled || m_extractSuccessCount >= run->target) return finishRun(run, false);
    QPointer<ForwardAllWorkflow> self(this);
    if (run->next >= run->candidates.size()) {
        // The extra page is fetched once. When it is used up as well, or came back empty, the run
        // ends short of its target.
        if (run->secondPass) return finishRun(run, false);
        // Out of lines short of the target: one more page, same port and counters.
        run->secondPass = true;
        m_lists.getLineListRequest(LineListArgs{true, false, kPageSize, {}}, [self, run](Outcome<QList<LineModel>> outcome) {
            if (!self) return;
            if (outcome.failed()) return self->finishRun(run, false);
            run->candidates = outcome.value.value_or(QList<LineModel>{});
            run->next = 0;
            self->forwardNext(run);
        });
        return;
    }
    // Copied and consumed before the bind, so whatever the result, no line is tried twice from the
    // same list.
    const LineModel line = run->candidates[run->next++];
    setExtractNowIp(line.ip);
    m_binding.bind(QString::number(run->port), SetPortType::formProxyList, line, std::nullopt, std::nullopt, false, true,
                   [self, run](BindResult result) {
                       if (!self) return;
                       if (result.outcome == BindOutcome::Unreachable && !run->bindErrorShown) {
                           run->bindErrorShown = true;
                           self->m_ctx.toast.showError(result.message);
                       }
                       if (!result.bound()) {
                           // The next line is tried on the same port.
                           self->setExtractFailedCount(self->m_extractFailedCount + 1);
                       } else {
                           const int successes = self->m_extractSuccessCount + 1;
                           self->setExtractSuccessCount(successes);
                           self->setExtractProcessing(QString::number(successes) + u'/' + QString::number(run->target));
                           self->setExtractProgress(static_cast<double>(successes) / run->target);
                           // With first port 30000 and target 5 the last port is 30004. Port and
                           // success count rise together, so this is also the point where the
                           // target is met; ending here marks the run as complete.
                           if (run->port >= run->firstPort + run->target - 1) return self->finishRun(run, true);
                           ++run->port;
                       }
                       self->forwardNext(run);
                   });
}

// Ends the run once; a late second call finds m_run changed and returns. `run` must be the
// caller's own pointer and not m_run itself, because m_run is reset before run->part is read.
void ForwardAllWorkflow::finishRun(const std::shared_ptr<Run>& run, bool reachedTarget) {
    if (run != m_run) return;
    m_run.reset();
    emit extractingAllPortCloseRequested();
    if (run->part) {
        showOpenAllPortRechargeAlert();
    } else {
        showExtractAllPortSucceedAlert();
    }
    // The line list is reloaded only after a complete run; a cancelled or short one leaves it as
    // it is.
    if (reachedTarget) m_lists.getLineListRequest(LineListArgs{}, {});
    setIsForwardingAllPort(false);
}

void ForwardAllWorkflow::showOpenAllPortIpInsufficientAlert(std::function<void()> continueHandler) {
    // Kept before the dialog is requested, so an answer given straight from the signal finds its
    // handler. A new request replaces one still waiting.
    m_continue = std::move(continueHandler);
    m_ctx.repository().logOperateRequest(operate::InsufficientStockOfIp);
    emit openAllPortIpInsufficientRequested();
}

void ForwardAllWorkflow::continueForwardAllPort() {
    // Emptied before the call, so a second "YES" does nothing and the handler itself may open the
    // dialog again without its new handler being wiped.
    auto handler = std::exchange(m_continue, {});
    if (handler) handler();
}

void ForwardAllWorkflow::declineForwardAllPort() {
    m_continue = {};
    // Nothing was bound: the expiry check may run again.
    if (!m_run) setIsForwardingAllPort(false);
}

void ForwardAllWorkflow::cancelForwardAllPort() {
    if (m_run) m_run->cancelled = true;
}

void ForwardAllWorkflow::showExtractAllPortSucceedAlert() {
    m_ctx.repository().logOperateRequest(operate::ForwardAllPortOk);
    emit extractAllPortSucceedRequested();
}

}  // namespace halden::app
