// Binding from the rows of the ISP pages: the row menu's entries, the one
// bind path (what the store, the list, today's list and the service get),
// a transport failure told or left to the caller, freeing and copying.
#include "workflow_fixture.h"
#include "workflows/binding_workflow.h"
#include "workflows/lists_workflow.h"

#include <QSignalSpy>
#include <QTest>

using namespace halden::app;

// Runs a BindingWorkflow and a ListsWorkflow on one shared WorkflowWorld, which holds the port
// table, the storage, the toasts and an engine that records its relays and requests. Each test
// gets a new world with ports 30000 to 30002 free. It then drives the workflow through bindNow or
// the row menu and compares what the App stored with what the engine and the service received.
// Effects that arrive after the bind callback are polled, and those due by then are checked at
// once.
class BindingWorkflowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<simtest::Sim> sim;
    // The two workflows below are built from this world, and binding also from lists. Members are
    // destroyed in reverse order of declaration, so keep this order.
    std::unique_ptr<WorkflowWorld> w;
    std::unique_ptr<ListsWorkflow> lists;
    std::unique_ptr<BindingWorkflow> binding;
    int popupsClosed = 0;

    // Turns the callback of bind into a return value by running the event loop until it fires. The
    // result is empty if nothing came within ten seconds, which differs from a BindResult that is
    // not bound.
    std::optional<BindResult> bindNow(const QString& port, SetPortType type, const LineModel& line,
                                      bool quietTransport = false) {
        std::optional<BindResult> got;
        binding->bind(port, type, line, std::nullopt, std::nullopt, true, quietTransport,
                      [&](BindResult r) { got = r; });
        QTest::qWaitFor([&] { return got.has_value(); }, 10000);
        return got;
    }

private slots:
    void initTestCase() { sim = workflowSim(); }

    // The simulator is shared by all tests, but the world and workflows are replaced here so bound
    // ports, toasts and today's list do not carry over. The second hook supplies the address that
    // the copied text starts with.
    void init() {
        w = std::make_unique<WorkflowWorld>(*sim);
        lists = std::make_unique<ListsWorkflow>(w->ctx, w->search, [] { return false; });
        popupsClosed = 0;
        binding = std::make_unique<BindingWorkflow>(
            w->ctx, *lists, BindingWorkflow::Hooks{[this] { ++popupsClosed; }, [] { return QStringLiteral("10.9.8.7"); }});
        w->signIn();
        w->freeRange(30000, 3);
    }

    void rowMenuEntries_data() {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QStringList>("actions");
        QTest::newRow("line") << "line" << QStringList{"forward", "forwardAll"};
        QTest::newRow("today") << "today" << QStringList{"forward", "favorite"};
        QTest::newRow("favourite online") << "favorite 1" << QStringList{"forward", "unfavorite"};
        QTest::newRow("favourite offline") << "favorite 0" << QStringList{"unfavorite"};
    }
    // Fills just one of the three optionals, and that choice decides the entries. For "favorite 0"
    // the last character gives online "0", so forward is missing and only unfavorite remains.
    void rowMenuEntries() {
        QFETCH(QString, row);
        QFETCH(QStringList, actions);
        std::optional<LineModel> line;
        std::optional<TodayListModel> today;
        std::optional<FavoriteListModel> favorite;
        if (row == "line") line = workflowLine("10.0.0.1");
        if (row == "today") today = TodayListModel{};
        if (row.startsWith("favorite")) {
            favorite = FavoriteListModel{};
            favorite->online = row.endsWith('1') ? "1" : "0";
        }
        QSignalSpy shown(binding.get(), &BindingWorkflow::ipMenuRequested);
        // Only exactly the secondary button opens it.
        binding->showIpMenu(1, 2, Qt::LeftButton, true, line, today, favorite);
        // Right button but a false flag: both conditions must hold, so neither this call nor the
        // one before may emit.
        binding->showIpMenu(1, 2, Qt::RightButton, false, line, today, favorite);
        QCOMPARE(shown.count(), 0);
        binding->showIpMenu(1, 2, Qt::RightButton, true, line, today, favorite);
        QCOMPARE(shown.count(), 1);
        QStringList got;
        for (const auto& item : binding->ipMenuItems()) got << item.toMap().value("action").toString();
        QCOMPARE(got, actions);
        // One, not three: the two ignored calls must not close popups either.
        QCOMPARE(popupsClosed, 1);
        // The port sub-menu: one item per port, free or used.
        QCOMPARE(binding->popupMenuItems().size(), 3);
        QCOMPARE(binding->popupMenuItems()[0].toMap().value("text").toString(), QStringLiteral("30000(free)"));
    }

    // A line bound to a port: the store and the list row, today's list
    // (first, and stored), the service's report; a move frees the old port
    // in the engine.
    void aLineBindRecordsReportsAndMoves() {
        const LineModel line = workflowLine("10.0.0.1");
        const auto first = bindNow("30000", SetPortType::formProxyList, line);
        QVERIFY(first && first->bound());
        QCOMPARE(w->ports.entry("30000")->bindIP, std::optional<QString>("10.0.0.1"));
        QCOMPARE(w->storage.getPortForwardList()[0].type, std::optional<qint64>(1));
        QCOMPARE(lists->todayList()->count(), 1);
        // The list holds the address encrypted, so it is decrypted before the comparison.
        QCOMPARE(CryptoUtils::tolvaneDecrypto(lists->todayList()->at(0).ip), QStringLiteral("10.0.0.1"));
        QCOMPARE(w->storage.getTodayList()->size(), 1);
        QTRY_COMPARE(w->count("/api/put_tl"), 1u);
        QVERIFY(w->s.f.toast.toasts().contains("success: Extract Ip Success"));

        // The same line on a second port is a move: 30002 gets the relay and 30000 must lose it
        // both in the App and in the engine.
        const auto moved = bindNow("30002", SetPortType::formProxyList, line);
        QVERIFY(moved && moved->bound());
        QVERIFY(!w->ports.entry("30000")->isBound());
        QTRY_VERIFY(w->engine.targets.contains("/api/del_port_session"));
        QCOMPARE(w->engine.relays.value("30002"), QStringLiteral("10.0.0.1"));
        QVERIFY(!w->engine.relays.contains("30000"));
    }

    // Refused: the engine's message, nothing stored. No engine: the
    // transport's message, unless the caller tells it (a forward-all run).
    void failuresAreToldOnce_data() {
        QTest::addColumn<bool>("refused");
        QTest::addColumn<bool>("quiet");
        QTest::addColumn<QString>("told");
        QTest::newRow("refused") << true << false << "info: refused";
        QTest::newRow("no engine") << false << false << "error:";
        QTest::newRow("no engine, caller tells") << false << true << "";
    }
    void failuresAreToldOnce() {
        QFETCH(bool, refused);
        QFETCH(bool, quiet);
        QFETCH(QString, told);
        if (refused) {
            // Refusal goes by the line's address, so it must match the one bound below.
            w->engine.refuse.insert("10.0.0.5");
        } else {
            w->s.engine.engineStarted(9);  // a port nobody answers on
        }
        // Drops earlier toasts so that the count below covers this bind alone.
        w->s.f.toast.clearHistory();
        const auto r = bindNow("30001", SetPortType::formProxyList, workflowLine("10.0.0.5"), quiet);
        QVERIFY(r && !r->bound());
        QVERIFY(!w->ports.entry("30001")->isBound());
        // Index 1 is port 30001, as the range starts at 30000.
        QVERIFY(!w->storage.getPortForwardList()[1].isBound());
        QStringList messages = w->s.f.toast.toasts();
        messages.removeAll("");
        if (told.isEmpty()) {
            QVERIFY2(messages.isEmpty(), qPrintable(messages.join('|')));
        } else {
            QCOMPARE(messages.size(), 1);
            // Only the start is compared, since the transport's own wording follows "error:".
            QVERIFY2(messages[0].startsWith(told), qPrintable(messages[0]));
        }
        QCOMPARE(lists->todayList()->count(), 0);
    }

    void freeAndCopy() {
        QVERIFY(bindNow("30000", SetPortType::formProxyList, workflowLine("10.0.0.1"))->bound());
        QVERIFY(bindNow("30001", SetPortType::formProxyList, workflowLine("10.0.0.2"))->bound());
        binding->copyAll();
        // Only bound ports are listed, so 30002 is absent. Each line ends with a newline here,
        // while copyPort gives the bare address and port.
        QCOMPARE(w->copied, QStringLiteral("10.9.8.7:30000\n10.9.8.7:30001\n"));
        binding->copyPort("30001");
        QCOMPARE(w->copied, QStringLiteral("10.9.8.7:30001"));
        binding->freePort("30000");
        QTRY_VERIFY(!w->ports.entry("30000")->isBound());
        QVERIFY(!w->engine.relays.contains("30000"));
        // 30001 is still bound at this point, so this call has something to free.
        binding->freeAllPort();
        QTRY_VERIFY(w->ports.boundEntries().isEmpty());
        QVERIFY(w->engine.relays.isEmpty());
    }
};

// No GUI application is needed: menus are read as plain data and copies land in the world's copied
// string.
QTEST_GUILESS_MAIN(BindingWorkflowTest)
#include "tst_binding_workflow.moc"
