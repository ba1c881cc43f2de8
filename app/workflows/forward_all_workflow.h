// The forward-all run: one fresh exit for every port of the stored range,
// in port order, one bind at a time, with its dialogs and its progress. It
// owns the run's state; the home controller shows its properties and
// passes its dialog requests on.
#pragma once

#include "model/line_model.h"
#include "workflows/binding_workflow.h"
#include "workflows/lists_workflow.h"
#include "workflows/workflow_context.h"

#include <QObject>

#include <functional>
#include <memory>

namespace halden::app {

class ForwardAllWorkflow : public QObject {
    Q_OBJECT
public:
    ForwardAllWorkflow(const WorkflowContext& context, ListsWorkflow& lists, BindingWorkflow& binding,
                       std::function<bool()> searchIsEmpty, QObject* parent = nullptr);
    ~ForwardAllWorkflow() override;

    // The row menu's "Forward ALL Port": checks the remaining IPs, then asks
    // for confirmation (empty location search) or starts the run.
    void forwardAllPortClick();
    // Resets the run state and sizes the run from the range and the
    // remaining IPs (the confirmation dialog's "YES").
    void startForwardAllPort();
    // Prepare a run of `count` ports from `firstPort`: more lines are
    // fetched when the list holds too few; the first ends with the result
    // dialog, the second (fewer IPs than ports) with the recharge dialog.
    void forwardAllPortRequest(int count, int firstPort) { prepareRun(false, count, firstPort); }
    void forwardPartPortRequest(int count, int firstPort) { prepareRun(true, count, firstPort); }
    // The extraction loop over the listed lines and `extraLines`.
    void goForwardAllPort(int count, int firstPort, const QList<LineModel>& extra) { runLoop(false, count, firstPort, extra); }
    void goForwardPartPort(int count, int firstPort, const QList<LineModel>& extra) { runLoop(true, count, firstPort, extra); }
    // The insufficient-IP dialog; its "YES" runs `continueHandler`.
    void showOpenAllPortIpInsufficientAlert(std::function<void()> continueHandler);
    void continueForwardAllPort();
    // Closed without "YES": the run ends there.
    void declineForwardAllPort();
    // The run stops after the bind in flight, keeps what it bound and ends
    // with its end dialog.
    void cancelForwardAllPort();
    void showExtractingAllPortAlert() { emit extractingAllPortRequested(); }
    void showExtractAllPortSucceedAlert();
    void showOpenAllPortRechargeAlert() { emit openAllPortRechargeRequested(); }

    bool isForwardingAllPort() const { return m_isForwardingAllPort; }
    double extractProgress() const { return m_extractProgress; }
    QString extractNowIp() const { return m_extractNowIp; }
    QString extractProcessing() const { return m_extractProcessing; }
    int extractSuccessCount() const { return m_extractSuccessCount; }
    int extractFailedCount() const { return m_extractFailedCount; }
    void setIsForwardingAllPort(bool v);
    void setExtractProgress(double v);
    void setExtractNowIp(const QString& v);
    void setExtractProcessing(const QString& v);
    void setExtractSuccessCount(int v);
    void setExtractFailedCount(int v);

signals:
    void isForwardingAllPortChanged();
    void extractProgressChanged();
    void extractNowIpChanged();
    void extractProcessingChanged();
    void extractSuccessCountChanged();
    void extractFailedCountChanged();
    void openAllPortConfirmRequested();
    void openAllPortIpInsufficientRequested();
    void extractingAllPortRequested();
    void extractingAllPortCloseRequested();
    void extractAllPortSucceedRequested();
    void openAllPortRechargeRequested();

private:
    struct Run;
    void prepareRun(bool part, int count, int firstPort);
    void runLoop(bool part, int count, int firstPort, const QList<LineModel>& extraLines);
    void forwardNext(std::shared_ptr<Run> run);
    void finishRun(const std::shared_ptr<Run>& run, bool reachedTarget);

    const WorkflowContext& m_ctx;
    ListsWorkflow& m_lists;
    BindingWorkflow& m_binding;
    std::function<bool()> m_searchIsEmpty;
    // The loop while it runs, and the insufficient-IP dialog's "YES" while
    // that dialog is open.
    std::shared_ptr<Run> m_run;
    std::function<void()> m_continue;

    bool m_isForwardingAllPort = false;
    double m_extractProgress = 0.0;
    QString m_extractNowIp;
    QString m_extractProcessing;
    int m_extractSuccessCount = 0;
    int m_extractFailedCount = 0;
};

}  // namespace halden::app
