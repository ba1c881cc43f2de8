// The lists and what feeds them: the one signed-in guard in front of every
// load, today's list (newest first, the 24-hour window) and the 6-hour
// expiry of rotating bindings it drives (paused during a forward-all run),
// and the one refresh action (loud from a button, quiet from a timer).
#include "workflow_fixture.h"
#include "workflows/lists_workflow.h"

#include <QSignalSpy>
#include <QTest>

using namespace halden::app;

class ListsWorkflowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<simtest::Sim> sim;
    std::unique_ptr<WorkflowWorld> w;
    std::unique_ptr<ListsWorkflow> lists;
    bool paused = false;

    // The service's today list: `ips` bound `agesInSeconds` ago (oldest first, as it sends).
    void serveToday(const QList<std::pair<QString, qint64>>& entries, qint64 now) {
        simtest::Json data = simtest::Json::array();
        for (const auto& [ip, age] : entries) {
            data.push_back({{"sn", "s"},      {"server", "v"},   {"ip", CryptoUtils::tolvaneEncrypto(ip).toStdString()},
                            {"bind_time", std::to_string(now - age)},
                            {"country", "US"}, {"code", "US"},   {"state", "TX"}, {"city", "Austin"}, {"area", "a"},
                            {"isp", "i"},     {"postal", "p"},   {"online", "1"}, {"forward", "f"}});
        }
        w->fault({{"path", "/api/get_tl"},
                  {"body", simtest::Json{{"code", 0}, {"msg", ""}, {"data", data}}.dump()},
                  {"times", 1}});
    }
    void loadToday() {
        bool loaded = false;
        lists->getTodayListRequest(false, [&](const auto&) { loaded = true; });
        QTRY_VERIFY(loaded);
    }

private slots:
    void initTestCase() { sim = workflowSim(); }

    void init() {
        w = std::make_unique<WorkflowWorld>(*sim);
        paused = false;
        lists = std::make_unique<ListsWorkflow>(w->ctx, w->search, [this] { return paused; });
    }

    // Nobody signed in: each load opens the sign-in dialog once and asks
    // the service nothing; a caller waiting gets an empty answer.
    void everyLoadIsGuarded() {
        w->s.f.config.saveIsLogin(false);
        int answered = 0;
        lists->getLineListRequest({}, [&](Outcome<QList<LineModel>> o) { answered += o.value && o.value->isEmpty(); });
        lists->loadMoreLineListRequest([&](Outcome<QList<LineModel>> o) { answered += o.value && o.value->isEmpty(); });
        lists->getTodayListRequest(false, {});
        lists->getCollectListRequest(false, {});
        lists->getIpsNumber(false, false, [&](Outcome<qint64> o) { answered += o.value == 0; });
        QCOMPARE(w->loginPages, 5);
        QCOMPARE(answered, 3);
        QTest::qWait(100);
        for (const char* path : {"/api/get_line_list", "/api/get_tl", "/api/collect_list", "/v1/get_ip"}) {
            QCOMPARE(w->count(path), 0u);
        }
    }

    // Today's list newest first within 24 hours; a rotating binding whose
    // exit the list no longer holds (and that was not bound here within 6
    // hours) is freed, in the engine too, except during a forward-all run.
    void todayWindowAndExpiry_data() {
        QTest::addColumn<bool>("forwardAllRunning");
        QTest::newRow("idle") << false;
        QTest::newRow("during forward-all") << true;
    }
    void todayWindowAndExpiry() {
        QFETCH(bool, forwardAllRunning);
        w->signIn();
        w->freeRange(30000, 2);
        w->storage.updatePortForwardList(1, "30000", "10.0.0.1", "Austin");
        w->storage.updatePortForwardList(1, "30001", "10.0.0.2", "Austin");
        w->ports.reload();
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // 10.0.0.1 bound 7 hours ago, 10.0.0.2 not listed, 10.0.0.3 a day and more.
        serveToday({{"10.0.0.3", 90000}, {"10.0.0.1", 25200}, {"10.0.0.4", 60}}, now);
        paused = forwardAllRunning;
        loadToday();
        QCOMPARE(lists->todayList()->count(), 2);
        QCOMPARE(CryptoUtils::tolvaneDecrypto(lists->todayList()->at(0).ip), QStringLiteral("10.0.0.4"));
        if (forwardAllRunning) {
            QCOMPARE(w->ports.boundEntries().size(), 2);
            QTest::qWait(100);
            QVERIFY(!w->engine.targets.contains("/api/del_port_session"));
            return;
        }
        // Both are older than 6 hours or gone from the list: freed.
        QTRY_VERIFY(w->ports.boundEntries().isEmpty());
        QTRY_COMPARE(w->engine.targets.count("/api/del_port_session"), 2);
    }

    // A "Refresh" button says so; a timer's tick loads quietly.
    void oneRefreshAction_data() {
        QTest::addColumn<int>("list");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("told");
        QTest::newRow("lines") << int(ListsWorkflow::List::Lines) << "/api/get_line_list"
                               << "success: Proxylist refreshed successfully";
        QTest::newRow("today") << int(ListsWorkflow::List::Today) << "/api/get_tl"
                               << "success: Todaylist refreshed successfully";
        QTest::newRow("favourites") << int(ListsWorkflow::List::Favorites) << "/api/collect_list"
                                    << "success: Succeeded in obtaining the favorites list.";
    }
    void oneRefreshAction() {
        QFETCH(int, list);
        QFETCH(QString, path);
        QFETCH(QString, told);
        w->signIn();
        w->s.f.toast.clearHistory();
        lists->refresh(ListsWorkflow::List(list), false);
        QTRY_COMPARE(w->count(path.toStdString()), 1u);
        QTest::qWait(100);
        QVERIFY(w->s.f.toast.toasts().isEmpty());
        lists->refresh(ListsWorkflow::List(list), true);
        QTRY_COMPARE(w->s.f.toast.toasts(), QStringList{told});
        QCOMPARE(w->count(path.toStdString()), 2u);
    }
};

QTEST_GUILESS_MAIN(ListsWorkflowTest)
#include "tst_lists_workflow.moc"
