// The port-forward list's live figures against haldensim and the real engine
// runner: totals and speeds from the engine's counters, the minute of
// history, latency tests that measure or say "no answer", and "Test All".
#include "pages/home/viewModel/port_traffic_view_model.h"
#include "engine_key.h"
#include "http/http_request.h"
#include "raw_http_server.h"
#include "sim_harness.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace halden::app;

namespace {
// Checks the traffic figures view model, mostly against one simulated service and one engine
// process that initTestCase starts and the tests share. A test binds fresh ports with extract(),
// builds its own PortFigures and view model on the shared link, and waits for readings to arrive
// through the event loop. Two tests use a scripted HTTP server instead, where the requests and
// answers have to be exact. Ports bound by one test stay on the engine for the next, so later
// tests cannot assume an empty list.
const std::string kUser = "traffic_user";
const std::string kPassword = "traffic pass 1";
}  // namespace

class PortTrafficTest : public QObject {
    Q_OBJECT

    std::unique_ptr<simtest::Sim> sim;
    std::unique_ptr<simtest::Child> engine;
    int api = 0;
    int first = 0;

    // The engine the view model reads: at `api`, with the tests' key.
    std::unique_ptr<EngineLink> link;
    // A port that is not listed gives an empty map, whose values read as 0, false or "". Tests
    // therefore wait for the port to appear before trusting a zero.
    QVariantMap figures(PortTrafficViewModel& vm, int port) { return vm.ports().value(QString::number(port)).toMap(); }
    // Binds `count` ports from `port` on to exits of the service, as another
    // program would (its key in the address).
    void extract(int port, int count) {
        // The reply's body tells whether the bind worked: "code":1 is success. A failed check
        // leaves this helper only, not the test that called it.
        const auto r = simtest::Http("http://127.0.0.1:" + std::to_string(api) + "/v1/ips?port=" +
                                     std::to_string(port) + "&num=" + std::to_string(count) +
                                     "&t=json&key=" + halden::test::kTestApiKey,
                                     {}, {}, false);
        QVERIFY2(r.body.find("\"code\":1") != std::string::npos, r.body.c_str());
    }
    bool fetchThrough(int port) {
        // With socks5h the proxy resolves the host name, so the lookup goes through the port too.
        const auto r = simtest::GetVia(sim->account + "/", "socks5h://127.0.0.1:" + std::to_string(port));
        return r.status == 200;
    }

private slots:
    void initTestCase() {
        sim = std::make_unique<simtest::Sim>(
            std::vector<std::string>{"--demo-user", kUser, "--demo-password", kPassword});
        // The engine is started with an existing session, so the login has to come first.
        const auto login = simtest::Http(sim->account + "/v2/user/login", {{"email", kUser}, {"password", kPassword}});
        const std::string session = login.json()["data"].value("session_id", std::string());
        QVERIFY2(!session.empty(), login.body.c_str());
        api = simtest::FreePort();
        first = simtest::FreePort();
        // The password goes in through the environment, while the session and ports are arguments.
        engine = std::make_unique<simtest::Child>(
            std::vector<std::string>{HALDENENGINE_BIN, "--username", kUser, "--start-port", std::to_string(first),
                                     "--port-num", "1", "--api-port", std::to_string(api), "--session", session},
            std::vector<std::string>{"HALDEN_RESOURCE_BASE_URL=" + sim->resource,
                                     "HALDEN_ACCOUNT_BASE_URL=" + sim->account, "HALDEN_ENGINE_PASSWORD=" + kPassword,
                                     kTestKeyEnv});
        // The process needs time to open its API port; the link is told that the engine has
        // started only after it answers.
        QVERIFY(engineAnswers(api, 15000));
        link = std::make_unique<EngineLink>(static_cast<quint16>(api), kTestApiKey);
        link->engineStarted(static_cast<quint16>(api));
    }

    // Runs before each test, because the latency test leaves the upstream in "stall" mode and
    // later tests would inherit it.
    void init() { sim->Admin("/admin/upstream", {{"mode", "accept"}}); }

    void totalsAndSpeedsComeFromTheEngine() {
        // A fresh port has no earlier traffic, so the totals start at 0 and the connection count
        // below is exact.
        const int port = simtest::FreePort();
        extract(port, 1);
        PortFigures portFigures(*link);
        PortTrafficViewModel vm(portFigures);
        // Short interval, so that several readings fall within the test.
        vm.setInterval(100);
        vm.setActive(true);
        QTRY_VERIFY(vm.ports().contains(QString::number(port)));
        QCOMPARE(figures(vm, port).value("up").toDouble(), 0.0);
        for (int i = 0; i < 5; ++i) QVERIFY(fetchThrough(port));
        QTRY_VERIFY(figures(vm, port).value("down").toDouble() > 0);
        QVERIFY(figures(vm, port).value("up").toDouble() > 0);
        // Each of the five fetches opens a connection of its own.
        QCOMPARE(figures(vm, port).value("connections").toInt(), 5);
        QCOMPARE(figures(vm, port).value("bound").toBool(), true);
        // Traffic went through while readings were taken: the minute shows it.
        QTRY_VERIFY(vm.historyPeak() > 1);
        QVERIFY(vm.upHistory().size() <= PortTrafficViewModel::kHistory);
        // Closed: no more readings.
        vm.setActive(false);
        const int before = vm.upHistory().size();
        // Four intervals of 100 ms: a timer still running would have added to the history by now.
        QTest::qWait(400);
        QCOMPARE(vm.upHistory().size(), before);
    }

    void latencyMeasuresOrSaysNoAnswer() {
        const int port = simtest::FreePort();
        extract(port, 1);
        PortFigures portFigures(*link);
        PortTrafficViewModel vm(portFigures);
        // A single reading, without the timer, is enough to list the port.
        vm.refresh();
        QTRY_VERIFY(vm.ports().contains(QString::number(port)));
        vm.testPort(port);
        // testing() is already true when testPort() returns, so the wait below cannot pass before
        // the test has begun.
        QVERIFY(vm.testing());
        QTRY_VERIFY_WITH_TIMEOUT(!vm.testing(), 20000);
        // A fast local path may take less than a millisecond, which is shown as "< 1 ms".
        QVERIFY2(QRegularExpression("^(\\d+|< 1) ms$").match(figures(vm, port).value("latency").toString()).hasMatch(),
                 qPrintable(figures(vm, port).value("latency").toString()));
        QCOMPARE(figures(vm, port).value("latencyFailed").toBool(), false);

        // A slow exit: the figure is the path's real time, not the service's.
        sim->Admin("/admin/upstream", {{"mode", "accept"}, {"delay_ms", 400}});
        vm.testPort(port);
        QTRY_VERIFY_WITH_TIMEOUT(!vm.testing(), 20000);
        const QString slow = figures(vm, port).value("latency").toString();
        // "< 1 ms" is not accepted here: the upstream waits 400 ms, so the figure must be a number
        // from 400 up to, but not including, 5000.
        const auto ms = QRegularExpression("^(\\d+) ms$").match(slow);
        QVERIFY2(ms.hasMatch() && ms.captured(1).toInt() >= 400 && ms.captured(1).toInt() < 5000, qPrintable(slow));

        // An upstream that turns everyone away, and one that takes the
        // connection and never answers: no number is made up.
        for (const char* mode : {"refuse", "stall"}) {
            sim->Admin("/admin/upstream", {{"mode", mode}});
            vm.testPort(port);
            QTRY_VERIFY_WITH_TIMEOUT(!vm.testing(), 20000);
            // The number from the slow run before must be gone, not left standing beside the
            // failure.
            QCOMPARE(figures(vm, port).value("latency").toString(), QStringLiteral("no answer"));
            QCOMPARE(figures(vm, port).value("latencyFailed").toBool(), true);
        }
    }

    void testAllCoversEveryBoundPortAFewAtATime() {
        const int from = simtest::FreePort();
        extract(from, 4);
        PortFigures portFigures(*link);
        PortTrafficViewModel vm(portFigures);
        vm.refresh();
        // Waits for the last of the four ports, from + 3.
        QTRY_VERIFY(vm.ports().contains(QString::number(from + 3)));
        // Counted from the view model and not taken as 4, because ports bound by earlier tests are
        // still on the engine.
        int bound = 0;
        for (const auto& v : vm.ports()) bound += v.toMap().value("bound").toBool() ? 1 : 0;
        vm.testAll();
        QCOMPARE(vm.testsTotal(), bound);
        // Counted before the event loop runs again, so this is the first batch as testAll()
        // started it.
        int busy = 0;
        for (const auto& v : vm.ports()) busy += v.toMap().value("testing").toBool() ? 1 : 0;
        QVERIFY(busy <= PortTrafficViewModel::kParallelTests);
        QTRY_VERIFY_WITH_TIMEOUT(!vm.testing(), 30000);
        QCOMPARE(vm.testsDone(), bound);
        // Either a time or "no answer" will do; what matters is that no port was skipped.
        for (int p = from; p < from + 4; ++p) QVERIFY(!figures(vm, p).value("latency").toString().isEmpty());
    }

    // Nothing goes to the engine's port before the engine holds it; then
    // every request names the key.
    void noRequestBeforeThePortAndEachNamesTheKey() {
        RawHttpServer server;
        const auto port = static_cast<quint16>(QUrl(server.base()).port());
        // This link is not told that the engine has started, so it must hold back its requests
        // even though a server is listening on the port.
        EngineLink waiting(port, kTestApiKey);
        PortFigures portFigures(waiting);
        PortTrafficViewModel vm(portFigures);
        vm.refresh();
        vm.testPort(first);
        // The test has to end by itself with a failure, not hang until the engine comes up.
        QTRY_VERIFY(!vm.testing());
        QCOMPARE(figures(vm, first).value("latency").toString(), QStringLiteral("no answer"));
        // Leaves time for a stray request to reach the server before the count is read.
        QTest::qWait(100);
        QCOMPARE(server.received().size(), 0);

        waiting.engineStarted(port);
        vm.refresh();
        vm.testPort(first);
        // One request from refresh() and one from testPort(). The two made before the start are
        // not sent late, or there would be four.
        QTRY_COMPARE(server.received().size(), 2);
        for (const auto& r : server.received()) QCOMPARE(r.header("X-Halden-Key"), kTestApiKey.toUtf8());
    }

    // Each row follows its own port: a reading updates the rows whose
    // figures changed, a latency result only its port's row.
    void eachRowFollowsItsOwnPort() {
        RawHttpServer server;
        const auto port = static_cast<quint16>(QUrl(server.base()).port());
        // Only port 5002's "up" varies between readings; even the engine's clock stays at 1000, so
        // nothing else can make a row change.
        auto stats = [](int up2) {
            return QByteArray(R"({"code":0,"msg":"OK","data":{"now_ms":1000,"ports":[)"
                              R"({"port":5001,"bound":true,"up":10,"down":10,"open":0,"connections":1},)"
                              R"({"port":5002,"bound":true,"up":)") +
                   QByteArray::number(up2) + R"(,"down":10,"open":0,"connections":1}]}})";
        };
        // Answers are given in order: the first refresh, the second refresh, then the latency
        // test. Calls added or moved below need the script changed to match.
        server.script({{200, "application/json", stats(10), {}, false},
                       {200, "application/json", stats(20), {}, false},
                       {200, "application/json", R"({"code":0,"msg":"OK","data":{"ms":7}})", {}, false}});
        EngineLink link(port, kTestApiKey);
        link.engineStarted(port);
        PortFigures portFigures(link);
        PortTrafficViewModel vm(portFigures);
        // Rows can be taken before any reading has arrived, which lets the spies catch the first
        // change as well.
        PortFiguresRow* a = vm.figuresOf(5001);
        PortFiguresRow* b = vm.figuresOf(5002);
        QSignalSpy aChanged(a, &PortFiguresRow::valuesChanged);
        QSignalSpy bChanged(b, &PortFiguresRow::valuesChanged);
        QSignalSpy portChanged(&portFigures, &PortFigures::figuresChanged);
        vm.refresh();
        QTRY_COMPARE(aChanged.count(), 1);
        QCOMPARE(bChanged.count(), 1);
        QCOMPARE(b->values().value("up").toDouble(), 10.0);
        // Only port 5002 carried more.
        vm.refresh();
        // Waiting on b shows that the second reading is in; only then does a's unchanged count
        // mean anything.
        QTRY_COMPARE(bChanged.count(), 2);
        QCOMPARE(aChanged.count(), 1);
        QCOMPARE(b->values().value("up").toDouble(), 20.0);
        vm.testPort(5001);
        QTRY_VERIFY(!vm.testing());
        QCOMPARE(a->values().value("latency").toString(), QStringLiteral("7 ms"));
        // The latency result for 5001 must not touch the row of 5002.
        QCOMPARE(bChanged.count(), 2);
        QCOMPARE(portChanged.count(), 5);  // both, then 5002, then 5001 testing and tested
    }

    void sizesReadAsUsersExpect() {
        // Values under 10 in a unit above bytes keep one decimal and 10 drops it: 1536 / 1024
        // gives "1.5 KB", 10240 / 1024 gives "10 KB". The factor 3.0 makes the last product a
        // double, as 3 * 2^30 would overflow an int.
        const QList<QPair<double, QString>> rows = {{0, "0 B"},           {1023, "1023 B"},   {1024, "1.0 KB"},
                                                    {1536, "1.5 KB"},     {10 * 1024, "10 KB"}, {5.5 * 1048576, "5.5 MB"},
                                                    {3.0 * (1 << 30), "3.0 GB"}};
        for (const auto& [bytes, text] : rows) QCOMPARE(PortTrafficViewModel::formatBytes(bytes), text);
        QCOMPARE(PortTrafficViewModel::formatRate(2048), QStringLiteral("2.0 KB/s"));
    }

    void cleanupTestCase() {
        // QtTest calls this even when initTestCase failed, possibly before the engine was created,
        // hence the null check.
        if (engine) engine->Stop();
    }
};

QTEST_MAIN(PortTrafficTest)
#include "tst_port_traffic.moc"
