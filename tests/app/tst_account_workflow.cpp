// The account: a sign-in stores and publishes the user, loads the user's
// data and starts the engine once; a sign-out forgets the password and
// frees every port, in the engine too, quietly even during a replay.
#include "workflow_fixture.h"
#include "workflows/account_workflow.h"

#include <QSignalSpy>
#include <QTest>

using namespace halden::app;

class AccountWorkflowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<simtest::Sim> sim;
    std::unique_ptr<WorkflowWorld> w;
    std::unique_ptr<FakeHostChannel> host;
    std::unique_ptr<StartUpWorkflow> startUp;
    std::unique_ptr<ListsWorkflow> lists;
    std::unique_ptr<AccountWorkflow> account;
    int longTermLoads = 0;
    int proxyTurnedOff = 0;

    void signInThroughTheFields() {
        account->setAccountText(kWorkflowUser);
        account->setPasswordText(kWorkflowPassword);
        bool signedIn = false;
        account->login([&] { signedIn = true; });
        QTRY_VERIFY(signedIn);
    }

private slots:
    void initTestCase() { sim = workflowSim(); }

    void init() {
        w = std::make_unique<WorkflowWorld>(*sim);
        host = std::make_unique<FakeHostChannel>(w->engine);
        startUp = std::make_unique<StartUpWorkflow>(w->ctx, host->plugin);
        lists = std::make_unique<ListsWorkflow>(w->ctx, w->search, [] { return false; });
        longTermLoads = proxyTurnedOff = 0;
        account = std::make_unique<AccountWorkflow>(
            w->ctx, *startUp, *lists,
            AccountWorkflow::Hooks{[this] { ++longTermLoads; }, [this] { ++proxyTurnedOff; }});
        w->freeRange(30000, 3);
    }

    void aSignInLoadsTheUserAndStartsTheEngineOnce() {
        QSignalSpy isLogin(account.get(), &AccountWorkflow::isLoginChanged);
        signInThroughTheFields();
        QVERIFY(account->isLogin());
        QCOMPARE(isLogin.count(), 1);
        QCOMPARE(account->loginModel().info->username, kWorkflowUser);
        QVERIFY(w->s.f.config.getIsLogin());
        QTRY_COMPARE(host->starts.size(), 1);
        for (const char* path : {"/api/get_line_list", "/api/get_tl", "/api/collect_list", "/v1/get_ip"}) {
            QTRY_VERIFY2(w->count(path) >= 1, path);
        }
        QCOMPARE(longTermLoads, 1);
        // The same sign-in again: the engine keeps its start.
        signInThroughTheFields();
        QTest::qWait(200);
        QCOMPARE(host->starts.size(), 1);
    }

    // Signed out while the start-up replay is half-way: no "could not be
    // restored", nothing bound in the engine or the list, the password gone.
    void aSignOutDuringTheReplay() {
        for (int i = 0; i < 3; ++i) {
            const QString ip = QStringLiteral("10.0.0.%1").arg(i + 1);
            w->storage.updatePortForwardList(1, QString::number(30000 + i), ip, "Austin", PortSources{workflowLine(ip)});
            // Bound here just now: the service's today list does not expire them.
            w->storage.saveBindTime(QString::number(30000 + i), ip, QDateTime::currentSecsSinceEpoch());
        }
        w->ports.reload();
        w->engine.bindDelayMs = 300;
        signInThroughTheFields();
        QTRY_COMPARE_WITH_TIMEOUT(w->engine.binds.size(), 2, 5000);
        account->setIsPasswordHidden(false);
        account->logout();
        QVERIFY(!account->isLogin());
        QCOMPARE(account->passwordText(), QString());
        QVERIFY(account->isPasswordHidden());
        QCOMPARE(proxyTurnedOff, 1);
        QCOMPARE(lists->ipsNumber(), 0);
        QVERIFY(w->ports.boundEntries().isEmpty());
        QTRY_VERIFY(w->engine.targets.contains("/api/freed_proxy_port"));
        QTest::qWait(800);
        QVERIFY(w->engine.relays.isEmpty());
        QCOMPARE(w->engine.binds.size(), 2);
        for (const auto& t : w->s.f.toast.toasts()) QVERIFY2(!t.contains("could not be restored"), qPrintable(t));
    }
};

QTEST_GUILESS_MAIN(AccountWorkflowTest)
#include "tst_account_workflow.moc"
