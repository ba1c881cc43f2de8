// The method channel layer and the host's two plug-ins.
#include "channel/method_channel.h"
#include "s5_openfile_plugin.h"
#include "s5_proxy_plugin.h"

#include <atomic>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace halden;
using channel::MethodResult;

namespace {

// What the fake engine entry received.
struct EngineCall {
    // X5Go passes each string as a pointer and a length; here they are owned copies, so a test can
    // read them after the engine call has returned. The field order matters, because fakeX5Go
    // fills the struct by position.
    std::string username, password, server, platform, session, apiForward;
    int64_t startPort = 0, portNum = 0, apiPort = 0;
    // Lets a test check that the engine was entered on a thread other than the one that runs the
    // event loop.
    std::thread::id thread;
};

// Guards gCalls and gEvents, which the plug-in's workers write while the test thread reads them.
// The port and delay values are atomics instead, so fakeApiPort can be read without taking this
// lock.
std::mutex gMutex;
std::condition_variable gCv;
std::vector<EngineCall> gCalls;

// Builds the string from the length and never looks for a terminating zero, so a wrong length from
// the plug-in shows up as a wrong value in the comparisons.
std::string text(const char* p, int64_t n) { return std::string(p, static_cast<size_t>(n)); }

// How long fakeX5Go sleeps before it records its call. A test raises it to open a window in which
// a start has begun but the engine has not yet taken its values.
std::atomic<int> gHandOverMs{0};
// The control port the fake engine listens on (X5ApiPort), and the ports
// other programs hold: X5Go returns at once there, as the engine does.
std::atomic<int64_t> gListening{0};
// Both ends are inclusive. The initial 0 and -1 form an empty range: port 9049 is above -1, so it
// counts as free.
std::atomic<int64_t> gHeldFrom{0}, gHeldTo{-1};
// What reached the engine, in order: "key:<key>" and "go:<apiPort>".
std::vector<std::string> gEvents;

// Plays the engine's entry: records the arguments and the order of events, then takes the port if
// it is free. It returns in either case, so a caller learns of success only from fakeApiPort.
void fakeX5Go(const char* u, int64_t ul, const char* p, int64_t pl, int64_t startPort, int64_t portNum,
              int64_t apiPort, const char* s, int64_t sl, const char* pf, int64_t pfl, const char* se,
              int64_t sel, const char* af, int64_t afl) {
    // The time a later start takes to hand its values over.
    std::this_thread::sleep_for(std::chrono::milliseconds(gHandOverMs.load()));
    // Taken after the sleep, so the test thread can still read calls and events while a slow start
    // is under way.
    std::lock_guard lock(gMutex);
    gCalls.push_back({text(u, ul), text(p, pl), text(s, sl), text(pf, pfl), text(se, sel), text(af, afl),
                      startPort, portNum, apiPort, std::this_thread::get_id()});
    gEvents.push_back("go:" + std::to_string(apiPort));
    // With 9049 to 9049 held, a call for 9049 leaves gListening at 0 and a following call for 9050
    // sets it to 9050. Once set, the port stays, so a second start in the same test does not move
    // it.
    if ((apiPort < gHeldFrom || apiPort > gHeldTo) && gListening == 0) gListening = apiPort;
    gCv.notify_all();
}

void fakeSetApiKey(const char* key, int64_t len) {
    std::lock_guard lock(gMutex);
    gEvents.push_back("key:" + text(key, len));
}

// 0 means that no control port is open yet.
int64_t fakeApiPort() { return gListening.load(); }

// Handed to each S5ProxyPlugin in these tests, so that none of them starts the linked engine.
const host::EngineEntries kFakeEngine{&fakeX5Go, &fakeSetApiKey, &fakeApiPort};

std::vector<std::string> events() {
    std::lock_guard lock(gMutex);
    return gEvents;
}

// Waits up to five seconds for a first call and returns a copy of the newest one. Calls are not
// consumed: if one is already recorded, this returns at once, so after a second start the caller
// has to wait for its reply before asking here.
std::optional<EngineCall> waitForEngineCall() {
    std::unique_lock lock(gMutex);
    if (!gCv.wait_for(lock, std::chrono::seconds(5), [] { return !gCalls.empty(); })) return std::nullopt;
    return gCalls.back();
}

size_t engineCallCount() {
    std::lock_guard lock(gMutex);
    return gCalls.size();
}

// Sends a call and runs the event loop until the reply arrives.
std::optional<MethodResult> call(channel::BinaryMessenger& messenger, const QString& channelName,
                                 const QString& method, const channel::Arguments& args = {}) {
    std::optional<MethodResult> result;
    // The channel object is a temporary that ends with this statement, while the reply arrives
    // later from the event loop. Delivery therefore rests on the messenger, which has to outlive
    // the wait below.
    channel::MethodChannel(channelName, messenger).invokeMethod(method, args, [&](const MethodResult& r) {
        result = r;
    });
    // An empty optional means that no reply came within five seconds, which the tests keep apart
    // from an error reply.
    if (!QTest::qWaitFor([&] { return result.has_value(); }, 5000)) return std::nullopt;
    return result;
}

const char* kKey = "9f8e7d6c5b4a39281706f5e4d3c2b1a09f8e7d6c5b4a39281706f5e4d3c2b1a0";

// A complete, valid set of start arguments; tests change single entries of a copy. Numbers travel
// as decimal text. The user name has 6 characters but 8 bytes in UTF-8, so a length counted in
// characters would cut it short.
channel::Arguments startArgs() {
    return {{"username", QString::fromUtf8("jörg-ü")}, {"password", "pw"},       {"server", "127.0.0.1"},
            {"session", "sess-1"},                      {"startPort", "30000"}, {"portNum", "50"},
            {"apiPort", "9049"},                        {"apiKey", kKey}};
}

}  // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data supplies the rows for
// the slot it is named after, which then runs once per row.
class HostPluginsTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test and each data row, so counts and events start from nothing.
    // gHandOverMs is not reset here: a test that raises it has to put it back to 0.
    void init() {
        std::lock_guard lock(gMutex);
        gCalls.clear();
        gEvents.clear();
        gListening = 0;
        gHeldFrom = 0, gHeldTo = -1;
    }

    void channelIsAsynchronousAndRoutesByName() {
        channel::BinaryMessenger messenger;
        channel::MethodChannel a(QStringLiteral("a"), messenger);
        QString seen;
        a.setMethodCallHandler([&](const channel::MethodCall& c, channel::ReplyHandler reply) {
            seen = c.method + ":" + c.arguments.value("k");
            reply(MethodResult::text("from a"));
        });
        bool replied = false;
        a.invokeMethod("m", {{"k", "v"}}, [&](const MethodResult&) { replied = true; });
        // Neither the handler nor the reply may have run yet, since control has not gone back to
        // the event loop. A caller can therefore finish its own setup after invokeMethod without
        // being re-entered.
        QVERIFY2(!replied && seen.isEmpty(), "the call must not run inside invokeMethod");
        QTRY_VERIFY(replied);
        QCOMPARE(seen, QStringLiteral("m:v"));

        // A channel name without a handler still gets a reply, of kind NotImplemented, so the
        // caller is not left waiting.
        auto missing = call(messenger, "nobody", "m");
        QVERIFY(missing);
        QCOMPARE(missing->kind(), MethodResult::Kind::NotImplemented);
    }

    void handlerFaultsBecomeErrorReplies() {
        channel::BinaryMessenger messenger;
        // The exception must not escape into the event loop; its what() text becomes the value of
        // the error reply.
        messenger.setMethodCallHandler("throws", [](const channel::MethodCall&, channel::ReplyHandler) {
            throw std::runtime_error("boom");
        });
        int replies = 0;
        messenger.setMethodCallHandler("twice", [](const channel::MethodCall&, channel::ReplyHandler reply) {
            reply(MethodResult::text("1"));
            reply(MethodResult::text("2"));
        });
        auto thrown = call(messenger, "throws", "m");
        QVERIFY(thrown && thrown->isError());
        QCOMPARE(thrown->value(), QStringLiteral("boom"));
        channel::MethodChannel("twice", messenger).invokeMethod("m", {}, [&](const MethodResult& r) {
            ++replies;
            QCOMPARE(r.value(), QStringLiteral("1"));
        });
        QTRY_COMPARE(replies, 1);
        // Runs the event loop a little longer, so that a second reply would have time to arrive
        // and raise the count to 2.
        QTest::qWait(20);
        QCOMPARE(replies, 1);
    }

    // The key reaches the engine before it starts; the answer comes once
    // its control API listens, and names that port.
    void startHandsTheKeyOverThenNamesTheControlPort() {
        channel::BinaryMessenger messenger;
        channel::PluginRegistry registry(messenger);
        host::S5ProxyPlugin::registerWithRegistrar(registry, kFakeEngine);
        QVERIFY(registry.hasPlugin("S5ProxyPlugin"));

        auto reply = call(messenger, "s5_proxy_plugin", "start", startArgs());
        QVERIFY(reply);
        QCOMPARE(*reply, MethodResult::text("9049"));
        // Compares the whole list, so it also fails if the key is handed over twice or a second
        // port is tried.
        QCOMPARE(events(), (std::vector<std::string>{std::string("key:") + kKey, "go:9049"}));
        auto engine = waitForEngineCall();
        QVERIFY(engine);
        QVERIFY(engine->thread != std::this_thread::get_id());
        QCOMPARE(engine->username, std::string("jörg-ü"));  // UTF-8 bytes, whole
        QCOMPARE(engine->password, std::string("pw"));
        QCOMPARE(engine->server, std::string("127.0.0.1"));
        QCOMPARE(engine->session, std::string("sess-1"));
        // startArgs holds neither a platform nor a forward address: the plug-in supplies "mac" and
        // an empty string itself.
        QCOMPARE(engine->platform, std::string("mac"));
        QCOMPARE(engine->apiForward, std::string());
        QCOMPARE(engine->startPort, int64_t(30000));
        QCOMPARE(engine->portNum, int64_t(50));
        QCOMPARE(engine->apiPort, int64_t(9049));

        // A second start (new credentials in the same run) runs on a worker
        // of its own and is answered once the engine has taken its values
        // (which empties the range): bindings replayed after the answer stay.
        // The engine keeps its control port.
        auto args = startArgs();
        args.insert("password", "pw-2");
        args.insert("apiPort", "9060");
        // The control port is already open from the first start, so a plug-in that only looked at
        // the port could answer at once. The 200 ms delay exposes that: such an early answer would
        // find one recorded call at the count below, not two.
        gHandOverMs = 200;
        auto again = call(messenger, "s5_proxy_plugin", "start", args);
        gHandOverMs = 0;
        QVERIFY(again);
        QCOMPARE(*again, MethodResult::text("9049"));
        QCOMPARE(engineCallCount(), size_t(2));
        auto second = waitForEngineCall();
        QVERIFY(second);
        QCOMPARE(second->password, std::string("pw-2"));
        // The second start asked for 9060, but the engine is given 9049, the port it already
        // listens on.
        QCOMPARE(second->apiPort, int64_t(9049));
        QVERIFY(second->thread != std::this_thread::get_id());
    }

    // Another program holds the port asked for: the engine gets the next
    // one of the range; when all ten are held, the answer says so.
    void startTriesTheNextControlPorts_data() {
        QTest::addColumn<QString>("asked");
        QTest::addColumn<int>("heldFrom");
        QTest::addColumn<int>("heldTo");
        QTest::addColumn<QString>("answer");  // a port, or the error code
        QTest::addColumn<int>("tries");
        QTest::newRow("next") << "9049" << 9049 << 9049 << "9050" << 2;
        // Ports 9049 to 9057 are nine refusals; 9058 is the tenth and last port tried.
        QTest::newRow("last of the range") << "9049" << 9049 << 9057 << "9058" << 10;
        QTest::newRow("all held") << "9049" << 9049 << 9058 << "no_api_port" << 10;
        // Only 65533, 65534 and 65535 are left to try, so the search stops after three calls and
        // does not go on to 65536.
        QTest::newRow("range ends at 65535") << "65533" << 1 << 65535 << "no_api_port" << 3;
    }
    void startTriesTheNextControlPorts() {
        QFETCH(QString, asked);
        QFETCH(int, heldFrom);
        QFETCH(int, heldTo);
        QFETCH(QString, answer);
        QFETCH(int, tries);
        gHeldFrom = heldFrom, gHeldTo = heldTo;
        channel::BinaryMessenger messenger;
        channel::PluginRegistry registry(messenger);
        host::S5ProxyPlugin::registerWithRegistrar(registry, kFakeEngine);
        auto args = startArgs();
        args.insert("apiPort", asked);
        auto reply = call(messenger, "s5_proxy_plugin", "start", args);
        QVERIFY(reply);
        if (answer == "no_api_port") {
            QVERIFY(reply->isError());
            QCOMPARE(reply->errorCode(), answer);
        } else {
            QCOMPARE(*reply, MethodResult::text(answer));
        }
        QCOMPARE(engineCallCount(), size_t(tries));
        const auto seen = events();
        QCOMPARE(seen.front(), std::string("key:") + kKey);
        // Event 0 is the key and event 1 + i the i-th try. For the "next" row the list reads key,
        // go:9049, go:9050, which shows that the key is not sent again between tries.
        for (int i = 0; i < tries; ++i) QCOMPARE(seen[1 + i], "go:" + std::to_string(asked.toInt() + i));
    }

    // "setApiKey": the engine takes the key at once; a missing or unusable
    // key is refused and never reaches it.
    void setApiKeyHandsTheKeyToTheEngine() {
        channel::BinaryMessenger messenger;
        channel::PluginRegistry registry(messenger);
        host::S5ProxyPlugin::registerWithRegistrar(registry, kFakeEngine);
        QCOMPARE(*call(messenger, "s5_proxy_plugin", "setApiKey", {{"apiKey", kKey}}), MethodResult::text(QString()));
        // No key, an empty one, one with a blank and one with a line break: each has to come back
        // as an error.
        for (const channel::Arguments& bad : {channel::Arguments{}, channel::Arguments{{"apiKey", ""}},
                                              channel::Arguments{{"apiKey", "a b"}},
                                              channel::Arguments{{"apiKey", "k\nX-Other: 1"}}}) {
            auto reply = call(messenger, "s5_proxy_plugin", "setApiKey", bad);
            QVERIFY(reply && reply->isError());
        }
        // The one event belongs to the valid call at the top; the four refused calls added none.
        QCOMPARE(events(), std::vector<std::string>{std::string("key:") + kKey});
    }

    // A plug-in that is gone gets no answers from the starts it began.
    void answersAfterThePlugInIsGoneAreDropped() {
        channel::BinaryMessenger messenger;
        auto plugin = std::make_unique<host::S5ProxyPlugin>(kFakeEngine);
        bool replied = false;
        gHandOverMs = 300;
        // Calls the handler directly, without a messenger, so nothing but the plug-in itself can
        // hold back a late answer.
        plugin->handleMethodCall({"start", startArgs()}, [&](const MethodResult&) { replied = true; });
        // Destroys the plug-in while its start is still held up in the fake engine's 300 ms sleep.
        plugin.reset();
        QVERIFY(waitForEngineCall());
        // Must come after the wait above: the recorded call proves that the worker has already
        // read the delay.
        gHandOverMs = 0;
        // Keeps the event loop running, so an answer queued for this thread would be delivered and
        // seen.
        QTest::qWait(200);
        QVERIFY(!replied);
    }

    // Each row spoils one entry of an otherwise valid startArgs, so a refusal can only come from
    // that entry.
    void startRefusesBadArguments_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");  // "<absent>" removes the key
        QTest::newRow("missing username") << "username" << "<absent>";
        QTest::newRow("missing apiPort") << "apiPort" << "<absent>";
        QTest::newRow("missing apiKey") << "apiKey" << "<absent>";
        QTest::newRow("empty apiKey") << "apiKey" << "";
        QTest::newRow("apiKey with a line break") << "apiKey" << "k\r\nX-Other: 1";
        QTest::newRow("empty username") << "username" << "";
        QTest::newRow("empty password") << "password" << "";
        QTest::newRow("port with letters") << "startPort" << "30a00";
        QTest::newRow("port with blank") << "startPort" << " 30000";
        QTest::newRow("empty number") << "portNum" << "";
        QTest::newRow("sign only") << "portNum" << "-";
        // One more than the largest int64_t value, 9223372036854775807.
        QTest::newRow("overflow") << "apiPort" << "9223372036854775808";
        QTest::newRow("zero port count") << "portNum" << "0";
        // The sign is valid syntax, so this gets through the number parser as 0 and has to be
        // caught by the range check.
        QTest::newRow("zero api port") << "apiPort" << "+0";
        // Ranges the engine would refuse.
        QTest::newRow("negative start") << "startPort" << "-5";
        QTest::newRow("start above 65535") << "startPort" << "70000";
        // With the start port 30000 the last port would be 30000 + 35537 - 1 = 65536, although
        // each number is acceptable by itself.
        QTest::newRow("range past 65535") << "portNum" << "35537";
        QTest::newRow("negative count") << "portNum" << "-1";
        QTest::newRow("api port above 65535") << "apiPort" << "65536";
    }

    void startRefusesBadArguments() {
        QFETCH(QString, key);
        QFETCH(QString, value);
        channel::BinaryMessenger messenger;
        // Built directly and not through the registry, so that the test can ask it for
        // engineStarted().
        host::S5ProxyPlugin plugin(kFakeEngine);
        messenger.setMethodCallHandler("s5_proxy_plugin", [&](const channel::MethodCall& c, channel::ReplyHandler r) {
            plugin.handleMethodCall(c, r);
        });
        auto args = startArgs();
        if (value == "<absent>") args.remove(key); else args[key] = value;
        auto reply = call(messenger, "s5_proxy_plugin", "start", args);
        QVERIFY(reply);
        QVERIFY(reply->isError());
        QVERIFY(!plugin.engineStarted());
        // Gives a worker started by mistake time to reach the fake engine before the calls are
        // counted.
        QTest::qWait(20);
        QCOMPARE(engineCallCount(), size_t(0));
        QVERIFY(events().empty());  // not even the key
    }

    void parseDecimalAcceptsSignedDigitsOnly() {
        QCOMPARE(host::parseDecimal("+42"), std::optional<int64_t>(42));
        // The smallest value needs care in a parser: its digits without the sign do not fit in
        // int64_t, so reading them first and negating afterwards would overflow.
        QCOMPARE(host::parseDecimal("-9223372036854775808"),
                 std::optional<int64_t>(std::numeric_limits<int64_t>::min()));
        QCOMPARE(host::parseDecimal("9223372036854775807"),
                 std::optional<int64_t>(std::numeric_limits<int64_t>::max()));
        QCOMPARE(host::parseDecimal("1e3"), std::nullopt);
        // QChar::isDigit accepts these characters, so the parser needs a check for '0' to '9'
        // alone.
        QCOMPARE(host::parseDecimal("１２"), std::nullopt);  // full-width digits
    }

    void screenRepliesAvailableWidth() {
        channel::BinaryMessenger messenger;
        std::optional<double> width = 1440.0;
        // The width source captures the variable by reference, so the test changes the answer
        // between calls. An empty optional stands for no known screen and yields the fallback
        // 1920.
        host::S5ProxyPlugin plugin(kFakeEngine, [&] { return width; });
        messenger.setMethodCallHandler("p", [&](const channel::MethodCall& c, channel::ReplyHandler r) {
            plugin.handleMethodCall(c, r);
        });
        QCOMPARE(call(messenger, "p", "screen")->value(), QStringLiteral("1440.000000"));
        width.reset();
        QCOMPARE(call(messenger, "p", "screen")->value(), QStringLiteral("1920.000000"));

        // The real screen of this session.
        host::S5ProxyPlugin real(kFakeEngine);
        messenger.setMethodCallHandler("p", [&](const channel::MethodCall& c, channel::ReplyHandler r) {
            real.handleMethodCall(c, r);
        });
        // The geometry is in whole pixels, so appending six zeros to the integer gives the same
        // text as the plug-in's number with six decimals.
        const int expected = QGuiApplication::primaryScreen()->availableGeometry().width();
        QCOMPARE(call(messenger, "p", "screen")->value(), QString::asprintf("%d.000000", expected));
    }

    void unknownMethodsReplyEmptyText() {
        channel::BinaryMessenger messenger;
        channel::PluginRegistry registry(messenger);
        host::S5ProxyPlugin::registerWithRegistrar(registry, kFakeEngine);
        host::S5OpenFilePlugin::registerWithRegistrar(registry, FAKE_OPEN_TOOL);
        for (const char* ch : {"s5_proxy_plugin", "s5_openfile_plugin"}) {
            // A method unknown to an existing plug-in gives empty text, unlike a channel without a
            // handler, which gives NotImplemented.
            auto reply = call(messenger, ch, "nothing");
            QVERIFY(reply);
            QCOMPARE(*reply, MethodResult::text(QString()));
        }
    }

    void openPassesPathAsOnlyArgument_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("argument");  // what the tool receives
        QTest::newRow("plain") << "/tmp/report.pdf" << "/tmp/report.pdf";
        QTest::newRow("blanks and quotes") << "/tmp/my \"odd\" 'file'.txt" << "/tmp/my \"odd\" 'file'.txt";
        // The path must arrive unchanged, which holds only if the tool is started directly and not
        // through a shell.
        QTest::newRow("shell metacharacters") << "/tmp/a;b|c&d$(rm -rf x)`e`>f*.txt"
                                              << "/tmp/a;b|c&d$(rm -rf x)`e`>f*.txt";
        QTest::newRow("non-ascii") << QString::fromUtf8("/tmp/tệp.txt") << QString::fromUtf8("/tmp/tệp.txt");
        QTest::newRow("relative") << "notes/report.pdf" << "notes/report.pdf";
        // A leading "-" would read as an option: the same file from the root.
        QTest::newRow("option-like") << "--help" << QDir::current().absoluteFilePath("--help");
        // With /work as the current directory the tool gets "/work/-a Calculator": one argument,
        // blank included, that no longer begins with "-".
        QTest::newRow("option with value") << "-a Calculator" << QDir::current().absoluteFilePath("-a Calculator");
    }

    void openPassesPathAsOnlyArgument() {
        QFETCH(QString, path);
        QFETCH(QString, argument);
        QVERIFY(!argument.startsWith(u'-'));
        channel::BinaryMessenger messenger;
        channel::PluginRegistry registry(messenger);
        host::S5OpenFilePlugin::registerWithRegistrar(registry, FAKE_OPEN_TOOL);
        auto reply = call(messenger, "s5_openfile_plugin", "open", {{"filePath", path}});
        QVERIFY(reply);
        QVERIFY(reply->isText());
        // The reply is the tool's standard output followed by its standard error. The fake tool
        // exits with 3, so a nonzero exit code still gives a text reply. A path split at its
        // blanks would raise argc above 1.
        QCOMPARE(reply->value(), "argc=1\n[" + argument + "]\nstderr-line\n");
    }

    void openEdgeCases() {
        channel::BinaryMessenger messenger;
        host::S5OpenFilePlugin tool(FAKE_OPEN_TOOL);
        host::S5OpenFilePlugin missingTool(QStringLiteral("/nonexistent/open-tool"));
        messenger.setMethodCallHandler("tool", [&](const channel::MethodCall& c, channel::ReplyHandler r) {
            tool.handleMethodCall(c, r);
        });
        messenger.setMethodCallHandler("missing", [&](const channel::MethodCall& c, channel::ReplyHandler r) {
            missingTool.handleMethodCall(c, r);
        });
        // For this argument the fake tool prints bytes that are not valid UTF-8. The reply is then
        // null, neither an error nor text with replacement characters.
        auto invalid = call(messenger, "tool", "open", {{"filePath", "invalid-utf8"}});
        QVERIFY(invalid);
        QVERIFY(invalid->isNull());
        auto noKey = call(messenger, "tool", "open", {});
        QVERIFY(noKey && noKey->isError());
        // A tool that cannot be started must still produce an error reply.
        auto noTool = call(messenger, "missing", "open", {{"filePath", "/tmp/x"}});
        QVERIFY(noTool && noTool->isError());
    }
};

// Creates a GUI application object before the tests run, which the screen test needs for its
// primary screen.
QTEST_MAIN(HostPluginsTest)
#include "tst_host_plugins.moc"
