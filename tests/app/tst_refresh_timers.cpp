// The refresh timers: periods from the configuration kept within a second
// and a day, and a tick that loads only while a user is signed in (and
// never opens the sign-in dialog).
#include "workflow_fixture.h"
#include "workflows/refresh_timers.h"

#include <QTest>

using namespace halden::app;

// Checks the period clamp as a plain calculation and the line list timer against a simulated
// service. One Sim is shared by the test functions, while the tick test builds its own
// WorkflowWorld on it. That test counts the requests that reach the service, first signed out and
// then signed in, on timers started once.
class RefreshTimersTest : public QObject {
    Q_OBJECT

    std::unique_ptr<simtest::Sim> sim;

private slots:
    void initTestCase() { sim = workflowSim(); }

    void periodsStayBetweenASecondAndADay_data() {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<qint64>("ms");
        QTest::newRow("negative") << qint64(-5) << qint64(1000);
        QTest::newRow("zero") << qint64(0) << qint64(1000);
        QTest::newRow("a minute") << qint64(60) << qint64(60000);
        QTest::newRow("a year") << qint64(31536000) << qint64(86400000);
    }
    void periodsStayBetweenASecondAndADay() {
        QFETCH(qint64, seconds);
        QFETCH(qint64, ms);
        QCOMPARE(qint64(RefreshTimers::refreshPeriod(seconds).count()), ms);
    }

    void ticksLoadOnlyWhileSignedIn() {
        WorkflowWorld w(*sim);
        ListsWorkflow lists(w.ctx, w.search, [] { return false; });
        RefreshTimers timers(w.s.f.config, lists);
        ConfigModel config;
        config.flush_country = 1;
        timers.start(config);
        QVERIFY(timers.lineListTimer() && timers.lineListTimer()->isActive());
        QVERIFY(!timers.todayListTimer());
        w.s.f.config.saveIsLogin(false);
        // The wait outlasts a one-second period, so a tick falls due while signed out; without it
        // the zero counts below would prove nothing.
        QTest::qWait(1300);
        QCOMPARE(w.count("/api/get_line_list"), 0u);
        QCOMPARE(w.loginPages, 0);
        w.signIn();
        // start() is not called again after signing in.
        QTRY_VERIFY_WITH_TIMEOUT(w.count("/api/get_line_list") >= 1, 3000);
        QVERIFY(w.s.f.toast.toasts().isEmpty());
    }
};

QTEST_GUILESS_MAIN(RefreshTimersTest)
#include "tst_refresh_timers.moc"
