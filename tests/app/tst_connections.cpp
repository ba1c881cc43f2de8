// The Connections view model against haldensim and the real engine runner:
// rows for real transfers of each protocol through a bound port, followed
// while the view is open; the filter, the sort and the copies; closing an
// open connection ends its relay; failed dials stand out; the "Keep a
// connection log" switch and the clearing at sign-out reach the engine.
// Then against a stand-in: no request before the engine has a port, the key
// on every request, unreadable entries skipped, a log that started afresh.
#include "pages/connections/connections_view_model.h"
#include "common/toast_layer.h"
#include "engine_runner_fixture.h"
#include "raw_http_server.h"

#include <QDateTime>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>

using namespace halden::app;

class ConnectionsTest : public QObject {
    Q_OBJECT

    EngineRunnerFixture world;
    int api = 0;
    int port = 0;  // bound to an exit
    int accountPort = 0;
    TrafficHistory history;
    ToastLayer toast;
    QString copied;

    std::unique_ptr<ConnectionsViewModel> makeModel(const EngineLink& on) {
        auto vm = std::make_unique<ConnectionsViewModel>(
            ConnectionsViewModel::Services{on, history, toast, [this](const QString& t) { copied = t; }});
        vm->setInterval(150);
        return vm;
    }
    nlohmann::json engineGet(const std::string& path) { return world.get(path); }
    bool fetchVia(const std::string& proxy) { return simtest::GetVia(world.sim->account + "/", proxy).status == 200; }
    std::string socks() const { return "socks5h://127.0.0.1:" + std::to_string(port); }
    std::string http() const { return "http://127.0.0.1:" + std::to_string(port); }
    static QStringList cellsOf(ConnectionsViewModel& vm, int row) {
        return vm.rows()->data(vm.rows()->index(row, 0), ConnectionListModel::CellsRole).toStringList();
    }
    static QVariant roleOf(ConnectionsViewModel& vm, int row, int role) {
        return vm.rows()->data(vm.rows()->index(row, 0), role);
    }

private slots:
    void initTestCase() {
        QVERIFY(world.start("connections_user", "connections pass 1"));
        api = world.api;
        accountPort = world.accountPort();
        port = simtest::FreePort();
        QVERIFY(world.bind(port));
    }

    void init() {
        world.sim->Admin("/admin/upstream", {{"mode", "accept"}});
        engineCall(api, "/api/connection_log", {{"keep", "true"}, {"clear", "1"}});
        copied.clear();
        toast.clearHistory();
    }

    void rowsFollowRealTransfers() {
        auto vm = makeModel(*world.link);
        vm->openConnections(port);
        QVERIFY(vm->isOpen());
        QCOMPARE(vm->port(), port);
        QVERIFY(fetchVia(socks()));
        QVERIFY(fetchVia(http()));
        QTRY_COMPARE(vm->total(), 2);
        // Newest first by default.
        QTRY_COMPARE(roleOf(*vm, 0, ConnectionListModel::StateRole).toString(), QStringLiteral("closed"));
        QTRY_COMPARE(roleOf(*vm, 1, ConnectionListModel::StateRole).toString(), QStringLiteral("closed"));
        QCOMPARE(roleOf(*vm, 0, ConnectionListModel::ProtocolRole).toString(), QStringLiteral("HTTP"));
        QCOMPARE(roleOf(*vm, 1, ConnectionListModel::ProtocolRole).toString(), QStringLiteral("SOCKS5"));
        for (int row = 0; row < 2; ++row) {
            const QStringList cells = cellsOf(*vm, row);
            QCOMPARE(cells.size(), 8);
            QCOMPARE(cells[ConnectionListModel::PortColumn], QString::number(port));
            QCOMPARE(cells[ConnectionListModel::DestinationColumn], QStringLiteral("127.0.0.1:%1").arg(accountPort));
            QCOMPARE(cells[ConnectionListModel::ResultColumn], QStringLiteral("Closed"));
            QVERIFY(roleOf(*vm, row, ConnectionListModel::DownRole).toLongLong() > 0);
            QVERIFY(roleOf(*vm, row, ConnectionListModel::UpRole).toLongLong() > 0);
            QVERIFY(roleOf(*vm, row, ConnectionListModel::ClientRole).toString().startsWith("127.0.0.1:"));
            QVERIFY(!roleOf(*vm, row, ConnectionListModel::FailedRole).toBool());
        }
        // Later transfers arrive while the view is open.
        QVERIFY(fetchVia(socks()));
        QTRY_COMPARE(vm->total(), 3);
        // Every port: the same rows.
        vm->openConnections(0);
        QCOMPARE(vm->port(), 0);
        QTRY_COMPARE(vm->total(), 3);
        QVERIFY(vm->portChoices().contains(0));
        // Closed, it asks nothing: later transfers are not there.
        vm->close();
        QVERIFY(fetchVia(socks()));
        QTest::qWait(500);
        QCOMPARE(vm->total(), 3);
    }

    void filterSortAndCopy() {
        auto vm = makeModel(*world.link);
        vm->openConnections(port);
        QVERIFY(fetchVia(socks()));
        QVERIFY(fetchVia(http()));
        QVERIFY(fetchVia(socks()));
        QTRY_COMPARE(vm->total(), 3);
        auto* rows = vm->rows();
        rows->setFilterText(QStringLiteral("  http "));
        QCOMPARE(rows->count(), 1);
        QCOMPARE(cellsOf(*vm, 0)[ConnectionListModel::ProtocolColumn], QStringLiteral("HTTP"));
        rows->setFilterText(QStringLiteral("socks5"));
        QCOMPARE(rows->count(), 2);
        rows->setFilterText(QStringLiteral("no such text"));
        QCOMPARE(rows->count(), 0);
        rows->setFilterText(QString());
        QCOMPARE(rows->count(), 3);

        // By protocol, A to Z, then round.
        rows->sortBy(ConnectionListModel::ProtocolColumn);
        QVERIFY(rows->ascending());
        QCOMPARE(cellsOf(*vm, 0)[ConnectionListModel::ProtocolColumn], QStringLiteral("HTTP"));
        rows->sortBy(ConnectionListModel::ProtocolColumn);
        QVERIFY(!rows->ascending());
        QCOMPARE(cellsOf(*vm, 2)[ConnectionListModel::ProtocolColumn], QStringLiteral("HTTP"));
        // Level rows keep the engine's order either way.
        QVERIFY(roleOf(*vm, 0, ConnectionListModel::IdRole).toLongLong() <
                roleOf(*vm, 1, ConnectionListModel::IdRole).toLongLong());
        // Figures start with the largest.
        rows->sortBy(ConnectionListModel::DownColumn);
        QVERIFY(!rows->ascending());
        for (int row = 1; row < 3; ++row) {
            QVERIFY(roleOf(*vm, row - 1, ConnectionListModel::DownRole).toLongLong() >=
                    roleOf(*vm, row, ConnectionListModel::DownRole).toLongLong());
        }

        // The table as shown: a header line, then one line per row, eight
        // tab-separated cells each; the time with its date.
        rows->setFilterText(QStringLiteral("socks5"));
        vm->copyTable();
        QStringList lines = copied.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0], QStringLiteral("Time\tPort\tDestination\tProtocol\tUp\tDown\tDuration\tResult"));
        for (const QString& line : lines.mid(1)) {
            const QStringList cells = line.split('\t');
            QCOMPARE(cells.size(), 8);
            QVERIFY2(QDateTime::fromString(cells[0], "yyyy-MM-dd HH:mm:ss").isValid(), qPrintable(cells[0]));
            QCOMPARE(cells[3], QStringLiteral("SOCKS5"));
        }
        QVERIFY(toast.toasts().contains(QStringLiteral("success: Copy success!")));
        vm->copyRow(1);
        lines = copied.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[1].split('\t')[2], cellsOf(*vm, 1)[2]);
    }

    void closeEndsAnOpenConnection() {
        auto vm = makeModel(*world.link);
        vm->openConnections(port);
        // A connection through the port that stays open: nothing is asked
        // of the target.
        QTcpSocket socket;
        socket.setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), port));
        socket.connectToHost(QStringLiteral("127.0.0.1"), accountPort);
        QVERIFY(socket.waitForConnected(10000));
        QTRY_COMPARE(vm->total(), 1);
        QCOMPARE(roleOf(*vm, 0, ConnectionListModel::StateRole).toString(), QStringLiteral("open"));
        QVERIFY(roleOf(*vm, 0, ConnectionListModel::OpenRole).toBool());
        QCOMPARE(cellsOf(*vm, 0)[ConnectionListModel::ResultColumn], QStringLiteral("Open"));
        // Its duration grows while it is open.
        const qint64 early = roleOf(*vm, 0, ConnectionListModel::DurationRole).toLongLong();
        QTRY_VERIFY(roleOf(*vm, 0, ConnectionListModel::DurationRole).toLongLong() > early);

        const qint64 id = roleOf(*vm, 0, ConnectionListModel::IdRole).toLongLong();
        vm->closeConnection(id);
        QTRY_COMPARE(roleOf(*vm, 0, ConnectionListModel::StateRole).toString(), QStringLiteral("closed"));
        // The relay stopped: the client's connection ends.
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, 5000);
        QVERIFY(toast.toasts().isEmpty());
        // Closed already: said so, in the user's words.
        vm->closeConnection(id);
        QTRY_COMPARE(toast.toasts(), QStringList{QStringLiteral("error: This connection is no longer open")});
    }

    void failedDialsStandOut() {
        auto vm = makeModel(*world.link);
        vm->openConnections(port);
        QVERIFY(fetchVia(socks()));
        world.sim->Admin("/admin/upstream", {{"mode", "drop"}});
        QVERIFY(!fetchVia(socks()));
        QTRY_COMPARE(vm->total(), 2);
        QTRY_VERIFY(roleOf(*vm, 0, ConnectionListModel::StateRole).toString() != QStringLiteral("open"));
        // Newest first: the failed one.
        QVERIFY(roleOf(*vm, 0, ConnectionListModel::FailedRole).toBool());
        QVERIFY(!roleOf(*vm, 0, ConnectionListModel::ErrorRole).toString().isEmpty());
        const QString result = cellsOf(*vm, 0)[ConnectionListModel::ResultColumn];
        QVERIFY2(QRegularExpression("^(Failed|Refused|Timed out): .+").match(result).hasMatch(), qPrintable(result));
        QVERIFY(!roleOf(*vm, 1, ConnectionListModel::FailedRole).toBool());
        // The filter finds it by its reason.
        vm->rows()->setFilterText(result.section(": ", 1).left(12));
        QCOMPARE(vm->rows()->count(), 1);
    }

    void theSwitchAndSignOutReachTheEngine() {
        auto vm = makeModel(*world.link);
        QVERIFY(vm->keepLog());
        vm->openConnections(port);
        QVERIFY(fetchVia(socks()));
        QTRY_COMPARE(vm->total(), 1);

        vm->setKeepLog(false);
        QCOMPARE(vm->total(), 0);
        QTRY_COMPARE(engineGet("/api/connection_log")["data"].value("keep", true), false);
        QVERIFY(fetchVia(socks()));
        QTest::qWait(500);
        QCOMPARE(vm->total(), 0);
        QCOMPARE(engineGet("/api/port_connections")["data"]["connections"].size(), 0u);
        QCOMPARE(vm->notice(), QStringLiteral("The connection log is off: turn it on in Settings"));

        vm->setKeepLog(true);
        QTRY_COMPARE(engineGet("/api/connection_log")["data"].value("keep", false), true);
        QTRY_COMPARE(vm->notice(), QString());
        QVERIFY(fetchVia(socks()));
        QTRY_COMPARE(vm->total(), 1);

        history.addSample(port, 10, 20, QDateTime::currentMSecsSinceEpoch());
        vm->signedOut();
        QVERIFY(!vm->isOpen());
        QCOMPARE(vm->total(), 0);
        QVERIFY(history.series(0).isEmpty());
        QTRY_COMPARE(engineGet("/api/port_connections")["data"]["connections"].size(), 0u);
        // Cleared, not turned off.
        QCOMPARE(engineGet("/api/connection_log")["data"].value("keep", false), true);
    }

    // An engine that started afresh records again: a switch that is off
    // reaches it as soon as it answers otherwise.
    void anEngineThatRecordsIsToldAgain() {
        auto vm = makeModel(*world.link);
        vm->openConnections(port);
        vm->setKeepLog(false);
        QTRY_COMPARE(engineGet("/api/connection_log")["data"].value("keep", true), false);
        engineCall(api, "/api/connection_log", {{"keep", "true"}});
        QTRY_COMPARE(engineGet("/api/connection_log")["data"].value("keep", true), false);
        vm->setKeepLog(true);
    }

    // Another program cleared the log, or turned it off: what the view
    // shows goes too once it reads the log whole (and the switch, on here,
    // turns the engine's log back on).
    void clearsByOthersReachTheView() {
        auto vm = makeModel(*world.link);
        vm->setWholeReadEvery(3);
        vm->openConnections(port);
        QVERIFY(fetchVia(socks()));
        QVERIFY(fetchVia(socks()));
        QTRY_COMPARE(vm->total(), 2);
        engineCall(api, "/api/connection_log", {{"clear", "1"}});
        QTRY_COMPARE(vm->total(), 0);
        QVERIFY(fetchVia(socks()));
        QTRY_COMPARE(vm->total(), 1);
        engineCall(api, "/api/connection_log", {{"keep", "false"}});
        QTRY_COMPARE(vm->total(), 0);
        QTRY_COMPARE(engineGet("/api/connection_log")["data"].value("keep", false), true);
        QVERIFY(fetchVia(socks()));
        QTRY_COMPARE(vm->total(), 1);
    }

    // A stand-in engine: nothing before the link has a port, the key on
    // every request, unreadable entries skipped, a counter that went back
    // starts the list over.
    void standInReplies() {
        RawHttpServer server;
        const auto standIn = static_cast<quint16>(QUrl(server.base()).port());
        EngineLink waiting(standIn, kTestApiKey);
        auto vm = makeModel(waiting);
        vm->openConnections(0);
        QTest::qWait(300);
        QCOMPARE(server.received().size(), 0);
        QCOMPARE(vm->notice(), QStringLiteral("The proxy engine is not running"));

        auto entry = [](int id, const QString& extra = {}) {
            return QStringLiteral("{\"id\":%1,\"port\":30000,\"start\":1766051234567,\"client\":\"127.0.0.1:5\","
                                  "\"host\":\"example.com\",\"target_port\":443,\"protocol\":\"CONNECT\",\"up\":1,"
                                  "\"down\":2,\"duration_ms\":3,\"state\":\"closed\",\"error\":\"\"%2}")
                .arg(id)
                .arg(extra)
                .toUtf8();
        };
        auto reply = [](int rev, const QList<QByteArray>& entries) {
            return RawHttpServer::Reply{200, "application/json",
                                        "{\"code\":0,\"msg\":\"\",\"data\":{\"keep\":true,\"rev\":" +
                                            QByteArray::number(rev) + ",\"connections\":[" + entries.join(',') +
                                            "]}}"};
        };
        const QList<QByteArray> bad = {
            "{\"id\":\"9\"}", "7", "null",
            entry(0),                                                     // no id 0
            entry(11).replace("\"port\":30000", "\"port\":70000"),        // no such port
            entry(12).replace("\"up\":1", "\"up\":-1"),                   // negative count
            entry(13).replace("\"up\":1", "\"up\":1.5"),                  // half a byte
            entry(14).replace("\"host\":\"example.com\"", "\"host\":5"),  // not a text
        };
        server.script({reply(5, QList<QByteArray>{entry(1)} + bad + QList<QByteArray>{entry(2), entry(2)}),
                       reply(6, {entry(3)}), reply(2, {entry(1)}), {200, "application/json", "not json"}});
        // Asked by hand from here on.
        vm->setInterval(600000);
        waiting.engineStarted(standIn);
        QTRY_COMPARE(vm->total(), 2);
        QCOMPARE(vm->notice(), QString());
        QCOMPARE(cellsOf(*vm, 0), (QStringList{QDateTime::fromMSecsSinceEpoch(1766051234567).toString("HH:mm:ss"),
                                               "30000", "example.com:443", "CONNECT", "1 B", "2 B", "3 ms",
                                               "Closed"}));
        vm->refresh();
        QTRY_COMPARE(vm->total(), 3);
        // rev 2 after 6: the engine started afresh, so the whole log is asked
        // for again, and a reply that is not one shows the engine missing.
        vm->refresh();
        QTRY_COMPARE(server.received().size(), 4);
        QTRY_COMPARE(vm->notice(), QStringLiteral("The proxy engine is not running"));
        QCOMPARE(vm->total(), 0);
        const auto& received = server.received();
        QCOMPARE(received[0].target, QByteArray("/api/port_connections?port=0"));
        QCOMPARE(received[1].target, QByteArray("/api/port_connections?port=0&since=5"));
        QCOMPARE(received[2].target, QByteArray("/api/port_connections?port=0&since=6"));
        QCOMPARE(received[3].target, QByteArray("/api/port_connections?port=0"));
        for (const auto& r : received) {
            QCOMPARE(r.method, QByteArray("GET"));
            QCOMPARE(r.header("X-Halden-Key"), kTestApiKey.toUtf8());
        }
    }

    void cellsReadAsUsersExpect() {
        Connection c;
        c.host = QStringLiteral("2001:db8::1");
        c.targetPort = 443;
        QCOMPARE(ConnectionListModel::destination(c), QStringLiteral("[2001:db8::1]:443"));
        const QList<QPair<qint64, QString>> durations = {
            {0, "0 ms"}, {812, "812 ms"}, {1000, "1.0 s"}, {12345, "12.3 s"}, {185000, "3 min 5 s"},
            {3723000, "1 h 2 min"}};
        for (const auto& [ms, text] : durations) QCOMPARE(ConnectionListModel::durationText(ms), text);
        c.state = QStringLiteral("failed");
        c.error = QStringLiteral("upstream dial: connection refused");
        QCOMPARE(ConnectionListModel::resultText(c), QStringLiteral("Failed: upstream dial: connection refused"));
        QVERIFY(c.failed());
        c.state = QStringLiteral("half-open");  // a state this App does not know
        c.error.clear();
        QCOMPARE(ConnectionListModel::resultText(c), QStringLiteral("half-open"));
        QVERIFY(!c.failed());
    }

    void boundsKeepTheNewest() {
        ConnectionListModel list;
        auto make = [](qint64 id, int port) {
            Connection c;
            c.id = id;
            c.port = port;
            c.state = QStringLiteral("closed");
            return c;
        };
        QList<Connection> batch;
        for (int i = 1; i <= ConnectionListModel::kPerPort + 20; ++i) batch << make(i, 30000) << make(100000 + i, 30001);
        list.merge(batch);
        QCOMPARE(list.count(), 2 * ConnectionListModel::kPerPort);
        QCOMPARE(list.rowOf(20), -1);
        QCOMPARE(list.rowOf(21), 0);
        QCOMPARE(list.at(list.count() - 1).id, 100000 + ConnectionListModel::kPerPort + 20);
        // Every id still leads to its row.
        for (int row = 0; row < list.count(); ++row) QCOMPARE(list.rowOf(list.at(row).id), row);
        // An update of a known id changes its row in place.
        Connection later = make(21, 30000);
        later.down = 99;
        list.merge({later});
        QCOMPARE(list.at(0).down, 99);
        QCOMPARE(list.count(), 2 * ConnectionListModel::kPerPort);
        // The whole log: rows it no longer lists go, the others stay whole.
        list.replaceAll({make(30, 30000), later, make(100000 + 40, 30001)});
        QCOMPARE(list.count(), 3);
        QCOMPARE(list.at(0).id, 21);
        QCOMPARE(list.at(0).down, 99);
        for (int row = 0; row < list.count(); ++row) QCOMPARE(list.rowOf(list.at(row).id), row);
    }

};

QTEST_MAIN(ConnectionsTest)
#include "tst_connections.moc"
