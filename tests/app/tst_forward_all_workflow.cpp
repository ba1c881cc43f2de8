// The forward-all run against the port bindings: ports in order, a refused
// exit retried on the same port, the counters and the end dialog; a run
// without an engine tells the transport's failure once; a cancelled run
// keeps what it bound.
#include "workflow_fixture.h"
#include "workflows/binding_workflow.h"
#include "workflows/forward_all_workflow.h"
#include "workflows/lists_workflow.h"

#include <QSignalSpy>
#include <QTest>

using namespace halden::app;

class ForwardAllWorkflowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<simtest::Sim> sim;
    std::unique_ptr<WorkflowWorld> w;
    std::unique_ptr<ListsWorkflow> lists;
    std::unique_ptr<BindingWorkflow> binding;
    std::unique_ptr<ForwardAllWorkflow> run;

    // Lines a, b, c, d listed; 3 ports, 3 IPs left.
    void listLines(const QStringList& ips) {
        QList<LineModel> lines;
        for (const auto& ip : ips) lines << workflowLine(ip);
        lists->lineList()->reset(lines);
        lists->setIpsNumber(static_cast<int>(ips.size()));
    }
    // Starts the run; the short list asks first and is answered "YES".
    void startAndContinue() {
        QSignalSpy insufficient(run.get(), &ForwardAllWorkflow::openAllPortIpInsufficientRequested);
        run->startForwardAllPort();
        QCOMPARE(insufficient.count(), 1);
        QVERIFY(run->isForwardingAllPort());
        run->continueForwardAllPort();
    }

private slots:
    void initTestCase() { sim = workflowSim(); }

    void init() {
        w = std::make_unique<WorkflowWorld>(*sim);
        lists = std::make_unique<ListsWorkflow>(w->ctx, w->search, [this] { return run && run->isForwardingAllPort(); });
        binding = std::make_unique<BindingWorkflow>(w->ctx, *lists, BindingWorkflow::Hooks{{}, [] { return QString(); }});
        run = std::make_unique<ForwardAllWorkflow>(w->ctx, *lists, *binding, [] { return true; });
        w->signIn();
        w->freeRange(30000, 3);
    }

    void portsInOrderARefusedExitRetriedOnTheSamePort() {
        listLines({"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"});
        w->engine.refuse.insert("10.0.0.2");
        QSignalSpy done(run.get(), &ForwardAllWorkflow::extractAllPortSucceedRequested);
        QSignalSpy closed(run.get(), &ForwardAllWorkflow::extractingAllPortCloseRequested);
        startAndContinue();
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);
        QCOMPARE(closed.count(), 1);
        QCOMPARE(w->engine.binds, QStringList({"30000=10.0.0.1", "30001=10.0.0.2", "30001=10.0.0.3", "30002=10.0.0.4"}));
        QCOMPARE(run->extractSuccessCount(), 3);
        QCOMPARE(run->extractFailedCount(), 1);
        QCOMPARE(run->extractProcessing(), QStringLiteral("3/3"));
        QCOMPARE(run->extractProgress(), 1.0);
        QVERIFY(!run->isForwardingAllPort());
        QStringList shown;
        for (const auto& e : w->ports.entries()) shown << e.bindIP.value_or(QString());
        QCOMPARE(shown, QStringList({"10.0.0.1", "10.0.0.3", "10.0.0.4"}));
    }

    // The engine does not answer: every bind fails, the run says so once
    // and ends with its end dialog.
    void noEngineIsToldOnceARun() {
        listLines({"10.0.0.1", "10.0.0.2", "10.0.0.3"});
        w->s.engine.engineStarted(9);
        w->fault({{"path", "/api/get_line_list"}, {"body", simtest::Json{{"code", 0}, {"msg", ""}, {"data", simtest::Json::array()}}.dump()}, {"times", 1}});
        w->s.f.toast.clearHistory();
        QSignalSpy done(run.get(), &ForwardAllWorkflow::extractAllPortSucceedRequested);
        startAndContinue();
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);
        QCOMPARE(run->extractFailedCount(), 3);
        int errors = 0;
        for (const auto& t : w->s.f.toast.toasts()) errors += t.startsWith("error: ") ? 1 : 0;
        QCOMPARE(errors, 1);
        QVERIFY(w->ports.boundEntries().isEmpty());
    }

    void aCancelledRunKeepsWhatItBound() {
        listLines({"10.0.0.1", "10.0.0.2", "10.0.0.3"});
        w->engine.bindDelayMs = 300;
        QSignalSpy done(run.get(), &ForwardAllWorkflow::extractAllPortSucceedRequested);
        startAndContinue();
        QTRY_COMPARE(w->engine.binds.size(), 1);
        run->cancelForwardAllPort();
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 5000);
        QTest::qWait(400);
        QCOMPARE(w->engine.binds, QStringList{"30000=10.0.0.1"});
        QCOMPARE(w->ports.boundEntries().size(), 1);
        QVERIFY(!run->isForwardingAllPort());
    }
};

QTEST_GUILESS_MAIN(ForwardAllWorkflowTest)
#include "tst_forward_all_workflow.moc"
