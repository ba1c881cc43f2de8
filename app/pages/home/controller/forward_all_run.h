// The forward-all run: one fresh exit for every port of the stored range,
// in port order, one engine request at a time, with its dialogs. The home
// controller owns it and its forward-all operations come here; the run
// drives the controller's progress properties and dialog signals.
#pragma once

#include "model/line_model.h"

#include <QObject>

#include <functional>
#include <memory>

namespace halden::app {

class HomePageController;

class ForwardAllRun : public QObject {
    Q_OBJECT
public:
    explicit ForwardAllRun(HomePageController& home);
    ~ForwardAllRun() override;

    // The row menu's "Forward ALL Port": checks the remaining IPs, then asks
    // for confirmation (empty location search) or starts the run.
    void forwardAllPortClick();
    // Resets the run state and sizes the run from the range and the
    // remaining IPs (the confirmation dialog's "YES").
    void startForwardAllPort();
    // Prepare a run of `count` ports from `firstPort`: more lines are
    // fetched when the list holds too few; the first ends with the result
    // dialog, the second (fewer IPs than ports) with the recharge dialog.
    void forwardAllPortRequest(int count, int firstPort);
    void forwardPartPortRequest(int count, int firstPort);
    // The extraction loop over the listed lines and `extraLines`.
    void goForwardAllPort(int count, int firstPort, const QList<LineModel>& extraLines);
    void goForwardPartPort(int count, int firstPort, const QList<LineModel>& extraLines);
    // The insufficient-IP dialog; its "YES" runs `continueHandler`.
    void showOpenAllPortIpInsufficientAlert(std::function<void()> continueHandler);
    void continueForwardAllPort();
    void declineForwardAllPort();
    void cancelForwardAllPort();
    void showExtractingAllPortAlert();
    void showExtractAllPortSucceedAlert();
    void showOpenAllPortRechargeAlert();
    // Whether a failed binding's message is shown: always outside a run;
    // while a bind of the run is in flight, once per run.
    bool showsBindError();

private:
    struct Run;
    void prepareForwardRun(bool part, int count, int firstPort);
    void runForwardLoop(bool part, int count, int firstPort, const QList<LineModel>& extraLines);
    void forwardNext(std::shared_ptr<Run> run);
    void finishForwardRun(const std::shared_ptr<Run>& run, bool reachedTarget);

    HomePageController& m_home;
    // The loop while it runs, and the insufficient-IP dialog's "YES" while
    // that dialog is open.
    std::shared_ptr<Run> m_run;
    std::function<void()> m_continue;
};

}  // namespace halden::app
