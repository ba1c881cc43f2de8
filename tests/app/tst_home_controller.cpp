// The home controller against haldensim and the real engine runner: the
// start-up order, sign-in and the engine start, replaying bindings, the row
// menu and port sub-menu, binding and freeing ports (what the engine and the
// services received, what the stores hold), expiry and the today window on
// a settable clock, the line, today and favourites lists.
#include "common/macro.h"
#include "home_fixture.h"
#include "memory_system_proxy.h"
#include "raw_http_server.h"
#include "pages/home/viewModel/home_search_view_model.h"
#include "s5_proxy_plugin.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <limits>
#include <mutex>

Q_DECLARE_METATYPE(halden::app::NetworkInterfaceInfo)
#include <QTest>

using namespace halden::app;

namespace {

const QString kUser = QStringLiteral("demo_user");
// The space and the '&' have to be escaped in a form body, so a sign-in that succeeds with this
// password also shows that they arrive intact.
const QString kPassword = QStringLiteral("demo pass&1");

using LineListArgs = HomePageController::LineListArgs;

// A value that is not a JSON string comes back in angle brackets: the number 5 gives "<5>", which
// does not equal "5". A field sent with the wrong JSON type therefore fails the comparison instead
// of passing by its printed form.
QString q(const simtest::Json& j) {
    return j.is_string() ? QString::fromStdString(j.get<std::string>()) : "<" + QString::fromStdString(j.dump()) + ">";
}

// A line of the given ip with made-up scrambled fields, for fault replies.
simtest::Json lineJson(const std::string& ip, const std::optional<std::string>& ping) {
    simtest::Json j{{"ip", ip},         {"code", "US"},   {"country", "United States"}, {"city", "Boston"},
                    {"isp", "Comcast"}, {"sn", "sn"},     {"server", "srv"},             {"postal", "02101"},
                    {"state", "MA"},    {"forward", "fw"}};
    // Without a ping the key is left out altogether instead of being sent as null, which is the
    // case the controller has to show as "no ping".
    if (ping) j["ping"] = *ping;
    return j;
}

// The service's success reply as text: code 0, an empty msg and the payload under data. It is
// dumped to a string because a fault takes its "body" as the finished text of the reply.
std::string envelope(const simtest::Json& data) { return simtest::Json{{"code", 0}, {"msg", ""}, {"data", data}}.dump(); }

// The engine behind the host's real plug-in, as far as the control port
// goes: X5Go returns at once for a port another program holds (all of them
// with `allHeld`), else the engine "listens" there, as X5ApiPort then says.
struct StandInEngine {
    // The state is static because the plug-in is given plain function pointers, which carry no
    // object. It therefore outlives a test, and reset() has to run before a plug-in is built on
    // these functions.
    static inline std::mutex mutex;
    static inline int64_t heldByOthers = 0;
    static inline bool allHeld = false;
    // 0 means that nothing listens. It is atomic because apiPort() reads it without taking the
    // mutex, while the other fields are read and written under the lock.
    static inline std::atomic<int64_t> listening{0};
    static inline std::string key;

    // Clears the port and key of an earlier test as well as setting the new conditions. Without
    // zeroing `listening`, apiPort() would report the former test's port before the engine had
    // been started at all.
    static void reset(int64_t held, bool all = false) {
        std::lock_guard lock(mutex);
        heldByOthers = held, allHeld = all, listening = 0, key.clear();
    }
    // Takes the engine's full argument list but looks at the control port alone. A held port shows
    // only by `listening` staying as it was: with 40000 held, a call for 40000 leaves apiPort() at
    // 0, and a following call for 40001 makes it 40001.
    static void go(const char*, int64_t, const char*, int64_t, int64_t, int64_t, int64_t apiPort, const char*,
                   int64_t, const char*, int64_t, const char*, int64_t, const char*, int64_t) {
        std::lock_guard lock(mutex);
        if (!allHeld && apiPort != heldByOthers) listening = apiPort;
    }
    // Copies exactly n bytes, so the text needs no terminating null and the caller's buffer need
    // not outlive the call.
    static void setKey(const char* k, int64_t n) {
        std::lock_guard lock(mutex);
        key.assign(k, static_cast<size_t>(n));
    }
    static int64_t apiPort() { return listening.load(); }
    // Reads under the same lock as setKey(), so a key written from another thread is never seen
    // half copied.
    static QString keyGiven() {
        std::lock_guard lock(mutex);
        return QString::fromStdString(key);
    }
};

// What the server received last (nothing: empty).
QByteArray lastTarget(const RawHttpServer& server) {
    // last() must not be called on an empty list, and polling starts before the first request has
    // arrived. The empty array simply fails the comparison, so a QTRY_COMPARE goes on waiting.
    return server.received().isEmpty() ? QByteArray() : server.received().last().target;
}

// An engine's scrambled "OK" to every call.
RawHttpServer::Reply engineOk() {
    return {200, "text/html", CryptoUtils::tolvaneEncrypto(R"({"code":0,"data":{},"msg":"OK"})").toUtf8(), {}, false};
}

}  // namespace

// The Qt Test fixture for the controller. initTestCase() runs once, and init() and cleanup() run
// around each test function and around each row of a data-driven one. The simulator is shared, so
// what a test leaves in the service's lists can be seen by later tests, which have to allow for
// it.
class HomeControllerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<simtest::Sim> sim;
    // Tests that need a particular engine port or link replace this world. They do so before
    // storing the sign-in and the port range, because those belong to the world they were saved
    // through.
    std::unique_ptr<HomeEnv> env;
    // The host's real plug-in, when a test uses it (after `env` goes).
    std::unique_ptr<halden::host::S5ProxyPlugin> hostPlugin;

    // The service's recorded requests for one path, oldest first, so [0] is the first and back()
    // the latest. Counts run from the last "/admin/records/clear", which init() does and some
    // tests repeat after their own preparation.
    simtest::Json recorded(const std::string& path) { return sim->AdminGet("/admin/requests?path=" + path); }
    QStringList operateTags() {
        QStringList tags;
        // A report without an "operate" field gives an empty tag instead of throwing, so one odd
        // record does not end the test.
        for (const auto& r : recorded("/log/operate")) tags << q(r["form"].value("operate", simtest::Json("")));
        return tags;
    }
    // Installs a reply for coming requests on a path. "times" counts the requests it serves, so it
    // has to be set right before the call it is meant for, or an earlier request on that path uses
    // it up. A failing QVERIFY here marks the test failed but returns only from this helper.
    void fault(const simtest::Json& body) { QVERIFY(sim->Admin("/admin/fault", body).value("ok", false)); }

    // Signs in through the service and stores the record as a sign-in does.
    void storeSignIn(LoginModel* out = nullptr) {
        std::optional<LoginModel> got;
        // Goes through the repository and not through the controller, so no engine start and no
        // list loading follow from it. The service still records the request, so a later count of
        // "/v2/user/login" includes this one unless the records are cleared.
        env->repo.login(kUser, kPassword, [&](const LoginModel& m) { got = m; });
        QTRY_VERIFY(got.has_value());
        // Through the config, so its in-memory copy of the record agrees.
        env->f.config.saveLoginModel(*got);
        env->f.config.saveIsLogin(true);
        if (out) *out = *got;
    }
    // A second world with this one's signed-in user, a range of `count`
    // ports from `first`, and the engine's control API at `enginePort`
    // (unless `started` is false: the engine has not named its port yet).
    std::unique_ptr<HomeEnv> sameUserWithEngineAt(quint16 enginePort, int first, int count, bool started = true) {
        // The second world shares nothing with the first by itself. Copying the secure items
        // carries the signed-in record over without another sign-in at the service, which would
        // replace the session the running engine was started with.
        auto other = std::make_unique<HomeEnv>(*sim, enginePort);
        // This tells the link which port the engine listens on. Left out, the link has no port to
        // call, and binds fail before anything is sent.
        if (started) other->link->engineStarted(enginePort);
        other->f.secure.items = env->f.secure.items;
        other->f.config.saveIsLogin(true);
        other->f.config.saveBeginPort(QString::number(first));
        // The stored end port belongs to the range: first 30000 with a count of 2 is stored as
        // 30000 and 30001.
        other->f.config.saveEndPort(QString::number(first + count - 1));
        return other;
    }
    // The today list loaded with the controller's clock at `now`.
    void refreshTodayListAt(qint64 now) {
        // Expiry and the today window are judged against this clock when the list is loaded, so
        // moving it and reloading stands in for hours of waiting. The value stays in force after
        // the call returns.
        env->fixedNow = now;
        bool done = false;
        env->home->getTodayListRequest(false, [&](const auto&) { done = true; });
        QTRY_VERIFY(done);
    }
    // Signs in through the controller, as the sign-in dialog does.
    void signInAs(const QString& user, const QString& password) {
        // The account and password go through the controller's text fields, because login() takes
        // them from there. The callback covers the sign-in alone; callers wait separately for what
        // follows it, such as an engine start.
        bool signedIn = false;
        env->home->setAccountTextController(user);
        env->home->setPasswordTextController(password);
        env->home->login([&] { signedIn = true; });
        QTRY_VERIFY(signedIn);
    }
    // A port range of `count` free ports in the store.
    int storeFreeRange(int count) {
        // Asks for ports that are free on this machine, because the real engine opens them.
        // Returns the first; the others follow without gaps, so a count of 3 from 41000 gives
        // 41000, 41001 and 41002.
        const int first = halden::test::freePortRange(count);
        env->f.config.saveBeginPort(QString::number(first));
        env->f.config.saveEndPort(QString::number(first + count - 1));
        return first;
    }
    // The engine, started through the controller as at start-up.
    void startEngine() {
        // Without this flag the host only records the start call. With it the real engine process
        // runs, and env->host.engine, whose output several tests search, must then be set.
        env->host.runEngine = true;
        bool started = false;
        env->home->startProxy([&](bool ok) { started = ok; });
        QTRY_VERIFY_WITH_TIMEOUT(started, 15000);
        QVERIFY(env->host.engine);
    }
    // Asks the service directly, so the controller's line list stays as it was. The request is
    // recorded like any other, so tests that count line-list requests clear the records
    // afterwards. It returns a value, which rules out the QTRY macros; a timeout shows as an empty
    // list, so callers check the size where it matters.
    QList<LineModel> fetchLines(int num) {
        std::optional<QList<LineModel>> lines;
        env->repo.getLineListRequest({}, num, false, [&](const QList<LineModel>& l) { lines = l; });
        QTest::qWaitFor([&] { return lines.has_value(); }, 10000);
        return lines.value_or(QList<LineModel>{});
    }
    // Three outcomes: true for bound, false for refused or failed, and nullopt when no answer came
    // within 15 seconds. Tests compare with std::optional<bool>(true) or (false), so a callback
    // that never runs is not taken for a refusal.
    std::optional<bool> bind(const QString& port, SetPortType type, const std::optional<LineModel>& line,
                             const std::optional<TodayListModel>& today = std::nullopt,
                             const std::optional<FavoriteListModel>& favorite = std::nullopt) {
        std::optional<bool> result;
        // setPortSession() takes the favourite before the today entry, while this helper takes
        // them the other way round. Swapping them here would hand the record over as the wrong
        // source.
        env->home->setPortSession(port, type, line, favorite, true, today, [&](bool ok) { result = ok; });
        QTest::qWaitFor([&] { return result.has_value(); }, 15000);
        return result;
    }
    // Reads the store and not the controller's rows, because the two may differ on purpose: a
    // binding that could not be replayed is shown as free but stays stored. nullopt means the port
    // has no entry; tests that dereference the result rely on the port being in the stored range.
    std::optional<PortForwardModel> storedPort(const QString& port) {
        for (const auto& e : env->storage.getPortForwardList()) {
            if (e.port == port) return e;
        }
        return std::nullopt;
    }
    // A world whose engine control port is `asked`, started by the host's
    // real plug-in over the stand-in engine (other programs hold `asked`,
    // or with `allHeld` every port), signed in with the range 30000-30001.
    void signedInWithTheHostPlugin(int asked, bool allHeld) {
        StandInEngine::reset(asked, allHeld);
        env = std::make_unique<HomeEnv>(*sim, static_cast<quint16>(asked));
        hostPlugin = std::make_unique<halden::host::S5ProxyPlugin>(
            halden::host::EngineEntries{&StandInEngine::go, &StandInEngine::setKey, &StandInEngine::apiPort});
        // Replaces the handler of the host's channel, so the controller's host calls reach the
        // real plug-in. The lambda keeps a bare pointer, which is why cleanup() destroys `env`
        // before `hostPlugin`.
        env->host.messenger.setMethodCallHandler(
            env->host.channel.name(),
            [p = hostPlugin.get()](const halden::channel::MethodCall& call, halden::channel::ReplyHandler reply) {
                p->handleMethodCall(call, reply);
            });
        storeSignIn();
        env->f.config.saveBeginPort("30000");
        env->f.config.saveEndPort("30001");
    }
    // Starts the App with a binding stored for port 30000 and waits until
    // its replay reaches `engine` (the start-up sign-in fails, so no today
    // list expires the binding).
    bool startAndReplayInto(const RawHttpServer& engine) {
        // A type 1 binding is replayed through "/api/set_port_session", the target waited for
        // below. A static one (type 4) goes to another target and would never end this wait.
        env->storage.updatePortForwardList(1, "30000", "198.51.100.7", "a");
        fault({{"path", "/v2/user/login"}, {"code", 5}, {"msg", "busy"}, {"times", 1}});
        env->home->onInit();
        // Start-up runs asynchronously, so the server's list is polled while the event loop turns.
        // False means no binding arrived within 10 seconds; callers put the call in QVERIFY.
        return QTest::qWaitFor(
            [&] {
                return std::any_of(engine.received().begin(), engine.received().end(),
                                   [](const auto& r) { return r.target == "/api/set_port_session"; });
            },
            10000);
    }
    // A page fetched through a local proxy port (the engine's binding).
    bool proxies(const QString& port) {
        // With socks5h the proxy resolves the host name, so the whole request depends on the port.
        // The text in the body is checked as well as the status, so a 200 from something else on
        // that port does not count as relaying.
        const auto r = simtest::GetVia(sim->account + "/", "socks5h://127.0.0.1:" + port.toStdString());
        return r.status == 200 && r.body.find("HaldenRelay") != std::string::npos;
    }

    // The next `times` line-list replies serve `lines`.
    void serveLines(const QList<LineModel>& lines, int times = 1) {
        // The models go back to JSON through their own toJson(), so what the controller parses
        // from the reply can be compared with the original lines. Several uses need a matching
        // `times`, since each line-list request takes one.
        simtest::Json page = simtest::Json::array();
        for (const auto& line : lines) page.push_back(simtest::Json::parse(jsonText(line.toJson()).toStdString()));
        fault({{"path", "/api/get_line_list"}, {"body", envelope(page)}, {"times", times}});
    }
    // The controller's line list holds `lines`.
    void listLines(const QList<LineModel>& lines) {
        // The reply is queued first and then taken by the controller's own load, so nothing else
        // may ask for lines in between. The final comparison shows that the records survived the
        // way through JSON and that their order was kept.
        serveLines(lines);
        bool loaded = false;
        env->home->getLineListRequest(LineListArgs(), [&](Outcome<QList<LineModel>>) { loaded = true; });
        QTRY_VERIFY(loaded);
        QCOMPARE(env->home->lineRecords(), lines);
    }
    // "Forward ALL Port" from the row menu, answered "YES" when asked.
    void clickForwardAll() {
        // The spy is set up before the click because it counts only what is emitted while it
        // exists. Use this for runs that ask for confirmation; with a location search the run
        // starts without asking and this wait would fail.
        QSignalSpy confirm(env->home.get(), &HomePageController::openAllPortConfirmRequested);
        env->home->forwardAllPortClick();
        QTRY_COMPARE(confirm.count(), 1);
        env->home->startForwardAllPort();
    }
    // Records the signals that open and close the dialogs of a forward-all run. Create it before
    // the run starts. The tests check the counts that must stay 0 as well, since a run ends with
    // either the result or the recharge dialog.
    struct RunDialogs {
        QSignalSpy insufficient, extracting, extractingClosed, result, recharge;
        explicit RunDialogs(HomePageController* h)
            : insufficient(h, &HomePageController::openAllPortIpInsufficientRequested),
              extracting(h, &HomePageController::extractingAllPortRequested),
              extractingClosed(h, &HomePageController::extractingAllPortCloseRequested),
              result(h, &HomePageController::extractAllPortSucceedRequested),
              recharge(h, &HomePageController::openAllPortRechargeRequested) {}
    };

private slots:
    // Starting the simulator is done once for the whole class. The account given here is the one
    // storeSignIn() uses and the one whose balance init() sets.
    void initTestCase() {
        sim = std::make_unique<simtest::Sim>(std::vector<std::string>{
            "--demo-user", kUser.toStdString(), "--demo-password", kPassword.toStdString()});
    }

    // Faults, recorded requests and the balance are put back before each test or row; a fault left
    // over from a failed test would otherwise answer a request of the next one. What these calls
    // do not cover, such as the service's today list, carries over.
    void init() {
        sim->Admin("/admin/fault/clear", simtest::Json::object());
        sim->Admin("/admin/records/clear", simtest::Json::object());
        sim->Admin("/admin/balance", {{"user", kUser.toStdString()}, {"ip_num", 1000}});
        // The engine port is free, so until a test starts an engine or puts a server there, calls
        // to it find nobody listening.
        env = std::make_unique<HomeEnv>(*sim, static_cast<quint16>(simtest::FreePort()));
    }
    void cleanup() {
        // The world goes first: its messenger's handler holds a bare pointer to the plug-in, which
        // has to outlive every call that can still reach it.
        env.reset();
        hostPlugin.reset();
    }

    // Plays three starts over the same stores. The first report of the installation is made to
    // fail, so the second start must send it again; once that one succeeded, the third must not.
    // The recorded count goes 1, 2 and stays 2.
    void freshInstallAsksForSignInAndReportsTheInstallationOnce() {
        fault({{"path", "/log/install"}, {"code", 5}, {"msg", "later"}, {"times", 1}});
        {
            QSignalSpy signIn(env->home.get(), &HomePageController::loginPageRequested);
            env->home->onInit();
            QTRY_COMPARE(signIn.count(), 1);
            // The default range reached the store before the port list was built.
            QCOMPARE(env->f.config.getBeginPort(), QStringLiteral("30000"));
            // Both ends belong to the range: 30049 - 30000 + 1 = 50 rows, the first and last of
            // which are checked below.
            QCOMPARE(env->f.config.getEndPort(), QStringLiteral("30049"));
            const auto ports = env->home->portForwardRecords();
            QCOMPARE(ports.size(), 50);
            QCOMPARE(ports.first().port + "-" + ports.last().port, QStringLiteral("30000-30049"));
            QVERIFY(!env->home->isLogin());
            // The flag is read from the preferences directly: it must have been written as false,
            // not merely be absent and read as false by default.
            QCOMPARE(env->f.prefs->getBool("IsLogin"), std::optional<bool>(false));
            QCOMPARE(env->home->appVersion(), QStringLiteral("1.2.3"));
            QCOMPARE(env->home->deviceIp(), QStringLiteral("192.168.1.5"));
            QTRY_COMPARE(env->home->localIp(), QStringLiteral("127.0.0.1"));
            QTRY_VERIFY(env->home->configModel().area_json.has_value());
            QCOMPARE(env->home->searchViewModel()->apiPortText(), QString::number(env->enginePort));
            QTRY_COMPARE(recorded("/log/install").size(), 1u);
            QTRY_VERIFY(env->f.toast.toasts().contains("error: later"));
            // The flag is cleared only by a report that succeeded. Cleared on sending, a service
            // that was briefly down would lose the installation for good.
            QVERIFY(env->f.config.getIsFirstInstallation());  // the report failed
            QVERIFY(env->host.starts.isEmpty());
        }
        env->newRun().onInit();
        QTRY_COMPARE(recorded("/log/install").size(), 2u);
        QTRY_VERIFY(!env->f.config.getIsFirstInstallation());
        QSignalSpy signIn(&env->newRun(), &HomePageController::loginPageRequested);
        env->home->onInit();
        QTRY_COMPARE(signIn.count(), 1);
        // Gives a wrongly sent third report time to arrive; without the pause the count would be 2
        // simply because nothing had been sent yet.
        QTest::qWait(200);
        QCOMPARE(recorded("/log/install").size(), 2u);
    }

    // Follows the usual start with a remembered account: the engine is started from the stored
    // record, the account is signed in again, and the user's lists are loaded. Later sign-ins with
    // the same values and a sign-out must both leave the engine running.
    void storedSignInStartsTheEngineOnceAndSignsInAgain() {
        env = std::make_unique<HomeEnv>(*sim, EngineLink::kDefaultPort);  // only recorded: no engine runs here
        LoginModel stored;
        storeSignIn(&stored);
        env->f.config.saveBeginPort("30000");
        env->f.config.saveEndPort("30049");
        // Drops the request storeSignIn() made, so that the one counted below is the start-up
        // sign-in.
        sim->Admin("/admin/records/clear", simtest::Json::object());
        env->newRun().onInit();
        QTRY_COMPARE(env->host.starts.size(), 1);
        const auto& start = env->host.starts.first();
        QCOMPARE(start.value("username"), kUser);
        QCOMPARE(start.value("password"), kPassword);
        QCOMPARE(start.value("server"), QStringLiteral("127.0.0.1"));
        QCOMPARE(start.value("startPort"), QStringLiteral("30000"));
        // The count is worked out from the inclusive range, 30049 - 30000 + 1, and travels as text
        // like the other start values.
        QCOMPARE(start.value("portNum"), QStringLiteral("50"));
        QCOMPARE(start.value("apiPort"), QStringLiteral("9049"));
        // The session is the stored one. The start does not wait for the start-up sign-in to bring
        // a new one.
        QCOMPARE(start.value("session"), *stored.session_id);
        // The key, handed over in-process with the start values.
        QCOMPARE(start.value("apiKey"), kTestApiKey);
        QVERIFY(env->home->isEngineStarted());
        QVERIFY(env->home->isLogin());
        QCOMPARE(env->home->accountTextController(), kUser);
        // Signed in again with the stored name in "email", then the user's data.
        QTRY_COMPARE(recorded("/v2/user/login").size(), 1u);
        QCOMPARE(q(recorded("/v2/user/login")[0]["form"]["email"]), kUser);
        for (const char* path : {"/v1/get_ip", "/api/get_line_list", "/api/get_tl", "/api/collect_list"}) {
            // Exactly one request per list is required, so a start that loads a list twice fails
            // here as well as one that forgets it.
            QTRY_VERIFY2(recorded(path).size() == 1u, path);
        }
        QTRY_COMPARE(env->home->ipsNumber(), 1000);
        // A second sign-in in the same run does not start the engine again.
        bool signedIn = false;
        env->home->login([&] { signedIn = true; });
        QTRY_VERIFY(signedIn);
        QTest::qWait(100);
        QCOMPARE(env->host.starts.size(), 1);

        // Signing out keeps the engine; the record is gone.
        env->home->logout();
        QVERIFY(!env->home->isLogin());
        QCOMPARE(env->home->ipsNumber(), 0);
        // Removal from the secure store may finish after logout() has returned, hence the wait,
        // while the login flag and the IP count are checked at once.
        QTRY_VERIFY(!env->f.secure.items.contains("LoginModel"));
        QVERIFY(env->home->isEngineStarted());
    }

    // A failed start must not be remembered as done, or the engine could not start again in the
    // same run. The second half checks that a bad range is turned away before the host is asked.
    void aFailedStartCanBeTriedAgain() {
        storeSignIn();
        env->f.config.saveBeginPort("30000");
        env->f.config.saveEndPort("30049");
        env->host.failNext = true;
        std::optional<bool> first;
        env->home->startProxy([&](bool ok) { first = ok; });
        QTRY_VERIFY(first.has_value());
        QVERIFY(!*first);
        QVERIFY(!env->home->isEngineStarted());
        // The next sign-in starts it.
        env->home->setAccountTextController(kUser);
        env->home->setPasswordTextController(kPassword);
        env->home->login();
        // The host counts failed start calls too: one from the failed try, one from the sign-in.
        QTRY_COMPARE(env->host.starts.size(), 2);
        QTRY_VERIFY(env->home->isEngineStarted());

        // A port range that is not a number: nothing reaches the host.
        env->newRun();
        env->f.config.saveBeginPort("30x");
        std::optional<bool> bad;
        env->home->startProxy([&](bool ok) { bad = ok; });
        QTRY_VERIFY(bad.has_value());
        QVERIFY(!*bad);
        // Still 2: "30x" does not parse as a port, so startProxy() reports failure without calling
        // the host. Passed on, the bad text would reach the engine as a start value.
        QCOMPARE(env->host.starts.size(), 2);
        QVERIFY(!env->home->isEngineStarted());
    }

    // Three bindings from different sources are stored and then replayed by a new run into the
    // real engine. The two rotating ones must relay again; the static one is replayed from its own
    // record. Replaying must not look like a new extraction to the service.
    void storedBindingsAreReplayedIntoTheEngine() {
        storeSignIn();
        const int first = storeFreeRange(3);
        const QString a = QString::number(first), b = QString::number(first + 1), c = QString::number(first + 2);
        const auto lines = fetchLines(2);
        QCOMPARE(lines.size(), 2);
        // Bound in an earlier run: a from the line list, b from the today
        // list (its address scrambled), c a static exit.
        TodayListModel today;
        today.sn = lines[1].sn, today.server = lines[1].server, today.forward = lines[1].forward;
        // Today entries hold their address scrambled, while line records hold it plain. The replay
        // has to unscramble it, and port b relaying further down shows that it did.
        today.ip = CryptoUtils::tolvaneEncrypto(lines[1].ip);
        today.country = lines[1].country, today.state = lines[1].state, today.city = lines[1].city;
        // Reported then, so the service's today list still shows them.
        for (const auto& l : lines) {
            bool reported = false;
            env->repo.putTodayListRequest({l.sn, l.server, a, QString::number(QDateTime::currentSecsSinceEpoch()), l.ip,
                                           l.code, l.state, l.city, ""},
                                          [&] { reported = true; });
            QTRY_VERIFY(reported);
        }
        env->storage.getPortForwardList();
        // The number is the kind of source: 1 for the line list, 2 for the today list, 4 for a
        // static exit. PortSources carries the matching record, which the replay needs in addition
        // to the address.
        env->storage.updatePortForwardList(1, a, lines[0].ip, lines[0].city, PortSources{lines[0]});
        env->storage.updatePortForwardList(2, b, lines[1].ip, lines[1].city, PortSources{std::nullopt, today});
        LineModel staticExit = lines[0];  // replayed from its own record
        staticExit.ip = "203.0.113.9", staticExit.city = "x";
        env->storage.updatePortForwardList(4, c, "203.0.113.9", "x", PortSources{staticExit});
        env->newRun();
        env->host.runEngine = true;
        // The start-up sign-in fails: the stored record and session stay
        // (a new session would end the one the engine was started with).
        fault({{"path", "/v2/user/login"}, {"code", 5}, {"msg", "busy"}, {"times", 1}});
        env->home->onInit();
        QTRY_COMPARE_WITH_TIMEOUT(env->host.starts.size(), 1, 15000);
        // The runner prints the requests it receives, so its output serves as the record of what
        // reached the engine.
        QTRY_VERIFY_WITH_TIMEOUT(env->host.engine && env->host.engine->Output().find("/api/set_port_session") !=
                                                          std::string::npos,
                                 15000);
        QTRY_VERIFY_WITH_TIMEOUT(proxies(a) && proxies(b), 15000);
        QVERIFY(env->home->isLogin());
        QVERIFY(env->f.secure.items.contains("LoginModel"));
        // One request per rotating binding, in list order; replayed ones are
        // neither stored again nor reported.
        const std::string out = env->host.engine->Output();
        // Counts each occurrence by searching on from one character past the last hit. Ports a and
        // b give 2; the static exit is sent to a different target and does not add to it.
        std::size_t count = 0;
        for (std::size_t at = out.find("/api/set_port_session"); at != std::string::npos;
             at = out.find("/api/set_port_session", at + 1)) {
            ++count;
        }
        QCOMPARE(count, 2u);
        QTest::qWait(100);
        // Both reports come from the loop above that prepared the service's list, so the replay
        // added none.
        QCOMPARE(recorded("/api/put_tl").size(), 2u);
        QCOMPARE(storedPort(c)->bindIP, std::optional<QString>("203.0.113.9"));
    }

    // The engine is started with one account's name, password and session, so it must start again
    // when these change and must not when they are the same. The steps run in order: start-up, the
    // same account, another account, sign-out, and that other account again.
    void aSignInWithOtherCredentialsStartsTheEngineOnceMore() {
        // An engine that accepts every binding: the replays are counted.
        RawHttpServer engine;
        const QString ok = CryptoUtils::tolvaneEncrypto(R"({"code":0,"data":{},"msg":"OK"})");
        // A single scripted reply answers every request that follows, so the number of replays
        // does not depend on the script's length.
        engine.script({{200, "text/html", ok.toUtf8(), {}, false}});
        env = std::make_unique<HomeEnv>(*sim, static_cast<quint16>(QUrl(engine.base()).port()));
        auto replays = [&] {
            int n = 0;
            // Static bindings are sent to this target, unlike rotating ones, which go to
            // "/api/set_port_session".
            for (const auto& r : engine.received()) n += r.target == "/api/set_static_port" ? 1 : 0;
            return n;
        };
        auto signIn = [&](const QString& user, const QString& password) { signInAs(user, password); };
        storeSignIn();
        env->f.config.saveBeginPort("30000");
        env->f.config.saveEndPort("30002");
        // A static binding: it stays bound whatever today list the account has.
        LineModel exit;
        exit.ip = "203.0.113.7", exit.country = "United States", exit.city = "Austin", exit.forward = "f";
        env->storage.updatePortForwardList(4, "30001", "203.0.113.7", "Austin", PortSources{exit});
        // Start-up: the engine starts with the stored record, and the
        // start-up sign-in with the same values leaves it so.
        env->home->onInit();
        QTRY_COMPARE(env->host.starts.size(), 1);
        QTRY_COMPARE(replays(), 1);
        // One request from storeSignIn() and one from start-up. Waiting for the second makes sure
        // the start-up sign-in is over before the engine starts are counted again.
        QTRY_COMPARE(recorded("/v2/user/login").size(), 2u);

        // Signed in again with the same password: the engine keeps its start.
        signIn(kUser, kPassword);
        QTest::qWait(200);
        QCOMPARE(env->host.starts.size(), 1);

        // Another account (registered meanwhile) signs in: one more start
        // with its values; the first account's static exit is neither
        // replayed nor reported under it, and its port is free.
        const QString other = QStringLiteral("second-account@example.test");
        bool registered = false;
        env->repo.userRegister(other, "other-pw-1", "other-pw-1", "", [&](const LoginModel&) { registered = true; });
        QTRY_VERIFY(registered);
        // From here on the recorded requests belong to the second account, so the count of
        // "/api/put_static" below shows that the first account's exit was not reported under it.
        sim->Admin("/admin/records/clear", simtest::Json::object());
        signIn(other, "other-pw-1");
        QTRY_COMPARE(env->host.starts.size(), 2);
        const auto& start = env->host.starts.last();
        QCOMPARE(start.value("username"), env->home->loginModel().info->username);
        QVERIFY(start.value("username") != kUser);
        QCOMPARE(start.value("password"), QStringLiteral("other-pw-1"));
        QCOMPARE(start.value("startPort"), QStringLiteral("30000"));
        // The range 30000 to 30002 is kept for the new account: three ports.
        QCOMPARE(start.value("portNum"), QStringLiteral("3"));
        QCOMPARE(start.value("session"), *env->home->loginModel().session_id);
        // The binding is removed from the store and not just hidden, so a later start under the
        // second account cannot replay it either.
        QTRY_VERIFY(!storedPort("30001")->isBound());
        QTest::qWait(300);
        QCOMPARE(replays(), 1);
        QCOMPARE(recorded("/api/put_static").size(), 0u);
        QCOMPARE(env->home->portForwardRecords(), env->storage.getPortForwardList());

        // Signing out frees the engine's ports and forgets the password;
        // the engine keeps running and the same sign-in does not restart it.
        env->storage.updatePortForwardList(1, "30002", "198.51.100.4", "Austin");
        env->home->setIsPasswordHidden(false);
        env->home->logout();
        QTRY_VERIFY(std::any_of(engine.received().begin(), engine.received().end(),
                                [](const auto& r) { return r.target == "/api/freed_proxy_port"; }));
        QCOMPARE(env->home->passwordTextController(), QString());
        QVERIFY(env->home->isPasswordHidden());
        QVERIFY(!storedPort("30002")->isBound());
        QCOMPARE(env->home->portForwardRecords(), env->storage.getPortForwardList());
        QVERIFY(env->home->isEngineStarted());
        signIn(other, "other-pw-1");
        QTest::qWait(200);
        // The comparison is with the values the engine was started with, which the sign-out does
        // not forget. Forgetting them would mean a needless restart and cut off every relay in
        // use.
        QCOMPARE(env->host.starts.size(), 2);
    }

    // Three stored bindings meet three fates: no answer, a refusal and success. The replay is
    // strictly one after the other, repeats only an unanswered call, and sums up the failures in
    // one message at the end.
    void replayRetriesOnceFreesRefusalsAndSaysSoOnce() {
        // The engine answers its status, then never answers the first
        // binding (twice), refuses the second and accepts the third.
        RawHttpServer engine;
        const QByteArray ok = CryptoUtils::tolvaneEncrypto(R"({"code":0,"data":{},"msg":"OK"})").toUtf8();
        const QByteArray refused = CryptoUtils::tolvaneEncrypto(R"({"code":-1,"msg":"proxy failed"})").toUtf8();
        // The replies are used in order: the status call, two calls for 30000 that never get an
        // answer (the last flag), the refusal of 30001 and the success of 30002. One request more
        // or less at start-up would shift them all.
        engine.script({{200, "text/html", ok, {}, false},
                       {200, "text/html", {}, {}, true},
                       {200, "text/html", {}, {}, true},
                       {200, "text/html", refused, {}, false},
                       {200, "text/html", ok, {}, false}});
        env = std::make_unique<HomeEnv>(*sim, static_cast<quint16>(QUrl(engine.base()).port()));
        // A short timeout keeps the two unanswered calls from holding up the test. It must stay
        // well above the 250 ms pause below, which relies on the first call still being open.
        env->f.http.setTimeout(std::chrono::milliseconds(400));
        storeSignIn();
        env->f.config.saveBeginPort("30000");
        env->f.config.saveEndPort("30002");
        env->storage.updatePortForwardList(1, "30000", "198.51.100.7", "a");
        env->storage.updatePortForwardList(3, "30001", "198.51.100.8", "b");
        env->storage.updatePortForwardList(1, "30002", "198.51.100.9", "c");
        // The start-up sign-in fails: no today list arrives to expire them.
        fault({{"path", "/v2/user/login"}, {"code", 5}, {"msg", "busy"}, {"times", 1}});
        auto bindings = [&] {
            QList<QByteArray> bodies;
            for (const auto& r : engine.received()) {
                if (r.target == "/api/set_port_session") bodies << r.body;
            }
            return bodies;
        };
        env->home->onInit();
        QTRY_COMPARE(bindings().size(), 1);
        QCOMPARE(engine.received().first().target, QByteArray("/api/get_server_status"));
        QTest::qWait(250);
        QCOMPARE(bindings().size(), 1);  // the next waits for the first
        // Four calls in all: 30000 twice, 30001 once and 30002 once. A refusal is an answer, so it
        // is not tried again.
        QTRY_COMPARE_WITH_TIMEOUT(bindings().size(), 4, 10000);
        QVERIFY(bindings()[0].contains("port=30000") && bindings()[1].contains("port=30000"));
        QVERIFY(bindings()[2].contains("port=30001") && bindings()[3].contains("port=30002"));
        const QString lost = QStringLiteral("error: These ports could not be restored: 30000, 30001");
        QTRY_VERIFY2(env->f.toast.toasts().contains(lost), qPrintable(env->f.toast.toasts().join('|')));
        QTest::qWait(200);
        QCOMPARE(env->f.toast.toasts().count(lost), 1);
        // The transport's own message is held back during the replay; the single line naming the
        // ports replaces it.
        QVERIFY(!env->f.toast.toasts().contains("error: Connection timed out!"));
        // Refused: free. Not answered: kept for the next start, shown free.
        QVERIFY(storedPort("30000")->isBound());
        QVERIFY(!storedPort("30001")->isBound());
        QVERIFY(storedPort("30002")->isBound());
        // The rows differ from the store for 30000 alone: the engine does not hold it, so it is
        // shown as free, yet it stays stored because an unanswered call says nothing about the
        // exit itself.
        const auto shown = env->home->portForwardRecords();
        QCOMPARE(shown.size(), 3);
        QVERIFY(!shown[0].isBound() && !shown[1].isBound() && shown[2].isBound());
    }

    // The controller must not take the host's answer to "start" as proof that the engine can be
    // called. It has to wait until the control API answers; a replay sent earlier would fail and
    // toast an error, which is checked for below.
    void aColdStartReplaysOnceTheEngineListens() {
        // The real host's order: "start" is answered before the engine
        // has set up its ports and opened its control API.
        storeSignIn();
        const int first = storeFreeRange(2);
        const QString a = QString::number(first);
        const LineModel line = fetchLines(1).first();
        env->storage.updatePortForwardList(1, a, line.ip, line.city, PortSources{line});
        bool reported = false;  // as the bind did: the service lists it
        env->repo.putTodayListRequest({line.sn, line.server, a, QString::number(QDateTime::currentSecsSinceEpoch()),
                                       line.ip, line.code, line.state, line.city, ""},
                                      [&] { reported = true; });
        QTRY_VERIFY(reported);
        env->newRun();
        env->host.runEngine = true;
        env->host.answerBeforeEngine = true;
        env->home->onInit();
        QTRY_COMPARE_WITH_TIMEOUT(env->host.starts.size(), 1, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(proxies(a), 15000);
        for (const auto& toast : env->f.toast.toasts()) QVERIFY2(!toast.startsWith("error: "), qPrintable(toast));
        QVERIFY(storedPort(a)->isBound());
        QCOMPARE(env->home->portForwardRecords(), env->storage.getPortForwardList());
    }

    void anEngineThatNeverAnswersIsNamedOnce() {
        storeSignIn();
        // Shortens the wait for the engine's first answer so that giving up takes less than a
        // second. It is set before newRun(), so the run under test starts with it.
        env->engineReadyTimeout = std::chrono::milliseconds(800);
        env->newRun();
        env->f.config.saveBeginPort("30000");
        env->f.config.saveEndPort("30001");
        // Static exits: no today list expires them.
        LineModel exit;
        exit.ip = "203.0.113.7", exit.country = "United States", exit.city = "Austin", exit.forward = "f";
        env->storage.updatePortForwardList(4, "30000", "203.0.113.7", "Austin", PortSources{exit});
        exit.ip = "203.0.113.8";
        env->storage.updatePortForwardList(4, "30001", "203.0.113.8", "Austin", PortSources{exit});
        env->home->onInit();  // the host answers; nothing listens on the engine's port
        const QString named = QStringLiteral("error: The proxy engine does not answer on port %1. Another program may "
                                             "be using that port; your saved ports stay inactive until the App is "
                                             "started again.")
                                  .arg(env->enginePort);
        QTRY_VERIFY_WITH_TIMEOUT(env->f.toast.toasts().contains(named), 5000);
        QTest::qWait(300);
        // Collects the error toasts and compares the whole list: the two bindings that could not
        // be replayed must not add messages of their own.
        QStringList errors;
        for (const auto& toast : env->f.toast.toasts()) {
            if (toast.startsWith("error: ")) errors << toast;
        }
        QCOMPARE(errors.join('|'), named);
        // Shown free, kept for the next start.
        for (const auto& entry : env->home->portForwardRecords()) QVERIFY2(!entry.isBound(), qPrintable(entry.port));
        QVERIFY(storedPort("30000")->isBound() && storedPort("30001")->isBound());
        // The port sub-menu follows what is shown and not what is stored, so a port whose binding
        // is inactive can be chosen again.
        QCOMPARE(env->home->getPopupMenuItems({}, {}, {}).first().toMap().value("used"), QVariant(false));
    }

    // Another program holds the control port asked for: the host's plug-in
    // starts the engine on the next one and says so; every engine call,
    // the stored bindings' replay among them, goes there with the key, and
    // the other program receives nothing; the window says what happened.
    void anotherProgramOnTheControlPort() {
        // Two neighbouring ports: the other program listens on the first, and the engine's control
        // API is played on the second, which is where the plug-in goes next. With 40000 asked for,
        // the engine ends up on 40001.
        const int asked = halden::test::freePortRange(2);
        RawHttpServer other(static_cast<quint16>(asked)), engine(static_cast<quint16>(asked + 1));
        engine.script({engineOk()});
        signedInWithTheHostPlugin(asked, false);
        QVERIFY(startAndReplayInto(engine));
        QCOMPARE(StandInEngine::keyGiven(), kTestApiKey);
        QCOMPARE(env->link->port(), quint16(asked + 1));
        // Each call must carry the key, the first status call included, since the engine was given
        // it before the App made any call.
        for (const auto& r : engine.received()) QCOMPARE(r.header("X-Halden-Key"), kTestApiKey.toUtf8());
        const QString notice = env->home->engineNotice();
        QVERIFY2(notice.startsWith(QStringLiteral("Port %1 is used by another program").arg(asked)), qPrintable(notice));
        QVERIFY(notice.contains(QString::number(asked + 1)));
        QVERIFY(env->f.toast.toasts().contains("info: " + notice));
        QCOMPARE(env->home->searchViewModel()->apiPortText(), QString::number(asked + 1));
        QVERIFY(env->home->searchViewModel()->apiUrlText().startsWith(
            QStringLiteral("http://192.168.1.5:%1/v1/ips?").arg(asked + 1)));
        env->home->freeAllPort();
        QTRY_COMPARE(lastTarget(engine), QByteArray("/api/freed_proxy_port"));
        // A stray call to the other program would arrive a little later, so the zero is checked
        // only after a pause.
        QTest::qWait(100);
        QCOMPARE(other.received().size(), 0);
    }

    // Every port of the range is another program's: nothing goes to any of
    // them, the window says so, and the stored bindings show as inactive.
    void noControlPortInTheRange() {
        // Both servers only listen. They show that no call goes to a port that belongs to somebody
        // else, even when no other port is left to use.
        const int asked = halden::test::freePortRange(2);
        RawHttpServer other(static_cast<quint16>(asked)), next(static_cast<quint16>(asked + 1));
        signedInWithTheHostPlugin(asked, true);
        LineModel exit;
        exit.ip = "203.0.113.7", exit.country = "United States", exit.city = "Austin", exit.forward = "f";
        env->storage.updatePortForwardList(4, "30000", "203.0.113.7", "Austin", PortSources{exit});
        env->home->onInit();
        QTRY_COMPARE_WITH_TIMEOUT(env->link->state(), EngineLink::State::Unavailable, 10000);
        const QString notice = env->home->engineNotice();
        // Ten ports are tried, both ends included: from 40000 the notice names 40000 to 40009.
        QCOMPARE(notice, QStringLiteral("Ports %1 to %2 are used by other programs: the App's proxy engine has no "
                                        "control port, and your ports stay inactive")
                             .arg(asked)
                             .arg(asked + 9));
        QTRY_VERIFY(env->f.toast.toasts().contains("error: " + notice));
        QTRY_VERIFY(!env->home->portForwardRecords().first().isBound());
        QVERIFY(storedPort("30000")->isBound());
        // The stored sign-in may finish after the first start failed and
        // try once more; that one ends the same way.
        QTRY_VERIFY_WITH_TIMEOUT(!env->home->isEngineStarted(), 15000);
        // With no control port the call is turned down inside the App and told as "not running";
        // it is not sent to the port originally asked for, as the last line checks.
        env->home->freeAllPort();
        QTRY_VERIFY(env->f.toast.toasts().contains("error: The proxy engine is not running"));
        QCOMPARE(other.received().size() + next.received().size(), 0);
    }

    // "New key": the engine takes it first, then the App's calls, the API
    // page's address and the key file name it; an engine that does not
    // take it leaves the old key everywhere.
    void aNewKeyReachesTheEngineThenTheAppAndTheFile() {
        RawHttpServer engine;
        engine.script({engineOk()});
        const auto port = static_cast<quint16>(QUrl(engine.base()).port());
        QTemporaryDir keys;
        // Here the link comes from forApp() with a key directory and an empty environment, so the
        // key is made for this App and written to its file, as the comparison below shows.
        env = std::make_unique<HomeEnv>(*sim, port, EngineLink::forApp(port, keys.path(), {}));
        const QString first = env->link->key();
        QCOMPARE(ApiKeyFile(keys.path()).load(), std::optional<QString>(first));
        storeSignIn();
        env->f.config.saveBeginPort("30000");
        env->f.config.saveEndPort("30001");
        env->home->onInit();
        QTRY_COMPARE(env->host.starts.size(), 1);
        QCOMPARE(env->host.starts.first().value("apiKey"), first);
        QTRY_VERIFY(env->link->ready());
        QVERIFY(env->home->searchViewModel()->apiUrlText().endsWith("&key=" + first));

        QString inForceWhenTaken;
        // The hook runs while the host hands the new key to the engine and notes which key the App
        // uses at that moment. It must still be the old one: switching the App first would break
        // its calls if the engine then refused the new key.
        env->host.onSetApiKey = [&] { inForceWhenTaken = env->link->key(); };
        env->home->newApiKey();
        QTRY_COMPARE(env->host.keys.size(), 1);
        const QString next = env->host.keys.first();
        QVERIFY(ApiKeyFile::isKey(next) && next != first);
        QCOMPARE(inForceWhenTaken, first);
        QTRY_COMPARE(env->link->key(), next);
        QVERIFY(env->home->searchViewModel()->apiUrlText().endsWith("&key=" + next));
        QCOMPARE(ApiKeyFile(keys.path()).load(), std::optional<QString>(next));
        QTRY_VERIFY(env->f.toast.toasts().contains(
            "success: New key in use: programs that use the old one need the new address"));
        env->home->freeAllPort();
        QTRY_COMPARE(lastTarget(engine), QByteArray("/api/freed_proxy_port"));
        // The first engine call after the change already carries the new key.
        QCOMPARE(engine.received().last().header("X-Halden-Key"), next.toUtf8());

        // Makes the next host call fail. The App and the file must both keep the former key,
        // because the engine still checks calls against that one.
        env->host.failNext = true;
        env->home->newApiKey();
        QTRY_VERIFY(env->f.toast.toasts().contains(
            "error: The proxy engine did not take the new key; the old one stays in use"));
        QCOMPARE(env->link->key(), next);
        QCOMPARE(ApiKeyFile(keys.path()).load(), std::optional<QString>(next));
    }

    // HALDEN_ENGINE_API with HALDEN_API_KEY: no engine is started, every
    // engine call goes to the one named, with that key; "New key" leaves
    // its key alone.
    void anEngineThatRunsAlreadyIsUsedAsItIs() {
        RawHttpServer engine;
        engine.script({engineOk()});
        // The variables are handed over in an object of their own, so the test neither depends on
        // nor changes the environment of the process running it.
        QProcessEnvironment e;
        e.insert(QStringLiteral("HALDEN_ENGINE_API"), engine.base());
        e.insert(QStringLiteral("HALDEN_API_KEY"), QStringLiteral("gateway-key-1"));
        QTemporaryDir keys;
        env = std::make_unique<HomeEnv>(*sim, EngineLink::kDefaultPort,
                                        EngineLink::forApp(EngineLink::kDefaultPort, keys.path(), e));
        storeSignIn();
        env->f.config.saveBeginPort("30000");
        env->f.config.saveEndPort("30001");
        QVERIFY(startAndReplayInto(engine));
        for (const auto& r : engine.received()) QCOMPARE(r.header("X-Halden-Key"), QByteArray("gateway-key-1"));
        QVERIFY(env->home->isEngineStarted());
        QVERIFY(env->host.starts.isEmpty());
        // The key comes from outside, so no key file may be written; a file here would suggest a
        // key that the engine does not know.
        QVERIFY(!QFile::exists(ApiKeyFile(keys.path()).path()));
        QVERIFY(env->home->engineNotice().isEmpty());
        QVERIFY(env->home->searchViewModel()->apiUrlText().endsWith("&key=gateway-key-1"));
        QVERIFY(env->home->searchViewModel()->apiUrlText().startsWith(
            QStringLiteral("http://192.168.1.5:%1/").arg(QUrl(engine.base()).port())));
        env->home->newApiKey();
        QTRY_VERIFY(env->f.toast.toasts().contains(
            "info: The key of this engine is set outside the App (HALDEN_API_KEY)"));
        // The host must not be asked at all. Giving this engine a new key would cut off whatever
        // else uses it.
        QVERIFY(env->host.keys.isEmpty());
        QCOMPARE(env->link->key(), QStringLiteral("gateway-key-1"));
    }

    void signInWithoutASecureStoreStillRelays() {
        // With nothing to store the sign-in in, the record lives only in memory. The engine start,
        // the binding and the relay below must all work from that copy.
        env->f.secure.unavailable = true;
        const int first = storeFreeRange(2);
        const QString a = QString::number(first);
        env->host.runEngine = true;
        auto signIn = [&] { signInAs(kUser, kPassword); };
        signIn();
        QTRY_COMPARE_WITH_TIMEOUT(env->host.starts.size(), 1, 15000);
        QCOMPARE(env->host.starts.first().value("username"), kUser);
        QCOMPARE(env->host.starts.first().value("password"), kPassword);
        QVERIFY(env->home->isLogin());
        const QString notKept = QStringLiteral(
            "info: Your sign-in cannot be remembered on this computer (no secure storage is available). You will "
            "need to sign in again next time.");
        QCOMPARE(env->f.toast.toasts().count(notKept), 1);
        QTRY_VERIFY_WITH_TIMEOUT(env->host.engine, 15000);
        // The line is fetched before bind() is entered, as an argument, so the bind's 15-second
        // wait covers the binding alone.
        QCOMPARE(bind(a, SetPortType::formProxyList, fetchLines(1).first()), std::optional<bool>(true));
        QTRY_VERIFY_WITH_TIMEOUT(proxies(a), 10000);
        signIn();  // told once per run
        QTest::qWait(200);
        QCOMPARE(env->f.toast.toasts().count(notKept), 1);
    }

    // The `buttons` column holds the pressed mouse buttons as bits. Only the right button on its
    // own, from a mouse, opens the menu; an empty `entries` means that it must stay closed.
    void theRowMenuAndThePortSubMenu_data() {
        QTest::addColumn<QString>("row");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<bool>("mouse");
        QTest::addColumn<QString>("entries");
        QTest::newRow("line, right") << "line" << int(Qt::RightButton) << true << "Forward Port To Proxy|Forward ALL Port";
        QTest::newRow("line, left") << "line" << int(Qt::LeftButton) << true << "";
        QTest::newRow("line, two buttons") << "line" << int(Qt::RightButton | Qt::LeftButton) << true << "";
        QTest::newRow("line, touch") << "line" << int(Qt::RightButton) << false << "";
        QTest::newRow("today") << "today" << int(Qt::RightButton) << true << "Forward Port To Proxy|Add To Favorites List";
        QTest::newRow("favourite online") << "fav1" << int(Qt::RightButton) << true << "Forward Port To Proxy|Unfavorite";
        // An exit that is offline cannot be bound, so its row offers nothing but its removal from
        // the favourites.
        QTest::newRow("favourite offline") << "fav0" << int(Qt::RightButton) << true << "Unfavorite";
    }
    void theRowMenuAndThePortSubMenu() {
        QFETCH(QString, row);
        QFETCH(int, buttons);
        QFETCH(bool, mouse);
        QFETCH(QString, entries);
        env->f.config.saveBeginPort("30000");
        env->f.config.saveEndPort("30049");
        env->storage.updatePortForwardList(1, "30003", "198.51.100.7", "Boston");
        env->home->onInit();
        QTRY_COMPARE(env->home->portForwardRecords().size(), 50);
        // The records are passed as maps, as the page hands over its rows. The other row kinds are
        // made by adding their extra fields to this one.
        QVariantMap line = QVariantMap{{"ip", "198.51.100.8"}, {"code", "US"}, {"country", "US"}, {"city", "B"},
                                       {"sn", "s"}, {"server", "v"}, {"state", "MA"}, {"forward", "f"}};
        QVariantMap record = line;
        if (row == "today") {
            record.insert({{"bind_time", "1"}, {"area", "x"}, {"isp", ""}, {"postal", ""}, {"online", "1"}});
        } else if (row.startsWith("fav")) {
            // The favourite row is given without a "code", so the menu must not need one to
            // recognise it.
            record.remove("code");
            record.insert({{"area", "x"}, {"isp", ""}, {"postal", ""}, {"online", row == "fav1" ? "1" : "0"}});
        }
        QSignalSpy opened(env->home.get(), &HomePageController::ipMenuRequested);
        env->home->showIpMenu(12, 34, buttons, mouse, row == "line" ? QVariant(record) : QVariant(),
                              row == "today" ? QVariant(record) : QVariant(),
                              row.startsWith("fav") ? QVariant(record) : QVariant());
        QStringList texts;
        for (const auto& item : env->home->ipMenuItems()) texts << item.toMap().value("text").toString();
        if (entries.isEmpty()) {
            QCOMPARE(opened.count(), 0);
            return;
        }
        QCOMPARE(opened.count(), 1);
        QCOMPARE(opened.first().at(0).toDouble(), 12.0);
        QCOMPARE(texts.join('|'), entries);
        const auto items = env->home->popupMenuItems();
        // The sub-menu lists the whole range and marks each port free or used; a used one is still
        // offered, since binding it again is allowed.
        QCOMPARE(items.size(), 50);
        QCOMPARE(items[0].toMap().value("text").toString(), QStringLiteral("30000(free)"));
        QCOMPARE(items[3].toMap().value("text").toString(), QStringLiteral("30003(used)"));
        QCOMPARE(items[49].toMap().value("text").toString(), QStringLiteral("30049(free)"));
    }

    // Follows one binding through the places it must reach: the store, the controller's rows, the
    // today list, the service's report and the engine itself. Then come moving the same exit to
    // another port and a refusal that must change nothing.
    void bindingFromTheLineListEndToEnd() {
        storeSignIn();
        const int first = storeFreeRange(3);
        const QString a = QString::number(first), b = QString::number(first + 1);
        startEngine();
        env->home->getLineListRequest(LineListArgs(), {});
        QTRY_VERIFY(!env->home->lineRecords().isEmpty());
        const LineModel line = env->home->lineRecords().first();
        // Drops the requests made while preparing, so the counts below belong to the binding: one
        // report and one reload of the line list.
        sim->Admin("/admin/records/clear", simtest::Json::object());

        // The port is stored (by its owner, as the engine took it) when the
        // today entry lands.
        std::optional<bool> portBoundWhenTodayAdded;
        // The slot runs inside the insertion, so it sees the store as it is at that very moment.
        // Checking after bind() has returned would not show which of the two came first.
        connect(env->home->todayList(), &QAbstractItemModel::rowsInserted, this,
                [&] { portBoundWhenTodayAdded = storedPort(a) && storedPort(a)->isBound(); });
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        QCOMPARE(bind(a, SetPortType::formProxyList, line), std::optional<bool>(true));
        QCOMPARE(portBoundWhenTodayAdded, std::optional<bool>(true));
        const auto stored = storedPort(a);
        QCOMPARE(stored->type, std::optional<qint64>(1));
        QCOMPARE(stored->bindIP, std::optional<QString>(line.ip));
        QCOMPARE(stored->lineModel, std::optional<LineModel>(line));
        QCOMPARE(env->home->portForwardRecords(), env->storage.getPortForwardList());
        const TodayListModel top = env->home->todayRecords().first();
        // The today entry keeps the address scrambled, while the binding and the report to the
        // service use it plain.
        QCOMPARE(CryptoUtils::tolvaneDecrypto(top.ip), line.ip);
        QCOMPARE(top.online, QStringLiteral("1"));
        QVERIFY(top.bind_time.toLongLong() >= before);
        QCOMPARE(env->storage.getTodayList()->first(), top);
        QVERIFY(env->f.toast.toasts().contains("success: Extract Ip Success"));
        QTRY_VERIFY(operateTags().contains("extract_ip_success"));
        QTRY_COMPARE(recorded("/api/put_tl").size(), 1u);
        const auto put = recorded("/api/put_tl")[0]["form"];
        QCOMPARE(q(put["ip"]), line.ip);
        QCOMPARE(q(put["bind_port"]), a);
        QCOMPARE(q(put["bind_time"]), top.bind_time);
        QTRY_COMPARE(recorded("/api/get_line_list").size(), 1u);  // the line list reloaded
        QTRY_VERIFY_WITH_TIMEOUT(proxies(a), 10000);

        // The same exit on another port: the first port is freed, in the
        // store and in the engine.
        QCOMPARE(bind(b, SetPortType::formProxyList, line), std::optional<bool>(true));
        // An exit is held by one port at a time, so binding it to b empties a, whose type goes
        // back to 0. The store shows this at once; the engine is given time below.
        QVERIFY(!storedPort(a)->isBound());
        QCOMPARE(storedPort(a)->type, std::optional<qint64>(0));
        QCOMPARE(storedPort(b)->bindIP, std::optional<QString>(line.ip));
        QTRY_VERIFY_WITH_TIMEOUT(proxies(b), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!proxies(a), 10000);

        // Refused by the engine: its message, the failure tag, nothing stored.
        env->f.toast.clearHistory();
        const auto portList = env->storage.getPortForwardList();
        LineModel noSerial = line;
        // The engine refuses a binding without a serial, which gives a refusal that does not
        // depend on the state of any exit.
        noSerial.sn.clear();
        QCOMPARE(bind(a, SetPortType::formProxyList, noSerial), std::optional<bool>(false));
        QCOMPARE(env->f.toast.toasts(), QStringList{"info: Sn Empty"});
        QTRY_VERIFY(operateTags().contains("extract_ip_failed"));
        QCOMPARE(env->storage.getPortForwardList(), portList);
        // One report for each of the two bindings that succeeded, none for the refused one.
        QCOMPARE(recorded("/api/put_tl").size(), 2u);
    }

    // First a binding chosen through the menu on a today row, then three kinds of failure tried
    // with each of the three sources. However a bind fails, the callback gets false, one message
    // is shown, the loading sign goes away and nothing is stored.
    void bindingFromTheTodayListAndAFailedTransport() {
        storeSignIn();
        const int first = storeFreeRange(2);
        const QString a = QString::number(first);
        startEngine();
        const LineModel line = fetchLines(1).first();
        TodayListModel today;
        today.sn = line.sn, today.server = line.server, today.forward = line.forward, today.code = line.code;
        today.ip = CryptoUtils::tolvaneEncrypto(line.ip);
        today.country = line.country, today.state = line.state, today.city = line.city;
        // Opening the menu is what tells the controller which record is meant;
        // choosePopupMenuPort() is given the port alone. The order of the two calls therefore
        // matters.
        env->home->showIpMenu(0, 0, Qt::RightButton, true, std::nullopt, today, std::nullopt);
        env->home->choosePopupMenuPort(a);
        QTRY_VERIFY_WITH_TIMEOUT(storedPort(a)->isBound(), 10000);
        QCOMPARE(storedPort(a)->type, std::optional<qint64>(2));
        QCOMPARE(storedPort(a)->todayListModel, std::optional<TodayListModel>(today));
        // Reported, then the today list reloaded from the service.
        QTRY_COMPARE(recorded("/api/get_tl").size(), 1u);
        QTRY_VERIFY(!env->home->todayRecords().isEmpty() &&
                    CryptoUtils::tolvaneDecrypto(env->home->todayRecords().first().ip) == line.ip);

        // A bind that fails says why and stores nothing: no engine (the
        // transport message), an answer that is not the engine's (an error
        // page), or an engine that has not named its port yet (nothing is
        // sent), for each kind of bind.
        RawHttpServer page;
        page.script({{500, "text/html", "<html><body>Internal Server Error</body></html>", {}, false}});
        const auto pagePort = static_cast<quint16>(QUrl(page.base()).port());
        FavoriteListModel favourite;
        favourite.sn = line.sn, favourite.server = line.server, favourite.ip = line.ip, favourite.country = "US";
        struct Engine {
            quint16 port;
            bool started;
            QString told;
        };
        // A port nobody listens on, a server that answers with an error page, and that same server
        // while the link does not yet know its port. The expected message is the only way to tell
        // the three apart from outside.
        const QList<Engine> engines{{static_cast<quint16>(simtest::FreePort()), true, "error: Unknown exception"},
                                    {pagePort, true, "info: Data parsing error!"},
                                    {pagePort, false, "error: The proxy engine is not running"}};
        for (const auto& [port, started, told] : engines) {
            const auto seen = page.received().size();
            auto other = sameUserWithEngineAt(port, first, 2, started);
            for (const auto type :
                 {SetPortType::formProxyList, SetPortType::fromTodayList, SetPortType::fromFavoriteList}) {
                other->f.toast.clearHistory();
                std::optional<bool> result;
                (*other)->setPortSession(
                    a, type, type == SetPortType::formProxyList ? std::optional(line) : std::nullopt,
                    type == SetPortType::fromFavoriteList ? std::optional(favourite) : std::nullopt, true,
                    type == SetPortType::fromTodayList ? std::optional(today) : std::nullopt,
                    [&](bool ok) { result = ok; });
                QTRY_VERIFY(result.has_value());
                QVERIFY(!*result);
                QCOMPARE(other->f.toast.toasts(), QStringList{told});
                QVERIFY(!other->f.toast.loading());
            }
            QVERIFY(!other->storage.getPortForwardList().first().isBound());
            // The request count is compared with the one taken before the world was made, so it
            // proves that the server was left alone and not merely that the bind failed.
            if (!started) QCOMPARE(page.received().size(), seen);
        }
    }

    // A rotating binding lasts six hours, 6 * 3600 = 21,600 s: at 21,599 s it is still bound and
    // at exactly 21,600 s it is freed. The today list has a limit of its own, one day.
    void expiryAfterSixHoursAndTheTodayWindow() {
        storeSignIn();
        const int first = storeFreeRange(3);
        const QString a = QString::number(first), s = QString::number(first + 2);
        startEngine();
        const LineModel line = fetchLines(1).first();
        QCOMPARE(bind(a, SetPortType::formProxyList, line), std::optional<bool>(true));
        env->storage.updatePortForwardList(4, s, "203.0.113.9", "x");
        const qint64 bound = env->home->todayRecords().first().bind_time.toLongLong();
        // The service must have the report before the list is fetched again, or the reloaded list
        // would lack the entry that the ages are measured from.
        QTRY_COMPARE(recorded("/api/put_tl").size(), 1u);
        auto refresh = [&](qint64 age) { refreshTodayListAt(bound + age); };
        refresh(21599);
        QVERIFY(storedPort(a)->isBound());
        refresh(21600);
        QTRY_COMPARE(storedPort(a)->type, std::optional<qint64>(0));
        QVERIFY(!storedPort(a)->isBound());
        // Expiry frees the port in the engine too; freeing it only in the store would leave the
        // exit relaying.
        QTRY_VERIFY(env->host.engine->Output().find("/api/del_port_session") != std::string::npos);
        QCOMPARE(storedPort(s)->bindIP, std::optional<QString>("203.0.113.9"));  // static: never expires

        // The today window: 86,400 s still listed, 86,401 s stored only.
        auto holds = [&](const QList<TodayListModel>& list) {
            return std::any_of(list.begin(), list.end(), [&](const TodayListModel& e) {
                return CryptoUtils::tolvaneDecrypto(e.ip) == line.ip;
            });
        };
        refresh(86400);
        QVERIFY(holds(env->home->todayRecords()));
        refresh(86401);
        QVERIFY(!holds(env->home->todayRecords()));
        // Entries past the window are left out of the rows but stay in the stored list, so the
        // limit filters the display and deletes nothing.
        QVERIFY(holds(*env->storage.getTodayList()));
    }

    // An entry missing from the service's list does not mean that the binding has ended. The
    // controller has to go by its own bind time, so the port stays for its six hours and is freed
    // after them.
    void aBindingTheServiceDoesNotListStaysSixHours() {
        storeSignIn();
        const int first = storeFreeRange(2);
        const QString a = QString::number(first);
        startEngine();
        // The report of the binding fails: the service's today list never
        // shows it.
        fault({{"path", "/api/put_tl"}, {"code", 5}, {"msg", "busy"}, {"times", 1}});
        QCOMPARE(bind(a, SetPortType::formProxyList, fetchLines(1).first()), std::optional<bool>(true));
        QTRY_COMPARE(recorded("/api/put_tl").size(), 1u);
        // This is read after the bind, so it may be slightly later than the time the controller
        // noted. That is why the ages below keep about 100 s away from 21,600 on either side.
        const qint64 bound = QDateTime::currentSecsSinceEpoch();
        auto refresh = [&](qint64 age) { refreshTodayListAt(bound + age); };
        refresh(0);
        refresh(21500);
        QTest::qWait(200);
        QVERIFY(storedPort(a)->isBound());
        QVERIFY(proxies(a));
        refresh(21700);
        QTRY_VERIFY(!storedPort(a)->isBound());
    }

    // The rule for freeing: a call that gets no answer leaves the port bound here, while an answer
    // frees it, even a refusal. The parts below go through no engine, a real engine and an engine
    // that refuses.
    void freeingPortsAndCopyingTheAddresses() {
        const int first = storeFreeRange(3);
        const QString a = QString::number(first), b = QString::number(first + 1);
        env->home->onInit();
        QTRY_COMPARE(env->home->deviceIp(), QStringLiteral("192.168.1.5"));
        env->home->copyAll();
        QVERIFY(env->copiedAny);
        // With nothing bound an empty text is still copied and reported as a success; copiedAny
        // tells this apart from no copy at all.
        QCOMPARE(env->copied, QString());
        QCOMPARE(env->f.toast.toasts().last(), QStringLiteral("success: Copy success!"));

        env->storage.updatePortForwardList(1, a, "198.51.100.7", "Boston");
        env->storage.updatePortForwardList(1, b, "198.51.100.8", "Boston");
        env->home->copyAll();
        // One line for each bound port, in port order, each ended by a line break, the last one
        // too.
        QCOMPARE(env->copied, QStringLiteral("192.168.1.5:%1\n192.168.1.5:%2\n").arg(a, b));

        // No engine: the transport failure keeps the ports as they were.
        env->f.toast.clearHistory();
        env->home->freePort(a);
        env->home->freeAllPort();
        // One message from each of the two calls. Both ports stay bound because nobody knows
        // whether the engine still holds them.
        QTRY_COMPARE(env->f.toast.toasts().size(), 2);
        QVERIFY(env->f.toast.toasts().first().startsWith("error: "));
        QVERIFY(!env->f.toast.loading());
        QVERIFY(storedPort(a)->isBound() && storedPort(b)->isBound());

        // The engine answers (0, also for a port it does not hold): freed here.
        storeSignIn();
        env->newRun();
        startEngine();
        // The two stored entries name no exit: the start-up cannot restore
        // them and frees them; bound again for real, they are freed below.
        QTRY_VERIFY(!storedPort(a)->isBound() && !storedPort(b)->isBound());
        const QList<LineModel> lines = fetchLines(2);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(bind(a, SetPortType::formProxyList, lines[0]), std::optional<bool>(true));
        QCOMPARE(bind(b, SetPortType::formProxyList, lines[1]), std::optional<bool>(true));
        env->home->freePort(a);
        QTRY_VERIFY(!storedPort(a)->isBound());
        QCOMPARE(storedPort(a)->type, std::optional<qint64>(0));
        QVERIFY(storedPort(b)->isBound());
        QCOMPARE(env->home->portForwardRecords(), env->storage.getPortForwardList());
        env->home->freeAllPort();
        QTRY_VERIFY(!storedPort(b)->isBound());
        QCOMPARE(env->home->portForwardRecords().size(), 3);
        QVERIFY(!env->f.toast.loading());
        QTRY_VERIFY(env->host.engine->Output().find("/api/freed_proxy_port") != std::string::npos);

        // An engine that refuses: an answer all the same, the port is free here.
        RawHttpServer refusing;
        // The refusal is sent as plain JSON, unlike the scrambled replies elsewhere, and has to be
        // understood as an answer as well.
        refusing.script({{200, "text/html", R"({"code":-1,"data":{},"msg":"Port ERROR"})", {}, false}});
        HomeEnv other(*sim, static_cast<quint16>(QUrl(refusing.base()).port()));
        other.link->engineStarted(other.enginePort);
        other.f.config.saveBeginPort(a);
        other.f.config.saveEndPort(b);
        other.storage.updatePortForwardList(1, a, "198.51.100.7", "Boston");
        other->freePort(a);
        QTRY_VERIFY(!other.storage.getPortForwardList().first().isBound());
        QCOMPARE(refusing.received().size(), 1);
        QCOMPARE(refusing.received().first().body, "port=" + a.toUtf8());
        // The refusal is not shown to the user: from the App's side the port is free, which is
        // what was asked for.
        QCOMPARE(other.f.toast.toasts(), QStringList{});
        QVERIFY(!other.f.toast.loading());
    }

    // A bound port as the desktop's proxy, through the controller: bound
    // to another exit, freed, or the account signed out, the desktop gets
    // its own values back; so does the next start after a crash.
    void theSystemProxyFollowsThePortsAndTheAccount() {
        auto desktop = std::make_shared<MemoryDesktop>();
        // An in-memory desktop takes the place of the real settings, so the machine running the
        // test keeps its own. It is set before newRun(), so the new controller works on it.
        env->systemProxy = MemorySystemProxy::choice(desktop);
        const int first = storeFreeRange(2);
        const QString a = QString::number(first), b = QString::number(first + 1);
        storeSignIn();
        env->newRun();
        startEngine();
        const QList<LineModel> lines = fetchLines(3);
        QCOMPARE(lines.size(), 3);
        SystemProxyViewModel& proxy = *env->home->systemProxy();

        QCOMPARE(bind(a, SetPortType::formProxyList, lines[0]), std::optional<bool>(true));
        proxy.useAsSystemProxy(a);
        QCOMPARE(proxy.port(), a);
        QCOMPARE(int(desktop->port), first);
        // The port number stays the same here, but it now leads to another exit. The desktop gets
        // its own settings back, so its traffic does not move to the new exit unasked.
        QCOMPARE(bind(a, SetPortType::formProxyList, lines[1]), std::optional<bool>(true));
        QCOMPARE(proxy.port(), QString());
        QCOMPARE(int(desktop->port), 0);

        proxy.useAsSystemProxy(a);
        QCOMPARE(int(desktop->port), first);
        env->home->freePort(a);
        QTRY_COMPARE(proxy.port(), QString());
        QCOMPARE(int(desktop->port), 0);

        QCOMPARE(bind(b, SetPortType::formProxyList, lines[2]), std::optional<bool>(true));
        proxy.useAsSystemProxy(b);
        QCOMPARE(int(desktop->port), first + 1);
        env->home->logout();
        QCOMPARE(proxy.port(), QString());
        QCOMPARE(int(desktop->port), 0);

        // A run that ended while port b was the proxy: the next start puts
        // the desktop's values back.
        SavedProxySettings(env->systemProxyDir.filePath("system-proxy-saved.json"))
            .store({"memory", static_cast<quint16>(first + 1), QJsonObject{{"own", true}}});
        // Together with the saved file, this is the state a crash leaves behind: the desktop still
        // points at the App's port, and its own values exist only in the file.
        desktop->port = first + 1;
        env->newRun();
        env->home->onInit();
        // Checked without waiting: the settings must be back by the time onInit() returns, since
        // until then the desktop uses a proxy that nobody serves.
        QCOMPARE(int(desktop->port), 0);
        QVERIFY(!QFile::exists(env->systemProxyDir.filePath("system-proxy-saved.json")));
    }

    void lineListPagesKeepTheServicesPing() {
        storeSignIn();
        simtest::Json page = simtest::Json::array();
        // 99 lines are one short of the 100 a page holds, so the controller must conclude that the
        // service has no more.
        for (int i = 0; i < 99; ++i) page.push_back(lineJson("198.51.100." + std::to_string(i), "57"));
        page[1].erase("ping");
        fault({{"path", "/api/get_line_list"}, {"body", envelope(page)}, {"times", 1}});
        env->home->searchViewModel()->setCountryText(QStringLiteral("US "));
        env->home->setLineListScrollPosition(250);
        // The offset follows the scroll position up to a limit: 250 gives 104, while the 30 set
        // further down gives 30.
        QCOMPARE(env->home->lineListScrollOffset(), 104.0);
        QSignalSpy toTop(env->home.get(), &HomePageController::lineListScrollToTopRequested);
        std::optional<QList<LineModel>> got;
        env->home->getLineListRequest(LineListArgs(), [&](Outcome<QList<LineModel>> o) { got = o.value; });
        QTRY_VERIFY(got.has_value());
        QCOMPARE(got->size(), 99);
        // The search text goes out as typed, trailing space included; the controller does not trim
        // it.
        QCOMPARE(q(recorded("/api/get_line_list")[0]["form"]["country"]), QStringLiteral("US "));
        QCOMPARE(env->home->lineRecords()[0].ping, std::optional<QString>("57"));
        QCOMPARE(env->home->lineRecords()[1].ping, std::nullopt);  // none sent: none shown
        // The loading flag doubles as the stop for load-more: left on after a short page, it keeps
        // the end of the list from asking again. After a full page it is off.
        QVERIFY(env->home->isLineListLoading());  // a short page: no more to load
        QCOMPARE(env->home->lineListScrollOffset(), 0.0);
        QCOMPARE(toTop.count(), 1);

        // A full page leaves the end-of-list trigger on; load-more appends
        // what came, repeats included.
        page.push_back(lineJson("198.51.100.1", "60"));
        // Two uses, one for the full reload and one for the load-more after it. The hundredth line
        // repeats an address already on the page, so a list that dropped repeats would end up
        // shorter than 200.
        fault({{"path", "/api/get_line_list"}, {"body", envelope(page)}, {"times", 2}});
        env->home->setLineListScrollPosition(30);
        QCOMPARE(env->home->lineListScrollOffset(), 30.0);
        got.reset();
        env->home->getLineListRequest(LineListArgs(), [&](Outcome<QList<LineModel>> o) { got = o.value; });
        QTRY_VERIFY(got.has_value());
        QVERIFY(!env->home->isLineListLoading());
        auto* sort = env->home->proxyListSortViewModel();
        sort->proxyListSort(env->home->lineListModel(), 2, false);
        QVERIFY(sort->isDescending(2));
        const auto sorted = env->home->lineRecords();
        got.reset();
        env->home->loadMoreLineListRequest([&](Outcome<QList<LineModel>> o) { got = o.value; });
        QTRY_VERIFY(got.has_value());
        QCOMPARE(env->home->lineRecords().size(), 200);
        QCOMPARE(env->home->lineRecords().mid(100), *got);  // appended as they came
        // The first hundred keep the order the user sorted them in; the new lines follow unsorted,
        // so rows do not jump while scrolling.
        QCOMPARE(env->home->lineRecords().mid(0, 100), sorted);
        QVERIFY(sort->isDescending(2));  // load-more keeps the marks
        QCOMPARE(q(recorded("/api/get_line_list")[2]["form"]["num"]), QStringLiteral("100"));

        // An extraction fetch leaves the list alone.
        got.reset();
        // The first argument marks a fetch for an extraction. Its result goes to the callback
        // alone, so the list the user sees keeps its 200 rows.
        env->home->getLineListRequest(LineListArgs{true, false, 3}, [&](Outcome<QList<LineModel>> o) { got = o.value; });
        QTRY_VERIFY(got.has_value());
        QCOMPARE(got->size(), 3);
        QCOMPARE(env->home->lineRecords().size(), 200);

        // A failed load keeps the list.
        fault({{"path", "/api/get_line_list"}, {"status", 502}, {"times", 1}});
        bool failed = false;
        env->home->getLineListRequest(LineListArgs(), [&](Outcome<QList<LineModel>> o) { failed = o.failed(); });
        QTRY_VERIFY(failed);
        QCOMPARE(env->home->lineRecords().size(), 200);
        // A full reload clears them.
        bool reloaded = false;
        env->home->getLineListRequest(LineListArgs(), [&](Outcome<QList<LineModel>> o) { reloaded = !o.failed(); });
        QTRY_VERIFY(reloaded);
        // A full reload brings the service's order, so a sort mark that stayed would describe an
        // order the rows no longer have.
        QVERIFY(!sort->isDescending(2));
    }

    // Without a sign-in each of the four calls asks for the sign-in dialog and sends nothing.
    // Those with a callback still get an answer, an empty list or 0, so that a caller waiting for
    // it does not hang.
    void notSignedInListsOpenTheSignInDialog() {
        QSignalSpy signIn(env->home.get(), &HomePageController::loginPageRequested);
        std::optional<QList<LineModel>> lines;
        env->home->getLineListRequest(LineListArgs(), [&](Outcome<QList<LineModel>> o) { lines = o.value; });
        env->home->getTodayListRequest(false);
        env->home->getCollectListRequest(false);
        std::optional<qint64> count;
        env->home->getIpsNumber(true, true, [&](Outcome<qint64> o) { count = o.value; });
        QCOMPARE(signIn.count(), 4);
        QCOMPARE(lines, std::optional<QList<LineModel>>(QList<LineModel>{}));
        QCOMPARE(count, std::optional<qint64>(0));
        QTest::qWait(100);
        for (const char* path : {"/api/get_line_list", "/api/get_tl", "/api/collect_list", "/v1/get_ip"}) {
            QVERIFY2(recorded(path).empty(), path);
        }
        QVERIFY(env->home->searchIsEmpty());
        env->home->searchViewModel()->setEndIpText(QStringLiteral(" "));
        // A single space counts as search text: the field is tested for being empty and is not
        // trimmed first.
        QVERIFY(!env->home->searchIsEmpty());
    }

    // Covers the order of the today list, shown, stored and after a restart, and then the way from
    // a today row into the favourites and out again.
    void todayListNewestFirstAndFavourites() {
        storeSignIn();
        const auto lines = fetchLines(2);
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        for (int i = 0; i < 2; ++i) {
            bool done = false;
            // Newer than what earlier tests left in the service's list.
            env->repo.putTodayListRequest({lines[i].sn, lines[i].server, "1", QString::number(now + 1000 + i),
                                           lines[i].ip, lines[i].code, lines[i].state, lines[i].city, ""},
                                          [&] { done = true; });
            QTRY_VERIFY(done);
        }
        // Two empty rows are enough to sort, which sets the mark that the refresh below has to
        // clear.
        env->home->todayListModel().reset(QList<TodayListModel>(2));
        env->home->todayListSortViewModel()->todayListSort(env->home->todayListModel(), 7, true);
        QVERIFY(env->home->todayListSortViewModel()->isAscending(7));
        bool done = false;
        env->home->getTodayListRequest(false, [&](const auto&) { done = true; });
        QTRY_VERIFY(done);
        QVERIFY(!env->home->todayListSortViewModel()->isAscending(7));  // a refresh clears the marks
        // The newest first, shown and stored (the service lists the oldest
        // first); the next start shows the stored list the same way, also
        // one an earlier version stored oldest first.
        const auto today = env->home->todayRecords();
        QVERIFY(today.size() >= 2);
        QCOMPARE(CryptoUtils::tolvaneDecrypto(today[0].ip), lines[1].ip);
        QCOMPARE(CryptoUtils::tolvaneDecrypto(today[1].ip), lines[0].ip);
        QVERIFY(today[0].ping.has_value());
        const auto stored = *env->storage.getTodayList();
        QCOMPARE(stored, today);
        auto bindTimes = [](const QList<TodayListModel>& list) {
            QStringList times;
            for (const auto& e : list) times << e.bind_time;
            return times;
        };
        for (const bool legacy : {false, true}) {
            // The second pass stores the list reversed, oldest first. The controller must sort
            // what it loads and not trust the stored order.
            env->storage.updateTodayList(legacy ? QList<TodayListModel>(stored.crbegin(), stored.crend()) : stored);
            HomePageController& next = env->newRun();
            next.onInit();
            // Entries bound in the same second keep their stored order.
            if (legacy) {
                QCOMPARE(bindTimes(next.todayRecords()), bindTimes(today));
            } else {
                QCOMPARE(next.todayRecords(), today);
            }
        }

        // Favourites from a today row, twice; then removed from a favourite row.
        env->home->showIpMenu(0, 0, Qt::RightButton, true, std::nullopt, today[0], std::nullopt);
        env->home->ipMenuAction("favorite");
        QTRY_VERIFY(env->f.toast.toasts().contains("success: IP collection succeeded"));
        QTRY_COMPARE(env->home->favoriteRecords().size(), 1);
        // The today row's address is sent as it is held, scrambled. Further down, the favourite's
        // plain address must be scrambled before it is sent, so the service gets the same form
        // both times.
        QCOMPARE(q(recorded("/api/collect")[0]["form"]["ip"]), today[0].ip);
        env->home->ipMenuAction("favorite");
        QTRY_VERIFY(env->f.toast.toasts().contains("info: The IP you selected has been favorited"));
        const FavoriteListModel favourite = env->home->favoriteRecords().first();
        env->home->showIpMenu(0, 0, Qt::RightButton, true, std::nullopt, std::nullopt, favourite);
        env->home->ipMenuAction("unfavorite");
        QTRY_VERIFY(env->f.toast.toasts().contains("success: Unfavorite succeeded"));
        QTRY_COMPARE(env->home->favoriteRecords().size(), 0);
        // Index 2 is the third request to this path: added, refused as already added, and removed.
        QCOMPARE(CryptoUtils::tolvaneDecrypto(q(recorded("/api/collect")[2]["form"]["ip"])), favourite.ip);
    }

    void remainingIpsAndTheLocalAddress() {
        storeSignIn();
        sim->Admin("/admin/balance", {{"user", kUser.toStdString()}, {"ip_num", 42}});
        std::optional<qint64> count;
        // With the second argument off the count is fetched silently; the call after it leaves the
        // argument at its default and toasts the success.
        env->home->getIpsNumber(true, false, [&](Outcome<qint64> o) { count = o.value; });
        QTRY_COMPARE(count, std::optional<qint64>(42));
        QCOMPARE(env->home->ipsNumber(), 42);
        QCOMPARE(env->f.toast.toasts(), QStringList{});
        env->home->getIpsNumber(true);
        QTRY_COMPARE(env->f.toast.toasts(),
                     QStringList{"success: The number of remaining IPs was successfully obtained"});

        env->home->checkIp(true);
        QTRY_COMPARE(env->home->localIp(), QStringLiteral("127.0.0.1"));
        QVERIFY(env->f.toast.toasts().contains("success: The local IP address is refreshed successfully"));
        // Two kinds of refusal, one without a message and one with. Both set the failed mark, the
        // second also toasts its text, and the last known address stays in place.
        fault({{"path", "/v1/checkip"}, {"code", -1}, {"msg", ""}, {"times", 1}});
        env->home->checkIp();
        QTRY_VERIFY(env->home->isCheckIpFailed());
        fault({{"path", "/v1/checkip"}, {"code", 7}, {"msg", "busy"}, {"times", 1}});
        env->home->checkIp();
        QTRY_VERIFY(env->f.toast.toasts().contains("error: busy"));
        QVERIFY(env->home->isCheckIpFailed());
        QCOMPARE(env->home->localIp(), QStringLiteral("127.0.0.1"));
    }

    // The service gives the period in seconds and the timer takes milliseconds in an int. The rows
    // sit at the limits and where the multiplication would leave the range of a type.
    void refreshPeriodsStayBetweenASecondAndADay_data() {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<int>("interval");
        QTest::newRow("-1") << qint64(-1) << 1000;
        QTest::newRow("0") << qint64(0) << 1000;
        QTest::newRow("1") << qint64(1) << 1000;
        QTest::newRow("60") << qint64(60) << 60000;
        QTest::newRow("a day") << qint64(86400) << 86400000;
        // 2,147,484 * 1000 = 2,147,484,000, just above the largest 32-bit int, 2,147,483,647. The
        // limit therefore has to be applied before the value is narrowed.
        QTest::newRow("past 32-bit ms") << qint64(2147484) << 86400000;
        // 2^29 * 1000 is 125 * 2^32, whose low 32 bits are all zero. Narrowed without the limit,
        // it would give an interval of 0 and a timer that fires without pause.
        QTest::newRow("2^29") << qint64(536870912) << 86400000;
        // Here the multiplication itself would overflow 64 bits, so limiting the product is too
        // late; the seconds have to be limited first.
        QTest::newRow("int64 max") << std::numeric_limits<qint64>::max() << 86400000;
    }
    void refreshPeriodsStayBetweenASecondAndADay() {
        QFETCH(qint64, seconds);
        QFETCH(int, interval);
        // The null period for the today list checks the other case: no period means no timer,
        // instead of one running at the lower limit.
        sim->Admin("/admin/config", {{"flush_country", seconds}, {"flush_today", nullptr}});
        env->home->configRequest();
        QTRY_VERIFY(env->home->lineListTimer());
        QCOMPARE(env->home->lineListTimer()->interval(), interval);
        QVERIFY(env->home->lineListTimer()->isActive());
        QVERIFY(!env->home->todayListTimer());
    }

    void refreshTimersReloadOnlyWhileSignedIn() {
        sim->Admin("/admin/config", {{"flush_country", 1}, {"flush_today", 1}});
        QSignalSpy signIn(env->home.get(), &HomePageController::loginPageRequested);
        env->home->configRequest();
        QTRY_VERIFY(env->home->lineListTimer() && env->home->todayListTimer());
        // Signed out: ticks load nothing and open no dialog (it would close
        // a registration or password reset being filled in).
        QTest::qWait(2300);
        QCOMPARE(signIn.count(), 0);
        QCOMPARE(recorded("/api/get_line_list").size(), 0u);
        QCOMPARE(recorded("/api/get_tl").size(), 0u);
        // Signed in: each tick reloads.
        storeSignIn();
        // Two requests are needed to show that the timer repeats; one could come from a single
        // reload on sign-in.
        QTRY_VERIFY_WITH_TIMEOUT(recorded("/api/get_line_list").size() >= 2u, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(recorded("/api/get_tl").size() >= 2u, 5000);
        QCOMPARE(signIn.count(), 0);
    }

    void forwardAllWithNoIpsLeftStopsBeforeAnyBinding() {
        storeSignIn();
        storeFreeRange(3);
        sim->Admin("/admin/balance", {{"user", kUser.toStdString()}, {"ip_num", 0}});
        RunDialogs dialogs(env->home.get());
        QSignalSpy confirm(env->home.get(), &HomePageController::openAllPortConfirmRequested);
        env->home->forwardAllPortClick();
        QTRY_VERIFY(env->f.toast.toasts().contains("info: Your IP number has been used up, please renew."));
        // This run must stop after asking for the remaining count. The operate log still gets the
        // click, because it records what the user did and not how it ended.
        QTest::qWait(100);
        // No bind was tried (a bind without an engine would toast its failure).
        QCOMPARE(env->f.toast.toasts(), QStringList{"info: Your IP number has been used up, please renew."});
        QCOMPARE(confirm.count() + dialogs.insufficient.count() + dialogs.extracting.count(), 0);
        QVERIFY(!env->home->isForwardingAllPort());
        QCOMPARE(recorded("/api/get_line_list").size(), 0u);
        QTRY_VERIFY(operateTags().contains("click_forward_all_port"));
    }

    // `target` is how many ports end up bound, the smaller of the IPs left and the ports: with 4
    // IPs and 10 ports it is 4, and the run ends by offering a recharge instead of the result.
    void forwardAllBindsThePortsInOrder_data() {
        QTest::addColumn<int>("ips");
        QTest::addColumn<int>("target");
        QTest::addColumn<bool>("recharge");
        QTest::addColumn<bool>("searched");
        QTest::newRow("enough IPs: result dialog") << 1000 << 10 << false << false;
        QTest::newRow("fewer IPs than ports: recharge dialog") << 4 << 4 << true << false;
        QTest::newRow("a location search: no confirmation") << 1000 << 10 << false << true;
    }
    void forwardAllBindsThePortsInOrder() {
        QFETCH(int, ips);
        QFETCH(int, target);
        QFETCH(bool, recharge);
        QFETCH(bool, searched);
        storeSignIn();
        const int first = storeFreeRange(10);
        startEngine();
        sim->Admin("/admin/balance", {{"user", kUser.toStdString()}, {"ip_num", ips}});
        // A hundred lines for ten ports is enough for the run to start without the short-list
        // question, which the zero count of `insufficient` confirms.
        QList<LineModel> lines = fetchLines(100);
        QCOMPARE(lines.size(), 100);
        lines[0].sn.clear();  // the engine refuses the first line
        listLines(lines);
        sim->Admin("/admin/records/clear", simtest::Json::object());
        env->f.toast.clearHistory();
        RunDialogs dialogs(env->home.get());
        QList<QPair<QString, double>> steps;
        // Both values are read inside the signal, so each step is kept as the dialog would have
        // shown it at that moment.
        connect(env->home.get(), &HomePageController::extractProgressChanged, this,
                [&] { steps << qMakePair(env->home->extractProcessing(), env->home->extractProgress()); });

        if (searched) {
            // A search narrows the lines: the run starts without asking.
            env->home->searchViewModel()->setCountryText(QStringLiteral("United States"));
            QSignalSpy confirm(env->home.get(), &HomePageController::openAllPortConfirmRequested);
            env->home->forwardAllPortClick();
            QTRY_COMPARE(dialogs.extracting.count(), 1);
            QCOMPARE(confirm.count(), 0);
        } else {
            clickForwardAll();
        }
        QVERIFY(env->home->isForwardingAllPort());
        // Waits for the dialog this row expects; the other one is then required not to have
        // opened.
        QSignalSpy& end = recharge ? dialogs.recharge : dialogs.result;
        QTRY_COMPARE_WITH_TIMEOUT(end.count(), 1, 60000);
        QCOMPARE((recharge ? dialogs.result : dialogs.recharge).count(), 0);
        QCOMPARE(dialogs.insufficient.count(), 0);
        QCOMPARE(dialogs.extracting.count(), 1);
        QCOMPARE(dialogs.extractingClosed.count(), 1);
        QVERIFY(!env->home->isForwardingAllPort());

        // fail, ok, ok...: the refused line left its port for the next one.
        QCOMPARE(env->home->extractFailedCount(), 1);
        QCOMPARE(env->home->extractSuccessCount(), target);
        for (int i = 0; i < 10; ++i) {
            const auto port = storedPort(QString::number(first + i));
            QCOMPARE(port->isBound(), i < target);
            if (i < target) QCOMPARE(port->bindIP, std::optional<QString>(lines[i + 1].ip));
        }
        QCOMPARE(env->home->extractNowIp(), lines[target].ip);
        // One step for each bound port. The refusal moves nothing on, because its port is still
        // waiting for a line.
        QCOMPARE(steps.size(), target);
        const QString t = QString::number(target);
        // The third step of ten reads "3/10" with 0.3. Each value is computed from the counters,
        // so no rounding error builds up over the steps.
        QCOMPARE(steps[2], qMakePair("3/" + t, 3.0 / target));
        if (target == 10) QCOMPARE(steps[2].second, 0.3);
        QCOMPARE(steps.last(), qMakePair(t + "/" + t, 1.0));
        // A refusal shows nothing; no per-port toast, log or reload.
        QCOMPARE(env->f.toast.toasts(), QStringList{});
        QCOMPARE(env->home->todayRecords().size(), target);
        QTRY_COMPARE(recorded("/api/put_tl").size(), static_cast<std::size_t>(target));
        QTRY_COMPARE(recorded("/api/get_line_list").size(), 1u);  // the one reload at the end
        QTRY_VERIFY(operateTags().contains("click_forward_all_port"));
        // The success tag belongs to a run that served the whole range; one that ran out of IPs
        // does not send it.
        QCOMPARE(operateTags().contains("forward_all_port_Ok"), !recharge);
        QVERIFY(!operateTags().contains("extract_ip_success"));
        QTRY_VERIFY_WITH_TIMEOUT(proxies(QString::number(first + target - 1)), 10000);
    }

    // Five lines for three ports still count as a short list, because a refused line uses up a
    // line but not a port. The run asks first, can be declined, and has to end by itself when
    // neither the list nor the service has more lines.
    void aShortListAsksFirstAndEndsWhenDeclinedOrOutOfLines() {
        storeSignIn();
        storeFreeRange(3);  // no engine started: every bind fails before it is sent
        const QList<LineModel> lines = fetchLines(5);
        listLines(lines);
        RunDialogs dialogs(env->home.get());
        clickForwardAll();
        QTRY_COMPARE(dialogs.insufficient.count(), 1);
        QVERIFY(env->home->isForwardingAllPort());
        QTRY_VERIFY(operateTags().contains("insufficient_stock_of_ip"));
        // "NO" (or a click outside): the run ends there.
        env->home->declineForwardAllPort();
        QVERIFY(!env->home->isForwardingAllPort());
        // Continuing after a refusal must do nothing: the run has ended, and a late "YES" may not
        // revive it.
        env->home->continueForwardAllPort();
        QCOMPARE(dialogs.extracting.count(), 0);

        // "YES": five failed binds give one error toast; the fetch of more
        // lines fails too, and the run ends with what it reached.
        env->f.toast.clearHistory();
        // The run fetches more lines only once the five have been used, so this failure meets that
        // fetch and ends the run.
        fault({{"path", "/api/get_line_list"}, {"status", 502}, {"times", 1}});
        clickForwardAll();
        QTRY_COMPARE(dialogs.insufficient.count(), 2);
        env->home->continueForwardAllPort();
        QCOMPARE(dialogs.extracting.count(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.result.count(), 1, 30000);
        QCOMPARE(dialogs.extractingClosed.count(), 1);
        QVERIFY(!env->home->isForwardingAllPort());
        // Each of the five lines was tried and failed, all while the first port was still waiting.
        // The dialog reports this, and just one toast gives the cause.
        QCOMPARE(env->home->extractFailedCount(), 5);
        QCOMPARE(env->home->extractSuccessCount(), 0);
        const QStringList toasts = env->f.toast.toasts();
        QCOMPARE(toasts.count("error: The proxy engine is not running"), 1);
        const auto fetches = recorded("/api/get_line_list");
        QCOMPARE(q(fetches.back()["form"]["num"]), QStringLiteral("100"));
        QVERIFY(env->storage.getPortForwardList().first().isBound() == false);
    }

    // More ports than a page has lines: the run has to fetch what is missing before it asks. It is
    // then cancelled after the first binding, which must stay.
    void aLongRangeFetchesTheMissingLinesAndCanBeCancelled() {
        storeSignIn();
        const int first = storeFreeRange(150);
        startEngine();
        const QList<LineModel> lines = fetchLines(100);
        QCOMPARE(lines.size(), 100);
        // 100 lines and 20 repeats make a list of 120 for 150 ports, so 30 are missing. The
        // service returns 20 of them, which leaves 140 for the run and explains the "1/140"
        // further down.
        listLines(lines + lines.mid(0, 20));
        sim->Admin("/admin/records/clear", simtest::Json::object());
        serveLines(lines.mid(20, 20));  // 20 of the 30 asked for
        RunDialogs dialogs(env->home.get());
        clickForwardAll();
        QTRY_COMPARE(dialogs.insufficient.count(), 1);
        const auto asked = recorded("/api/get_line_list");
        QCOMPARE(asked.size(), 1u);
        QCOMPARE(q(asked[0]["form"]["num"]), QStringLiteral("30"));
        QCOMPARE(env->home->lineRecords().size(), 120);  // the fetched lines stay out of the list
        QCOMPARE(dialogs.extracting.count(), 0);

        // Cancelled from the extracting dialog once the first port is bound.
        QString processing;
        connect(env->home.get(), &HomePageController::extractProcessingChanged, this, [&] {
            // The text is taken before cancelling and only the first time, so what the cancelled
            // run still reports does not overwrite it.
            if (processing.isEmpty()) processing = env->home->extractProcessing();
            env->home->cancelForwardAllPort();
        });
        env->home->continueForwardAllPort();
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.result.count(), 1, 15000);
        QCOMPARE(processing, QStringLiteral("1/140"));
        QCOMPARE(dialogs.extractingClosed.count(), 1);
        QVERIFY(!env->home->isForwardingAllPort());
        // What was bound stays bound; the run went no further.
        QCOMPARE(env->home->extractSuccessCount(), 1);
        QCOMPARE(env->home->extractFailedCount(), 0);
        QCOMPARE(storedPort(QString::number(first))->bindIP, std::optional<QString>(lines[0].ip));
        QVERIFY(!storedPort(QString::number(first + 1))->isBound());
        // A bind started after the cancellation would finish within this time and raise the count.
        QTest::qWait(200);
        QCOMPARE(env->home->extractSuccessCount(), 1);
        QTRY_COMPARE(recorded("/api/put_tl").size(), 1u);
        QTRY_VERIFY(proxies(QString::number(first)));
    }

    // A code that was redeemed closes the dialog and raises the balance. An empty field is caught
    // before anything is sent, and a used code leaves the dialog open so that another can be
    // entered.
    void exchangeCdkRedeemsTheVoucherField() {
        storeSignIn();
        sim->Admin("/admin/voucher", {{"cdkey", "CDK-7"}, {"ip_num", 5}});
        QSignalSpy closed(env->home.get(), &HomePageController::cdkViewCloseRequested);
        env->home->exchangeCdk();
        QCOMPARE(env->f.toast.toasts(), QStringList{"info: please enter the Cdkey redeem code"});
        env->home->setCdkTextController("CDK-7");
        env->home->exchangeCdk();
        QTRY_COMPARE(closed.count(), 1);
        QVERIFY(env->f.toast.toasts().contains("success: Exchange successfully"));
        QCOMPARE(recorded("/v1/ex_cdk").size(), 1u);  // the empty field sent nothing
        std::optional<qint64> count;
        env->home->getIpsNumber(false, false, [&](Outcome<qint64> o) { count = o.value; });
        // The 1000 that init() sets plus the 5 of the voucher. The balance is asked for again, so
        // the figure is the service's own.
        QTRY_COMPARE(count, std::optional<qint64>(1005));
        // Used already: the service's message, the dialog stays open.
        env->f.toast.clearHistory();
        env->home->exchangeCdk();
        QTRY_COMPARE(env->f.toast.toasts().size(), 1);
        QVERIFY(env->f.toast.toasts().first().endsWith("The voucher is invalid or has been used"));
        QCOMPARE(closed.count(), 1);
    }

    // The update overlay's two links: both hide it and log the choice; only
    // "Update and restart" opens the download.
    void updateOverlayLinks_data() {
        QTest::addColumn<bool>("update");
        QTest::newRow("Remind me later") << false;
        QTest::newRow("Update and restart") << true;
    }
    void updateOverlayLinks() {
        QFETCH(bool, update);
        // The download address is part of the service's answer, and the App must open exactly this
        // one, as the last line checks.
        sim->Admin("/admin/update", {{"value", {{"desc", "notes"}, {"down_url", "https://example.test/d"}}}});
        env->home->checkUpdateRequest(false);
        QTRY_VERIFY(env->home->isShowUpdateView());
        if (update) env->home->clickToUpdate();
        else env->home->clickRemindMeLater();
        QVERIFY(!env->home->isShowUpdateView());
        QTRY_VERIFY(operateTags().contains(update ? "click_to_update" : "click_remindMeLater"));
        // The choice that was not made is checked too, so a handler that logs both would fail.
        QVERIFY(!operateTags().contains(update ? "click_remindMeLater" : "click_to_update"));
        QCOMPARE(env->opened, update ? QStringList{"https://example.test/d"} : QStringList{});
    }

    void clickLongLeftButtonSelectsAndClosesThePopups() {
        auto* nav = env->home->longProxyViewModel()->longLeftNavigationViewModel();
        auto* search = env->home->searchViewModel();
        env->home->showCountrySearchView();
        env->home->setIsShowPersonalCenter(true);
        // Moving to another section must also close whatever lies over the page, here the country
        // search and the personal centre.
        env->home->clickLongLeftButton(2);
        QCOMPARE(nav->selectedIndex(), 2);
        QVERIFY(!search->isShowCountrySearch());
        QVERIFY(!env->home->isShowPersonalCenter());
        // Not an entry: nothing changes.
        env->home->showCountrySearchView();
        env->home->setIsShowPersonalCenter(true);
        // 3 is past the last entry. It is ignored as a whole: neither the selection nor the open
        // popups change.
        env->home->clickLongLeftButton(3);
        QCOMPARE(nav->selectedIndex(), 2);
        QVERIFY(search->isShowCountrySearch());
        QVERIFY(env->home->isShowPersonalCenter());
        env->home->clickLongLeftButton(1);
        QCOMPARE(nav->selectedIndex(), 1);
        QVERIFY(!env->home->isShowPersonalCenter());
    }

    // Each interface is given as up, loopback and its addresses. The first one that is up, is not
    // loopback and has an IPv4 address wins; the order of the system's list decides between
    // several.
    void deviceAddressTakesTheFirstUsableInterface_data() {
        QTest::addColumn<QList<NetworkInterfaceInfo>>("interfaces");
        QTest::addColumn<QString>("expected");
        const QHostAddress v4a("192.0.2.2"), v4b("198.51.100.4"), v6("2001:db8::1"), lo("127.0.0.1");
        QTest::newRow("first has no address") << QList<NetworkInterfaceInfo>{{false, false, {}}, {true, false, {v4a}}}
                                              << "192.0.2.2";
        // The second interface lists its IPv6 address first, so this row also shows that it is
        // passed over in favour of the IPv4 one.
        QTest::newRow("loopback skipped") << QList<NetworkInterfaceInfo>{{true, true, {lo}}, {true, false, {v6, v4b}}}
                                          << "198.51.100.4";
        QTest::newRow("down skipped") << QList<NetworkInterfaceInfo>{{false, false, {v4b}}, {true, false, {v4a}}}
                                      << "192.0.2.2";
        QTest::newRow("IPv6 only") << QList<NetworkInterfaceInfo>{{true, false, {v6}}} << "";
        QTest::newRow("none") << QList<NetworkInterfaceInfo>{} << "";
    }
    // deviceIpOf() is a plain function of the list, so the real interfaces of the machine play no
    // part.
    void deviceAddressTakesTheFirstUsableInterface() {
        QFETCH(QList<NetworkInterfaceInfo>, interfaces);
        QFETCH(QString, expected);
        QCOMPARE(deviceIpOf(interfaces), expected);
    }

    // Puts a zero-width space after each character so that a long word without blanks can wrap
    // anywhere, and one ordinary space in front. An empty text stays empty and does not become a
    // lone space.
    void breakWordLetsEveryCharacterWrap() {
        const QString zw(QChar(0x200B));
        QCOMPARE(HomePageController::breakWord(""), QString());
        QCOMPARE(HomePageController::breakWord("ab"), " a" + zw + "b" + zw);
        // This character takes two QChars. A zero-width space between them would split it into two
        // invalid halves, so the text has to be walked by character and not by QChar.
        const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // a surrogate pair
        QCOMPARE(HomePageController::breakWord(emoji + "x"), " " + emoji + zw + "x" + zw);
    }
};

QTEST_MAIN(HomeControllerTest)
#include "tst_home_controller.moc"
