// The port bindings: the one owner of the stored bindings and of every
// engine call about ports. The start-up replay is slow here (each bind the
// engine answers after a delay, as with a slow exit); a user's bind, free,
// free-all or sign-out lands during it, and afterwards what the engine
// relays through and what the list shows agree. A change touches only its
// own row of the list.
#include "fake_engine.h"
#include "ports/port_bindings.h"
#include "service_fixture.h"
#include "sim_harness.h"
#include "utils/local_storage.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace halden::app;

namespace {

LineModel exitLine(const QString& ip) {
    LineModel l;
    l.ip = ip, l.sn = "sn", l.server = "srv", l.forward = "f", l.country = "US", l.state = "TX", l.city = "Austin";
    return l;
}

}  // namespace

class PortBindingsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<simtest::Sim> sim;
    std::unique_ptr<FakeEngine> engine;
    std::unique_ptr<ServiceFixture> s;
    std::unique_ptr<LocalStorage> storage;
    std::unique_ptr<PortBindings> ports;

    // Ports 30000-30003 in the store: 30000 → A, 30001 → B, 30002 → C
    // (bound in an earlier run), 30003 free.
    void storeEarlierRun() {
        s->f.config.saveBeginPort("30000");
        s->f.config.saveEndPort("30003");
        storage->getPortForwardList();
        storage->updatePortForwardList(1, "30000", "10.0.0.1", "Austin", PortSources{exitLine("10.0.0.1")});
        storage->updatePortForwardList(1, "30001", "10.0.0.2", "Austin", PortSources{exitLine("10.0.0.2")});
        storage->updatePortForwardList(1, "30002", "10.0.0.3", "Austin", PortSources{exitLine("10.0.0.3")});
        ports->reload();
    }
    // The list shows what the engine relays, port by port.
    void verifyAgreement() {
        for (const auto& e : ports->entries()) {
            const QString shown = e.isBound() ? *e.bindIP : QString();
            QCOMPARE(engine->relays.value(e.port), shown);
        }
        for (auto it = engine->relays.cbegin(); it != engine->relays.cend(); ++it) {
            const auto e = ports->entry(it.key());
            QVERIFY2(e && e->isBound() && *e->bindIP == it.value(), qPrintable(it.key()));
        }
        // And the store is what the list shows (no port inactive here).
        QCOMPARE(ports->entries(), storage->getPortForwardList());
    }
    void bindNow(const QString& port, const QString& ip) {
        PortBinding b = PortBinding::line(port, exitLine(ip), std::nullopt, std::nullopt);
        b.type = 1;
        ports->bind(b);
    }

private slots:
    void initTestCase() { sim = std::make_unique<simtest::Sim>(); }

    void init() {
        engine = std::make_unique<FakeEngine>();
        s = std::make_unique<ServiceFixture>(*sim, engine->port());
        storage = std::make_unique<LocalStorage>(*s->f.prefs);
        ports = std::make_unique<PortBindings>(*storage, s->f.config,
                                               [this]() -> RequestRepository& { return s->repo; },
                                               PortBindings::Options{{}, [] { return QStringLiteral("m-1"); }, 50});
    }

    void replayWithUserActions_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("afterBinds");  // acts once the replay has sent this many binds
        QTest::addColumn<QStringList>("replayed");  // the replay's binds the engine received
        // What the engine relays at the end, 30000..30003 ("" for none).
        QTest::addColumn<QStringList>("relays");
        QTest::addColumn<bool>("toldNotRestored");

        const QString a = "10.0.0.1", b = "10.0.0.2", c = "10.0.0.3", d = "10.0.0.9";
        QTest::newRow("nothing: all three replayed")
            << "none" << 0 << QStringList{"30000=" + a, "30001=" + b, "30002=" + c} << QStringList{a, b, c, ""}
            << false;
        QTest::newRow("rebind a port the replay has not reached")
            << "bind 30002 " + d << 1 << QStringList{"30000=" + a, "30001=" + b} << QStringList{a, b, d, ""} << false;
        QTest::newRow("rebind the port whose replay is under way")
            << "bind 30000 " + d << 1 << QStringList{"30000=" + a, "30001=" + b, "30002=" + c}
            << QStringList{d, b, c, ""} << false;
        QTest::newRow("free a port the replay has not reached")
            << "free 30001" << 1 << QStringList{"30000=" + a, "30002=" + c} << QStringList{a, "", c, ""} << false;
        QTest::newRow("free the port whose replay is under way")
            << "free 30000" << 1 << QStringList{"30000=" + a, "30001=" + b, "30002=" + c}
            << QStringList{"", b, c, ""} << false;
        QTest::newRow("move a replayed exit to a free port")
            << "bind 30003 " + b << 1 << QStringList{"30000=" + a, "30002=" + c} << QStringList{a, "", c, b} << false;
        QTest::newRow("free all during the replay")
            << "free all" << 1 << QStringList{"30000=" + a} << QStringList{"", "", "", ""} << false;
        QTest::newRow("sign-out during the replay")
            << "sign out" << 2 << QStringList{"30000=" + a, "30001=" + b} << QStringList{"", "", "", ""} << false;
        QTest::newRow("refused exit: freed and told once")
            << "refuse " + b << 0 << QStringList{"30000=" + a, "30001=" + b, "30002=" + c} << QStringList{a, "", c, ""}
            << true;
    }
    void replayWithUserActions() {
        QFETCH(QString, action);
        QFETCH(int, afterBinds);
        QFETCH(QStringList, replayed);
        QFETCH(QStringList, relays);
        QFETCH(bool, toldNotRestored);
        storeEarlierRun();
        const QStringList words = action.split(' ');
        if (words[0] == "refuse") engine->refuse.insert(words[1]);
        QAbstractItemModelTester tester(ports->list(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(ports->list(), &QAbstractItemModel::modelReset);

        std::optional<ReplayResult> result;
        ports->replay([&](const ReplayResult& r) { result = r; });
        QVERIFY(QTest::qWaitFor([&] { return engine->binds.size() >= std::max(afterBinds, 1); }, 5000));
        if (words[0] == "bind") bindNow(words[1], words[2]);
        if (words[0] == "free" && words[1] == "all") ports->freeAll(true);
        if (words[0] == "free" && words[1] != "all") ports->free(words[1]);
        if (words[0] == "sign") ports->signOut(true);

        QVERIFY(QTest::qWaitFor([&] { return !ports->replaying(); }, 10000));
        // Whatever the user queued after the replay's last bind ends too.
        QTest::qWait(3 * engine->bindDelayMs);
        QStringList replayBinds;
        for (const QString& bind : engine->binds) {
            if (bind.startsWith(words.value(1) + '=') && bind.endsWith(words.value(2)) && words[0] == "bind") continue;
            replayBinds << bind;
        }
        QCOMPARE(replayBinds, replayed);
        QStringList relayed;
        for (int p = 30000; p <= 30003; ++p) relayed << engine->relays.value(QString::number(p));
        QCOMPARE(relayed, relays);
        verifyAgreement();
        QVERIFY(result.has_value());
        QCOMPARE(result->cancelled, words[0] == "sign");
        QCOMPARE(!result->notRestored.isEmpty(), toldNotRestored);
        // One port at a time: the list was never reset.
        QCOMPARE(resets.count(), 0);
    }

    // An engine that never answers: after one retry the port stays stored,
    // shows as free (inactive) and is named once; the next replay binds it.
    void anUnansweredBindIsKeptInactive() {
        storeEarlierRun();
        s->f.http.setTimeout(std::chrono::milliseconds(200));
        engine->bindDelayMs = 1000;
        QSignalSpy inactive(ports.get(), &PortBindings::portInactive);
        std::optional<ReplayResult> result;
        ports->replay([&](const ReplayResult& r) { result = r; });
        QVERIFY(QTest::qWaitFor([&] { return result.has_value(); }, 15000));
        QCOMPARE(result->notRestored, QStringList({"30000", "30001", "30002"}));
        QCOMPARE(inactive.count(), 3);
        QVERIFY(ports->boundEntries().isEmpty());
        QVERIFY(storage->getPortForwardList()[0].isBound());
        QVERIFY(ports->isInactive("30000"));

        engine->bindDelayMs = 10;
        s->f.http.setTimeout(std::chrono::milliseconds(5000));
        QTest::qWait(1200);  // the late answers of the first replay are in
        result.reset();
        ports->replay([&](const ReplayResult& r) { result = r; });
        QVERIFY(QTest::qWaitFor([&] { return result.has_value(); }, 10000));
        QVERIFY(result->notRestored.isEmpty());
        QCOMPARE(ports->boundEntries().size(), 3);
        verifyAgreement();
    }

    // A bind announces its port and replaces its row; a move frees the old
    // port in the engine too.
    void aBindTouchesOnlyItsRows() {
        storeEarlierRun();
        QSignalSpy bound(ports.get(), &PortBindings::portBound);
        QSignalSpy freed(ports.get(), &PortBindings::portFreed);
        QSignalSpy rows(ports->list(), &QAbstractItemModel::dataChanged);
        QSignalSpy resets(ports->list(), &QAbstractItemModel::modelReset);
        engine->relays = {{"30000", "10.0.0.1"}, {"30001", "10.0.0.2"}, {"30002", "10.0.0.3"}};
        bindNow("30003", "10.0.0.1");
        QVERIFY(QTest::qWaitFor([&] { return bound.count() == 1; }, 5000));
        QTRY_VERIFY(!engine->relays.contains("30000"));
        QCOMPARE(bound.first().first().toString(), QStringLiteral("30003"));
        QCOMPARE(freed.count(), 1);
        QCOMPARE(freed.first().first().toString(), QStringLiteral("30000"));
        QCOMPARE(rows.count(), 2);
        QCOMPARE(resets.count(), 0);
        verifyAgreement();
        QVERIFY(storage->bindTime("30003", "10.0.0.1").has_value());
    }
};

QTEST_GUILESS_MAIN(PortBindingsTest)
#include "tst_port_bindings.moc"
