// The engine's start and the replay: a start through the host with the
// stored range, the wait for the engine's control API, then the stored
// bindings replayed; the ports the engine refused named once; a replay
// ended by sign-out says nothing.
#include "workflow_fixture.h"
#include "workflows/start_up_workflow.h"

#include <QTest>

using namespace halden::app;

// Drives the start-up workflow against a fake host and a fake engine, then checks what each was
// asked to do. A start goes to the host, and the stored bindings follow as binds on the engine;
// two tests call the replay directly, without a start. One simulation serves the whole class,
// while world, host and workflow are built anew before each test, so recorded requests do not
// carry over.
class StartUpWorkflowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<simtest::Sim> sim;
    std::unique_ptr<WorkflowWorld> w;
    std::unique_ptr<FakeHostChannel> host;
    std::unique_ptr<StartUpWorkflow> startUp;

    // Ports 30000-30002 bound in an earlier run to 10.0.0.1-3.
    void storeBindings() {
        w->freeRange(30000, 3);
        for (int i = 0; i < 3; ++i) {
            const QString ip = QStringLiteral("10.0.0.%1").arg(i + 1);
            w->storage.updatePortForwardList(1, QString::number(30000 + i), ip, "Austin", PortSources{workflowLine(ip)});
        }
        w->ports.reload();
    }
    int notRestoredMessages() const {
        int n = 0;
        for (const auto& t : w->s.f.toast.toasts()) n += t.startsWith("error: These ports could not be restored") ? 1 : 0;
        return n;
    }

private slots:
    void initTestCase() { sim = workflowSim(); }

    void init() {
        w = std::make_unique<WorkflowWorld>(*sim);
        host = std::make_unique<FakeHostChannel>(w->engine);
        startUp = std::make_unique<StartUpWorkflow>(w->ctx, host->plugin);
    }

    void aStartReplaysTheStoredBindings() {
        storeBindings();
        startUp->startProxy();
        QCOMPARE(w->loginPages, 0);
        QVERIFY(host->starts.isEmpty());  // nobody signed in: no start
        w->signIn();
        bool accepted = false;
        startUp->startProxy([&](bool ok) { accepted = ok; });
        QTRY_VERIFY(accepted);
        QCOMPARE(host->starts.size(), 1);
        QCOMPARE(host->starts[0].value("startPort"), QStringLiteral("30000"));
        QCOMPARE(host->starts[0].value("portNum"), QStringLiteral("3"));
        QVERIFY(startUp->isEngineStarted());
        QTRY_COMPARE(w->engine.relays.size(), 3);
        // The status request has to come before any bind.
        QCOMPARE(w->engine.targets.first(), QStringLiteral("/api/get_server_status"));
        QCOMPARE(notRestoredMessages(), 0);
        // One first start a run.
        startUp->startProxy();
        // A second start could arrive late, so the count is read again after a pause.
        QTest::qWait(100);
        QCOMPARE(host->starts.size(), 1);
    }

    void refusedPortsAreNamedOnce() {
        storeBindings();
        w->engine.refuse = {"10.0.0.2", "10.0.0.3"};
        bool done = false;
        startUp->setLastPortsSession([&] { done = true; });
        QTRY_VERIFY(done);
        // Comparing the whole toast list proves there is one message for both ports; 30000 is
        // accepted and not named.
        QCOMPARE(w->s.f.toast.toasts(), QStringList{"error: These ports could not be restored: 30001, 30002"});
        QCOMPARE(w->ports.boundEntries().size(), 1);
        // Index 1 is port 30001: a refused port is freed in storage too.
        QVERIFY(!w->storage.getPortForwardList()[1].isBound());
    }

    void aReplayEndedBySignOutSaysNothing() {
        storeBindings();
        w->engine.bindDelayMs = 300;
        w->engine.refuse = {"10.0.0.1"};
        bool done = false;
        startUp->setLastPortsSession([&] { done = true; });
        // Sign out while the first bind still waits for its delayed answer.
        QTRY_COMPARE(w->engine.binds.size(), 1);
        w->ports.signOut(true);
        QTRY_VERIFY(done);
        // 800 ms outlast the 300 ms delay, so a late refusal or a next bind would show.
        QTest::qWait(800);
        QCOMPARE(notRestoredMessages(), 0);
        QCOMPARE(w->engine.binds.size(), 1);
        QVERIFY(w->engine.relays.isEmpty());
        QVERIFY(w->ports.boundEntries().isEmpty());
        QVERIFY(w->engine.targets.contains("/api/freed_proxy_port"));
    }
};

QTEST_GUILESS_MAIN(StartUpWorkflowTest)
#include "tst_start_up_workflow.moc"
