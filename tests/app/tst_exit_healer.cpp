// Dead exits replaced by the desktop (ExitHealer inside the home controller)
// against haldensim and the real engine runner: haldensim's admin interface
// drops single exits, relays through the port fail at the exit, the engine
// judges the port unhealthy and the healer rebinds the same local port to a
// line of the same place. One table per rule.
#include "home_fixture.h"
#include "memory_system_proxy.h"
#include "workflows/exit_healer.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <map>

using namespace halden::app;
using namespace std::chrono_literals;

namespace {
const QString kUser = QStringLiteral("healer_user");
const QString kPassword = QStringLiteral("healer pass 1");

QString q(const simtest::Json& j) { return QString::fromStdString(j.is_string() ? j.get<std::string>() : j.dump()); }
}  // namespace

class ExitHealerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<simtest::Sim> sim;
    std::unique_ptr<HomeEnv> env;
    QStringList said;  // the healer's log lines
    int first = 0;

    // A signed-in world with the engine running on a range of three ports;
    // checks every 200 ms, one replacement per port per 300 ms.
    void startWorld(int perWindow = 10, std::chrono::milliseconds window = 3600000ms) {
        env = std::make_unique<HomeEnv>(*sim, static_cast<quint16>(simtest::FreePort()));
        env->heal.check = 200ms;
        env->heal.interval = 300ms;
        env->heal.window = window;
        env->heal.perWindow = perWindow;
        std::optional<LoginModel> got;
        env->repo.login(kUser, kPassword, [&](const LoginModel& m) { got = m; });
        QTRY_VERIFY(got.has_value());
        env->f.config.saveLoginModel(*got);
        env->f.config.saveIsLogin(true);
        env->systemProxy = MemorySystemProxy::choice(std::make_shared<MemoryDesktop>());
        first = halden::test::freePortRange(3);
        env->f.config.saveBeginPort(QString::number(first));
        env->f.config.saveEndPort(QString::number(first + 2));
        env->newRun();
        env->home->ports()->reload();
        env->host.runEngine = true;
        bool started = false;
        env->home->startProxy([&](bool ok) { started = ok; });
        QTRY_VERIFY_WITH_TIMEOUT(started, 15000);
        said.clear();
        connect(env->home->exitHealer(), &ExitHealer::said, this, [this](const QString& line) { said << line; });
    }
    QString port(int i = 0) const { return QString::number(first + i); }

    simtest::Json exits(const std::string& query) { return sim->AdminGet("/admin/exits?" + query); }
    simtest::Json exitAt(const QString& ip) {
        const auto list = exits("ip=" + ip.toStdString() + "&num=1");
        return list.empty() ? simtest::Json() : list[0];
    }
    // A US city with at least `least` rotating exits.
    QString cityWith(std::size_t least) {
        std::map<std::string, std::size_t> count;
        for (const auto& e : exits("country=US&num=6000")) ++count[e["city"].get<std::string>()];
        for (const auto& [city, n] : count) {
            if (n >= least) return QString::fromStdString(city);
        }
        return {};
    }
    QList<LineModel> lines(const LineFilters& filters) {
        std::optional<QList<LineModel>> got;
        env->repo.getLineListRequest(filters, 20, false, [&](const QList<LineModel>& l) { got = l; });
        QTest::qWaitFor([&] { return got.has_value(); }, 10000);
        return got.value_or(QList<LineModel>{});
    }
    std::optional<LineModel> lineIn(const QString& city) {
        LineFilters f;
        f.country = QStringLiteral("US");
        f.city = city;
        const auto list = lines(f);
        if (list.isEmpty()) return std::nullopt;
        return list.first();
    }
    bool bind(const PortBinding& binding) {
        std::optional<BindResult> result;
        env->home->ports()->bind(binding, [&](BindResult r) { result = r; });
        QTest::qWaitFor([&] { return result.has_value(); }, 15000);
        return result && result->bound();
    }
    bool bindLine(const QString& p, const LineModel& line) {
        PortBinding b = PortBinding::line(p, line, std::nullopt, std::nullopt);
        b.type = 1;
        return bind(b);
    }
    QString boundIp(const QString& p) {
        const auto e = env->home->ports()->entry(p);
        return e && e->isBound() ? *e->bindIP : QString();
    }
    // A relay through the port; true when the page came through.
    bool relay(const QString& p, const std::string& url = {}) {
        const auto r = simtest::GetVia(url.empty() ? sim->account + "/" : url, "socks5h://127.0.0.1:" + p.toStdString());
        return r.status == 200;
    }
    void fault(const QString& ip, const char* mode) {
        sim->Admin("/admin/exits/fault", {{"ips", {ip.toStdString()}}, {"mode", mode}});
    }
    // Three relays fail at the exit: the engine judges the port unhealthy.
    void killExit(const QString& p, const QString& ip) {
        fault(ip, "drop");
        for (int i = 0; i < 3; ++i) QVERIFY(!relay(p));
    }
    QString health(const QString& p) {
        env->home->ports()->figures().read({});
        return env->home->ports()->figures().of(p.toInt()).value("health").toString();
    }
    int replacements() const { return static_cast<int>(said.filter(QStringLiteral("; replaced by ")).size()); }

private slots:
    void initTestCase() {
        sim = std::make_unique<simtest::Sim>(std::vector<std::string>{
            "--demo-user", kUser.toStdString(), "--demo-password", kPassword.toStdString()});
    }
    void init() {
        sim->Admin("/admin/fault/clear", simtest::Json::object());
        sim->Admin("/admin/exits/fault", {{"mode", "none"}});
        sim->Admin("/admin/balance", {{"user", kUser.toStdString()}, {"ip_num", 1000}});
    }
    void cleanup() { env.reset(); }

    // The setting is on unless turned off; the ports turned off in their
    // row menu are kept as decimal numbers, anything else in the stored
    // text ignored.
    void switchesAreKeptInTheSettingsStore() {
        HomeEnv e(*sim, static_cast<quint16>(simtest::FreePort()));
        AppConfig& config = e.f.config;
        QVERIFY(config.getAutoReplace());
        QVERIFY(e->settingViewModel()->isAutoReplace());
        e->settingViewModel()->toggleAutoReplace();
        QVERIFY(!config.getAutoReplace());
        e.f.prefs->setString(prefkeys::AutoReplaceOffPorts, QStringLiteral("abc, 30001,,99999,30001,-4"));
        QCOMPARE(e->exitHealer()->manualPorts(), QStringList{"30001"});
        QVERIFY(!e->exitHealer()->autoReplaceFor("30001"));
        QSignalSpy changed(e->exitHealer(), &ExitHealer::manualPortsChanged);
        e->exitHealer()->setAutoReplaceFor("30002", false);
        e->exitHealer()->setAutoReplaceFor("30001", true);
        e->exitHealer()->setAutoReplaceFor("30001", true);
        QCOMPARE(changed.count(), 2);
        QCOMPARE(config.getAutoReplaceOffPorts(), QStringList{"30002"});
        QVERIFY(e->exitHealer()->autoReplaceFor("30001"));
    }

    // A dropped exit is replaced within a bound time by a line of the same
    // city (of the same country when the city has no other one online); the
    // local port stays and relays again; the row's note, one message and
    // the log name the old and the new exit.
    void deadExitIsReplacedFromTheSamePlace_data() {
        QTest::addColumn<bool>("cityEmptied");
        QTest::newRow("same city") << false;
        QTest::newRow("the city has no other: same country") << true;
    }
    void deadExitIsReplacedFromTheSamePlace() {
        QFETCH(bool, cityEmptied);
        startWorld();
        const QString city = cityWith(4);
        QVERIFY(!city.isEmpty());
        const auto line = lineIn(city);
        QVERIFY(line);
        QVERIFY(bindLine(port(), *line));
        QTRY_VERIFY_WITH_TIMEOUT(relay(port()), 10000);
        std::vector<std::string> offline;
        if (cityEmptied) {
            for (const auto& e : exits("country=US&num=6000")) {
                if (q(e["city"]) == city && q(e["ip"]) != line->ip) offline.push_back(e["ip"]);
            }
            sim->Admin("/admin/exits", {{"ips", offline}, {"online", false}});
        }
        env->home->systemProxy()->useAsSystemProxy(port());
        QCOMPARE(env->home->systemProxy()->port(), port());
        env->f.toast.clearHistory();
        killExit(port(), line->ip);
        const auto dead = std::chrono::steady_clock::now();
        QTRY_VERIFY_WITH_TIMEOUT(!boundIp(port()).isEmpty() && boundIp(port()) != line->ip, 10000);
        QVERIFY(std::chrono::steady_clock::now() - dead < 5s);
        const QString now = boundIp(port());
        const auto was = exitAt(line->ip), is = exitAt(now);
        QCOMPARE(q(is["code"]), q(was["code"]));
        if (cityEmptied) QVERIFY(q(is["city"]) != city);
        else QCOMPARE(q(is["city"]), city);
        QVERIFY2(relay(port()), "the same local port relays through the new exit");
        QCOMPARE(env->home->systemProxy()->port(), port());  // nothing to reconfigure

        const QVariantMap note = env->home->exitHealer()->notes().value(port()).toMap();
        QCOMPARE(note.value("was").toString(), line->ip);
        QCOMPARE(note.value("wasCity").toString(), city);
        QCOMPARE(note.value("ip").toString(), now);
        QCOMPARE(env->f.toast.toasts().filter("replaced by").size(), 1);
        QVERIFY(env->f.toast.toasts().filter("replaced by").first().contains(now));
        const QStringList lines = said.filter("replaced by " + now);
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().contains("exit " + line->ip));
        // Recorded as a line-list binding and reported to the today list.
        QCOMPARE(env->home->ports()->entry(port())->type, std::optional<qint64>(1));
        QTRY_VERIFY(CryptoUtils::tolvaneDecrypto(env->home->todayRecords().value(0).ip) == now);
        if (!offline.empty()) sim->Admin("/admin/exits", {{"ips", offline}, {"online", true}});
    }

    // Two ports dead at one check: both replaced, never with the exit the
    // other port holds, and told in one message.
    void severalAtOneCheckAreOneMessage() {
        startWorld();
        const QString city = cityWith(6);
        LineFilters f;
        f.country = QStringLiteral("US");
        f.city = city;
        const auto list = lines(f);
        QVERIFY(list.size() >= 2);
        QVERIFY(bindLine(port(0), list[0]));
        QVERIFY(bindLine(port(1), list[1]));
        // Stop the checks so both turn dead before the next one.
        env->f.toast.clearHistory();
        env->f.config.saveAutoReplace(false);
        killExit(port(0), list[0].ip);
        killExit(port(1), list[1].ip);
        QTRY_COMPARE(health(port(0)), QStringLiteral("unhealthy"));
        QTRY_COMPARE(health(port(1)), QStringLiteral("unhealthy"));
        env->f.config.saveAutoReplace(true);
        QTRY_VERIFY_WITH_TIMEOUT(boundIp(port(0)) != list[0].ip && boundIp(port(1)) != list[1].ip, 10000);
        QVERIFY(boundIp(port(0)) != boundIp(port(1)));
        QCOMPARE(env->f.toast.toasts().filter("2 dead exits were replaced").size(), 1);
        QCOMPARE(env->f.toast.toasts().filter("replaced by").size(), 0);
    }

    // What never triggers a replacement: a target that refuses (the exit
    // answered), the setting off, the port's own switch off, a static exit.
    void notReplaced_data() {
        QTest::addColumn<QString>("why");
        QTest::newRow("the target refuses") << "target";
        QTest::newRow("the setting is off") << "setting";
        QTest::newRow("the port's switch is off") << "port";
        QTest::newRow("a static exit") << "static";
    }
    void notReplaced() {
        QFETCH(QString, why);
        startWorld();
        QString ip;
        if (why == u"static") {
            std::optional<QList<LineModel>> statics;
            env->repo.staticListRequest("all", "", false, [&](const QList<LineModel>& l) { statics = l; });
            QTRY_VERIFY(statics.has_value() && !statics->isEmpty());
            ip = statics->first().ip;
            PortBinding b = PortBinding::fixed(port(), statics->first(), std::nullopt);
            QVERIFY(bind(b));
        } else {
            const auto line = lineIn(cityWith(4));
            QVERIFY(line);
            QVERIFY(bindLine(port(), *line));
            ip = line->ip;
        }
        if (why == u"setting") env->home->settingViewModel()->setAutoReplace(false);
        if (why == u"port") env->home->exitHealer()->setAutoReplaceFor(port(), false);
        QTRY_VERIFY_WITH_TIMEOUT(relay(port()), 10000);
        if (why == u"target") {
            const int closed = simtest::FreePort();
            for (int i = 0; i < 5; ++i) QVERIFY(!relay(port(), "http://127.0.0.1:" + std::to_string(closed) + "/"));
            QTest::qWait(1500);
            QVERIFY(health(port()) != u"unhealthy");
        } else {
            killExit(port(), ip);
            QTRY_COMPARE(health(port()), QStringLiteral("unhealthy"));
            QTRY_VERIFY(said.filter("exit " + ip + " is dead").size() == 1);
            QTest::qWait(1500);
        }
        QCOMPARE(boundIp(port()), ip);
        QCOMPARE(replacements(), 0);
        if (why == u"target") return;
        QCOMPARE(said.filter("exit " + ip + " is dead").size(), 1);  // said once
        // "Replace" on the dead row does it by hand, once.
        env->home->exitHealer()->replaceNow(port());
        QTRY_VERIFY_WITH_TIMEOUT(!boundIp(port()).isEmpty() && boundIp(port()) != ip, 10000);
        QCOMPARE(replacements(), 1);
        QVERIFY(relay(port()));
    }

    // A flapping exit (every new exit dies too): at most `perWindow`
    // replacements of the port within the window.
    void perWindowBoundHoldsUnderAFlappingExit() {
        startWorld(3, 60000ms);
        const auto line = lineIn(cityWith(8));
        QVERIFY(line);
        QVERIFY(bindLine(port(), *line));
        QString exit = line->ip;
        for (int i = 0; i < 5; ++i) {
            killExit(port(), exit);
            if (!QTest::qWaitFor([&] { return boundIp(port()) != exit; }, 4000)) break;
            exit = boundIp(port());
        }
        QCOMPARE(replacements(), 3);
        QCOMPARE(boundIp(port()), exit);
        QTRY_VERIFY(!said.filter("3 replacements within 60 s already").isEmpty());
        QTest::qWait(1000);
        QCOMPARE(replacements(), 3);
        QCOMPARE(boundIp(port()), exit);
    }

    // Signing out while a replacement is under way (the service's line list
    // is slow): nothing is bound after it, in the store or the engine.
    void nothingAfterSignOut() {
        startWorld();
        const auto line = lineIn(cityWith(4));
        QVERIFY(line);
        QVERIFY(bindLine(port(), *line));
        sim->Admin("/admin/records/clear", simtest::Json::object());
        sim->Admin("/admin/fault", {{"path", "/api/get_line_list"}, {"delay_ms", 2000}});
        killExit(port(), line->ip);
        // The search has asked for lines and waits for them.
        QTRY_VERIFY_WITH_TIMEOUT(!sim->AdminGet("/admin/requests?path=/v1/get_ip").empty(), 10000);
        QTest::qWait(300);
        env->home->logout();
        // The search under way ends without binding.
        QTRY_VERIFY_WITH_TIMEOUT(!said.filter("not replaced: signed out").isEmpty(), 5000);
        QTest::qWait(500);
        QCOMPARE(replacements(), 0);
        QVERIFY(boundIp(port()).isEmpty());
        for (const auto& e : env->storage.getPortForwardList()) QVERIFY(!e.isBound());
        QVERIFY(!relay(port()));
    }
};

QTEST_MAIN(ExitHealerTest)
#include "tst_exit_healer.moc"
