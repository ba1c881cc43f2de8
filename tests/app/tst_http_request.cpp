// HttpRequest and Request against an in-process server that keeps the raw
// requests: headers and their order, the form body, reply decoding, the
// transport failure codes, the overlay and the envelope's special cases.
#include "http/engine_link.h"
#include "http/rule_network_access.h"
#include "raw_http_server.h"
#include "request_fixture.h"
#include "utils/platform.h"

#include <QElapsedTimer>
#include <QNetworkReply>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUuid>

using namespace halden::app;
using Reply = RawHttpServer::Reply;

// Cases go through send() for HttpRequest alone, or through post() for the envelope handling that
// Request adds on top. Both block until the call has ended, so a test can script the replies, make
// the call and then read server->received(), the handlers' record and the toasts in plain order.
// received() is indexed by arrival within one case, so a request added in the middle of a test
// shifts the later indexes. A reply has to be scripted before the call it is meant for.
class HttpRequestTest : public QObject {
    Q_OBJECT

    std::unique_ptr<RequestFixture> f;
    std::unique_ptr<RawHttpServer> server;

    // Sends one request to /p, to the test server when base is empty, and waits for its end. A
    // transport failure gives an outcome with neither value nor error; failed() is for an
    // exception on the way to the caller. errorCode and errorMessage are written only when the
    // failure handler runs, so a test that wants to prove the handler stayed silent has to set
    // them beforehand.
    Outcome<ResponseBody> send(const Params& params = {}, QString base = {}, int* errorCode = nullptr,
                               QString* errorMessage = nullptr, Method method = Method::POST) {
        if (base.isEmpty()) base = server->base();
        return waitFor<ResponseBody>([&](Done<ResponseBody> done) {
            f->http.request(
                method, QStringLiteral("/p"), params, base, {},
                [=](int code, const QString& msg) {
                    if (errorCode) *errorCode = code;
                    if (errorMessage) *errorMessage = msg;
                },
                done);
        });
    }

    // Posts through Request and returns what each handler and the awaited
    // result saw.
    struct Seen {
        QStringList calls;  // "success", "success:<payload>", "fail:<code>:<msg>"
        // Holds no value after a success without payload as well as after a transport failure, so
        // calls is needed to tell the two apart.
        Outcome<Json> awaited;
        QStringList toasts;
        // Read inside the handlers, since the overlay's state after the call would not tell in
        // which order things happened. It also stays false when no handler ran, so it means
        // something only together with calls.
        bool loadingAtHandler = false;
    };
    // The handlers write into the local s by reference, which works because waitFor() keeps this
    // frame alive until the call has ended. With withFail false an empty Fail is passed, which is
    // how a caller without a failure handler looks to Request.
    Seen post(const QString& path, bool withFail = true, bool isLoading = false) {
        Seen s;
        // A test may post several times on one fixture; without this, an earlier call's toasts
        // would be counted for this one.
        f->toast.clearHistory();
        s.awaited = waitFor<Json>([&](Done<Json> done) {
            Request::Fail fail;
            if (withFail) {
                fail = [&](int code, const QString& msg) {
                    s.loadingAtHandler = f->toast.loading();
                    s.calls << QStringLiteral("fail:%1:%2").arg(code).arg(msg);
                };
            }
            f->request.post(
                path, {}, server->base(),
                [&](const std::optional<Json>& p) {
                    s.loadingAtHandler = f->toast.loading();
                    s.calls << (p ? QStringLiteral("success:") + jsonText(*p) : QStringLiteral("success"));
                },
                fail, isLoading, done);
        });
        s.toasts = f->toast.toasts();
        return s;
    }

private slots:
    // Qt Test runs this before each test function and, for the data-driven ones, before each row.
    // No sign-in, header source, timeout or scripted reply set on these objects therefore carries
    // over to the next case.
    void init() {
        f = std::make_unique<RequestFixture>();
        server = std::make_unique<RawHttpServer>();
    }

    void formBodyKeepsOrderEncodesAndWritesAbsentValuesAsKeys() {
        // The keys are not in alphabetical order, so a sorting container would show. A space
        // becomes +, which is why a real + has to go out as %2B; ü is escaped byte by byte from
        // its UTF-8 form as %C3%BC. An absent value leaves the bare key param, while an empty
        // string keeps the equals sign, as in empty=.
        send({{"b key", "x y&z=1"}, {"param", std::nullopt}, {"a", "ü+/*"}, {"empty", ""}});
        QCOMPARE(server->received().size(), 1);
        QCOMPARE(server->received()[0].body, QByteArray("b+key=x+y%26z%3D1&param&a=%C3%BC%2B%2F%2A&empty="));
        QCOMPARE(server->received()[0].header("content-type"),
                 QByteArray("application/x-www-form-urlencoded;charset=utf-8"));
        QCOMPARE(server->received()[0].method, QByteArray("POST"));
    }

    void headersOfASignedInUserInTheirOrder() {
        f->signIn("alice", "sess-1");
        f->config.saveLanguageModel({QStringLiteral("Tiếng Việt"), QStringLiteral("vi"), QStringLiteral("VN")});
        // Two language headers have different origins: lang is the vi of the saved language model,
        // language comes from the locale given here. The locale uses the old code iw and must be
        // sent as he, just as the old in further down must become id.
        f->http.setHeaderSources({[] { return QStringLiteral("machine-guid-1"); }, QStringLiteral("77"),
                                  QLocale(QStringLiteral("iw_IL"))});
        send();
        QList<QPair<QByteArray, QByteArray>> ours;
        const QList<QByteArray> names{"session-id", "platform", "language", "lang", "channel",
                                      "uid",        "username", "union-id", "version"};
        // Only the app's own names are kept, because the network library adds headers such as
        // Host. Names are lower-cased since HTTP ignores their case. Values are collected in a
        // list, not a map, so a header sent twice or out of order fails the comparison.
        for (const auto& h : server->received()[0].headers) {
            if (names.contains(h.first.toLower())) ours.append({h.first.toLower(), h.second});
        }
        const QList<QPair<QByteArray, QByteArray>> expected{
            {"session-id", "sess-1"}, {"platform", "mac"}, {"language", "he"},
            {"lang", "vi"},           {"channel", "normal"}, {"uid", "alice"},
            {"username", "alice"},    {"union-id", "machine-guid-1"}, {"version", "77"}};
        QCOMPARE(ours, expected);
        // The device identifier was stored and is kept from now on.
        QTRY_COMPARE(f->secure.items.value("uuid"), QStringLiteral("machine-guid-1"));
        // Both sources change, but only the locale may take effect: the identifier settled by the
        // first request wins over the new one.
        f->http.setHeaderSources({[] { return QStringLiteral("other-guid"); }, QStringLiteral("77"),
                                  QLocale(QStringLiteral("in_ID"))});
        send();
        QCOMPARE(server->received()[1].header("union-id"), QByteArray("machine-guid-1"));
        QCOMPARE(server->received()[1].header("language"), QByteArray("id"));
    }

    void headersWithNobodySignedIn() {
        send();
        const auto& r = server->received()[0];
        // Asks for presence instead of comparing with an empty value, because a header sent empty
        // is not the same as one left out.
        QVERIFY(!r.has("session-id"));
        QVERIFY(!r.has("uid"));
        QVERIFY(!r.has("username"));
        QCOMPARE(r.header("lang"), QByteArray("en"));
        QCOMPARE(r.header("language"), QByteArray("en"));
        // A record without a session sends no empty header either.
        f->signIn("bob", "");
        send();
        QVERIFY(!server->received()[1].has("session-id"));
        QCOMPARE(server->received()[1].header("uid"), QByteArray("bob"));
    }

    void headersComeFromMemoryLoadedOnce() {
        f->storedSignIn("carol", "sess-old");  // signed in by an earlier run
        f->secure.items.insert("uuid", "stored-id");
        for (int i = 0; i < 3; ++i) send();
        for (const auto& r : server->received()) {
            QCOMPARE(r.header("session-id") + "|" + r.header("uid") + "|" + r.header("union-id"),
                     QByteArray("sess-old|carol|stored-id"));
        }
        QVERIFY(f->config.secureItemsLoaded());
        QVERIFY(f->http.commonHeaders().contains({"session-id", "sess-old"}));

        // A new sign-in counts from the next request on, without waiting for
        // the keychain; so does a sign-out.
        f->secure.holdWrites = true;
        // The three requests of the loop hold indexes 0 to 2, so the one after this sign-in is 3
        // and the one after the sign-out is 4.
        f->signIn("dave", "sess-new");
        send();
        QCOMPARE(server->received()[3].header("session-id"), QByteArray("sess-new"));
        QCOMPARE(server->received()[3].header("username"), QByteArray("dave"));
        f->config.saveLoginModel(std::nullopt);
        send();
        QVERIFY(!server->received()[4].has("session-id"));
        QVERIFY(!server->received()[4].has("uid"));
        // Five requests, a sign-in and a sign-out have gone by, and each item has still been read
        // a single time. Reading per request would give a higher count here even if the headers
        // were right.
        QCOMPARE(f->secure.reads.value("LoginModel"), 1);
        QCOMPARE(f->secure.reads.value("uuid"), 1);
    }

    void oneDeviceIdPerRun_data() {
        QTest::addColumn<QString>("keychain");
        QTest::newRow("nothing stored") << "empty";
        QTest::newRow("reads fail") << "failing";
        QTest::newRow("writes never answer") << "slow writes";
    }
    // The identifier must stay the same for the whole run even if the store is empty, cannot be
    // read or does not confirm a write. Each draw gives a different value, so a second draw shows
    // in the counter as well as in the headers.
    void oneDeviceIdPerRun() {
        QFETCH(QString, keychain);
        f->secure.failReads = keychain == "failing";
        f->secure.holdWrites = keychain == "slow writes";
        // No system identifier: every draw is a new random one.
        int drawn = 0;
        f->http.setHeaderSources({[&drawn] {
                                      ++drawn;
                                      return QUuid::createUuid().toString(QUuid::WithoutBraces);
                                  },
                                  QStringLiteral("77"), QLocale(QStringLiteral("en_US"))});
        // The five calls start without the event loop running between them, so none waits for
        // another's reply. The later send() adds a sixth request; six union-id headers must then
        // shrink to a set of one, from one draw.
        for (int i = 0; i < 5; ++i) f->http.request(Method::POST, "/p", {}, server->base(), {}, {});
        QTRY_COMPARE(server->received().size(), 5);
        send();
        QSet<QByteArray> ids;
        for (const auto& r : server->received()) ids.insert(r.header("union-id"));
        QCOMPARE(ids.size(), 1);
        QCOMPARE(drawn, 1);
        const QString id = QString::fromUtf8(*ids.begin());
        if (keychain == "failing") {
            // An identifier that could not be read is not overwritten.
            QCOMPARE(f->secure.writes.value("uuid"), 0);
        } else {
            // This covers the row with unanswered writes too: the write is issued once and its
            // value reaches the fixture's store although the confirmation is held back. A request
            // must not wait for that confirmation or start another write.
            QCOMPARE(f->secure.writes.value("uuid"), 1);
            QCOMPARE(f->secure.items.value("uuid"), id);
        }
    }

    void versionHeaderIsTheBuildNumber() {
        QCOMPARE(PackageInfo::current().buildNumber, QStringLiteral(HALDEN_EXPECTED_BUILD_NUMBER));
        QCOMPARE(PackageInfo::current().version, QStringLiteral(HALDEN_EXPECTED_VERSION));
        HttpRequest http(f->config, &f->texts);  // the real header sources
        // The client is a local object, so its call has to end before the function returns;
        // waiting for the outcome ensures that.
        waitFor<ResponseBody>([&](Done<ResponseBody> done) {
            http.request(Method::POST, "/p", {}, server->base(), {}, {}, done);
        });
        QCOMPARE(server->received()[0].header("version"), QByteArray(HALDEN_EXPECTED_BUILD_NUMBER));
    }

    // A JSON content type gives Json if the body parses and falls back to text if it does not, as
    // for a lone brace. Any other type stays text even when the body looks like JSON. An empty
    // body gives no value at status 200 but an empty text at an error status, hence "none" against
    // "text:".
    void bodiesAreDecodedByContentType_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");  // "none", "json:<dump>", "text:<text>"
        QTest::newRow("json") << 200 << QByteArray("application/json; charset=utf-8") << QByteArray(R"({"code":0})")
                              << R"(json:{"code":0})";
        QTest::newRow("html") << 200 << QByteArray("text/html") << QByteArray("<b>hi</b>") << "text:<b>hi</b>";
        QTest::newRow("json-looking text") << 200 << QByteArray("text/plain") << QByteArray("{}") << "text:{}";
        QTest::newRow("broken json") << 200 << QByteArray("application/json") << QByteArray("{") << "text:{";
        QTest::newRow("empty 200") << 200 << QByteArray("application/json") << QByteArray() << "none";
        QTest::newRow("404 page") << 404 << QByteArray("text/plain") << QByteArray("404 page not found")
                                  << "text:404 page not found";
        QTest::newRow("empty 500") << 500 << QByteArray() << QByteArray() << "text:";
        QTest::newRow("json 500") << 500 << QByteArray("application/json") << QByteArray(R"({"code":7})")
                                  << R"(json:{"code":7})";
        // Statuses that Qt reports as errors outside the content and server
        // error ranges (400 and 418 as invalid operations, 407 as a proxy
        // demand) are answers too.
        for (int status : {400, 407, 418}) {
            // Each status gets three rows. For 407 these are a JSON body with code 407, the text
            // "refused 407" and an empty body that must come out as "text:", like that of the
            // empty 500.
            const QByteArray n = QByteArray::number(status);
            QTest::newRow("json " + n) << status << QByteArray("application/json")
                                      << QByteArray(R"({"code":)" + n + R"(,"msg":"m"})")
                                      << QString(R"(json:{"code":%1,"msg":"m"})").arg(status);
            QTest::newRow("text " + n) << status << QByteArray("text/plain") << QByteArray("refused " + n)
                                      << "text:refused " + QString::number(status);
            QTest::newRow("empty " + n) << status << QByteArray() << QByteArray() << "text:";
        }
    }
    void bodiesAreDecodedByContentType() {
        QFETCH(int, status);
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        // The fields are status, content type, body, redirect target, and whether the server stays
        // silent instead of answering.
        server->script({Reply{status, type, body, {}, false}});
        int code = 0;
        const auto out = send({}, {}, &code);
        // The failure handler writes code, so 0 means it did not run. An error status with or
        // without a body is still an answer, and only a failed transport goes to that handler.
        QCOMPARE(code, 0);
        QVERIFY(!out.failed());
        QVERIFY(out.value);
        QString got;
        if (std::holds_alternative<std::monostate>(*out.value)) got = "none";
        if (const auto* j = std::get_if<Json>(&*out.value)) got = "json:" + jsonText(*j);
        if (const auto* t = std::get_if<QString>(&*out.value)) got = "text:" + *t;
        QCOMPARE(got, expected);
    }

    void redirectsAreFollowed() {
        // The redirect target is a path, so it resolves to the server's own loopback address,
        // where plain http is allowed. The value has to come from the second reply, the only one
        // with JSON.
        server->script({Reply{302, "text/plain", "", "/elsewhere", false},
                        Reply{200, "application/json", R"({"code":0,"data":1})", {}, false}});
        const auto out = send({}, {}, nullptr, nullptr, Method::GET);
        QCOMPARE(server->received().size(), 2);
        QCOMPARE(server->received()[1].target, QByteArray("/elsewhere"));
        QVERIFY(out.value && std::holds_alternative<Json>(*out.value));
    }

    void redirectsAreCheckedAtEveryHop_data() {
        QTest::addColumn<QString>("target");  // %1: the server's port
        // 0.0.0.0 is no loopback address, yet a connection to it reaches
        // this machine: a redirect that were followed would show up here.
        QTest::newRow("plain http to another host") << "http://0.0.0.0:%1/third";
        QTest::newRow("another scheme") << "ftp://127.0.0.1:%1/third";
    }
    void redirectsAreCheckedAtEveryHop() {
        QFETCH(QString, target);
        f->signIn("alice", "sess-1");
        const QByteArray location = target.arg(QUrl(server->base()).port()).toUtf8();
        // The first hop is allowed and the second is not, so a check made only on the first
        // redirect would not be enough. The third reply is there to be found: if the plain http
        // hop were followed, the call would end with a value.
        server->script({Reply{302, "text/plain", "", "/second", false}, Reply{302, "text/plain", "", location, false},
                        Reply{200, "application/json", R"({"code":0})", {}, false}});
        int code = 0;
        const auto out = send({}, {}, &code);
        QCOMPARE(code, 9999);
        QVERIFY(!out.value && !out.failed());
        // A request sent after the failure was reported would arrive late, so the server gets a
        // moment before the count is taken.
        QTest::qWait(50);
        QCOMPARE(server->received().size(), 2);  // the first hop was followed, the second not
        QCOMPARE(server->received()[1].target, QByteArray("/second"));
    }

    // The engine's key goes with the engine's calls only: to the port the
    // engine holds, never before it holds one, never on a redirect, and
    // never with a call to the services.
    void onlyEngineCallsNameTheKey() {
        const QString key = QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0");
        const auto port = static_cast<quint16>(QUrl(server->base()).port());
        EngineLink link(port, key);
        // Takes pointers for code and message and writes them only on failure, so after a
        // successful call they keep what the previous failure left.
        auto engineCall = [&](int* code, QString* message) {
            return waitFor<ResponseBody>([&](Done<ResponseBody> done) {
                f->http.engineRequest(link, QStringLiteral("/api/get_server_status"), {{"port", "1"}}, {},
                                      [=](int c, const QString& m) { *code = c, *message = m; }, done);
            });
        };
        int code = 0;
        QString message;
        // The server is already listening on the link's port, yet the call must end before a
        // connection is made. Knowing the port is not enough; the link must first be told that the
        // engine holds it.
        QVERIFY(!engineCall(&code, &message).value);
        QCOMPARE(code, 9999);
        QCOMPARE(message, QStringLiteral("The proxy engine is not running"));
        QTest::qWait(50);
        QCOMPARE(server->received().size(), 0);

        // From here on the same call goes out and carries the key, with no other change to the
        // link.
        link.engineStarted(port);
        server->script({Reply{200, "text/plain", "scrambled", {}, false}});
        QVERIFY(engineCall(&code, &message).value);
        QCOMPARE(server->received().size(), 1);
        QCOMPARE(server->received()[0].method, QByteArray("POST"));
        QCOMPARE(server->received()[0].target, QByteArray("/api/get_server_status"));
        QCOMPARE(server->received()[0].header("X-Halden-Key"), key.toLatin1());
        QCOMPARE(server->received()[0].body, QByteArray("port=1"));

        // The same server as a service: no key.
        send();
        send({}, {}, nullptr, nullptr, Method::GET);
        QCOMPARE(server->received().size(), 3);
        QVERIFY(!server->received()[1].has("X-Halden-Key") && !server->received()[2].has("X-Halden-Key"));

        // A redirect from the engine's port is not followed.
        RawHttpServer elsewhere;
        // A 307 asks the client to repeat the request with the same method and body, so following
        // it would deliver the engine call to the other port. That port is loopback as well, so
        // the rule for ordinary redirects alone would let it pass.
        server->script({Reply{307, "text/plain", "", (elsewhere.base() + "/api/get_server_status").toUtf8(), false}});
        // The first call left 9999 here and the successful one did not touch it, so without the
        // reset the check below could pass on the old value.
        code = 0;
        QVERIFY(!engineCall(&code, &message).value);
        QCOMPARE(code, 9999);
        QTest::qWait(50);
        QCOMPARE(elsewhere.received().size(), 0);
    }

    void transportFailuresBecomeCodesWithTranslatedMessages() {
        f->texts.setLocale(UiLocale{QStringLiteral("zh"), QStringLiteral("TW")});
        // The translation is fetched before the calls and checked to differ from the English key.
        // If the two were equal, the message comparison below would also pass with an untranslated
        // message.
        const QString timedOut = f->texts.text(QStringLiteral("Connection timed out!"));
        QVERIFY(timedOut != QStringLiteral("Connection timed out!"));  // really translated

        // A server that never answers, with a short limit instead of 20 s.
        server->script({Reply{200, {}, {}, {}, true}});
        f->http.setTimeout(std::chrono::milliseconds(300));
        int code = 0;
        QString msg;
        auto out = send({}, {}, &code, &msg);
        QCOMPARE(code, 1004);
        QCOMPARE(msg, timedOut);
        QVERIFY(!out.value && !out.failed());

        // A port nobody listens on.
        QTcpServer closed;
        // Port 0 lets the system choose a free port. Closing the listener straight away leaves a
        // number at which a connection is refused.
        closed.listen(QHostAddress::LocalHost, 0);
        const QString refused = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
        closed.close();
        out = send({}, refused, &code, &msg);
        QCOMPARE(code, 9999);
        QCOMPARE(msg, f->texts.text(QStringLiteral("Unknown exception")));

        // Cancelled by the caller.
        code = 0;
        // The 300 ms limit has to go, or it could end the call first and report 1004 instead of
        // 1005.
        f->http.setTimeout(std::chrono::seconds(20));
        HttpCall* call = f->http.request(Method::POST, "/p", {}, server->base(), {},
                                         [&](int c, const QString& m) { code = c, msg = m; });
        // Cancels only once the request has reached the server, so the call is really under way.
        // The count is 2, not 3, because the call to the closed port never arrived here.
        QTRY_COMPARE(server->received().size(), 2);
        call->cancel();
        QTRY_COMPARE(code, 1005);
        QCOMPARE(msg, f->texts.text(QStringLiteral("cancel the request")));
    }

    void plainHttpOnlyToThisMachine() {
        int code = 0;
        // The host lies in a block reserved for documentation, so no real machine is addressed.
        // The ftp address below names this machine, which shows that loopback alone does not make
        // an address acceptable.
        send({}, QStringLiteral("http://192.0.2.1:9"), &code);
        QCOMPARE(code, 9999);
        send({}, QStringLiteral("ftp://127.0.0.1/"), &code);
        QCOMPARE(code, 9999);
    }

    void exceptionOfTheResponseHandlerReachesTheAwaitingCaller() {
        const auto out = waitFor<ResponseBody>([&](Done<ResponseBody> done) {
            // The handler runs from the event loop, where no caller could catch its exception. It
            // has to be kept and handed to done, so that the awaiting side sees failed() and the
            // original text.
            f->http.request(Method::POST, "/p", {}, server->base(),
                            [](const ResponseBody&) { throw ConversionError("bad"); }, {}, done);
        });
        QVERIFY(out.failed());
        QCOMPARE(describe(out.error), QStringLiteral("bad"));
    }

    // ret_data is the payload unless it is null or absent, and data is used then: [1,2] beside a
    // null ret_data gives [1,2], beside [3] it gives [3]. With neither, the success handler still
    // runs, but with an empty optional.
    void payloadIsRetDataUnlessNull_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("payload");
        QTest::newRow("data when ret_data is null") << QByteArray(R"({"code":0,"msg":"","data":[1,2],"ret_data":null})")
                                                    << "success:[1,2]";
        QTest::newRow("ret_data wins") << QByteArray(R"({"code":0,"msg":"","data":[1,2],"ret_data":[3]})")
                                       << "success:[3]";
        QTest::newRow("ret_data alone") << QByteArray(R"({"code":0,"ret_data":{"a":1}})") << R"(success:{"a":1})";
        QTest::newRow("no payload") << QByteArray(R"({"code":0,"msg":"ok"})") << "success";
    }
    void payloadIsRetDataUnlessNull() {
        QFETCH(QByteArray, body);
        QFETCH(QString, payload);
        server->script({Reply{200, "application/json", body, {}, false}});
        const Seen s = post(QStringLiteral("/x"));
        QCOMPARE(s.calls, QStringList{payload});
        QCOMPARE(s.toasts, QStringList{});
        const QString awaited = s.awaited.value ? "success:" + jsonText(*s.awaited.value) : "success";
        QCOMPARE(awaited, payload);
    }

    void repliesEndWithinASizeAndATimeLimit() {
        int code = 0;
        QString msg;
        // A body past the limit, announced by its length or not.
        server->script({Reply{200, "text/plain", QByteArray(HttpRequest::kMaxReplyBytes + 1, 'x'), {}, false}});
        // One byte over the limit ends the call with 9999 and no value; a truncated body is not
        // handed over. Exactly kMaxReplyBytes, tried next, must arrive whole, which pins the limit
        // as inclusive.
        auto out = send({}, {}, &code, &msg);
        QCOMPARE(code, 9999);
        QVERIFY(!out.value);
        code = 0;
        server->script({Reply{200, "text/plain", QByteArray(HttpRequest::kMaxReplyBytes, 'x'), {}, false}});
        out = send({}, {}, &code, &msg);
        QCOMPARE(code, 0);
        QCOMPARE(std::get<QString>(*out.value).size(), HttpRequest::kMaxReplyBytes);

        // A reply that drips a byte now and then, never idle long enough
        // for the inactivity limit, ends at the call's own limit.
        QTcpServer drip;
        drip.listen(QHostAddress::LocalHost, 0);
        QTimer tick;
        // A socket may be destroyed while the timer still ticks. QPointer then reads as null and
        // the tick skips it instead of writing to a dead object.
        QList<QPointer<QTcpSocket>> peers;
        QObject::connect(&drip, &QTcpServer::newConnection, [&] {
            QTcpSocket* peer = drip.nextPendingConnection();
            // The header promises 100000 bytes. At one byte every 50 ms the body would take 5000
            // seconds, so it cannot complete within the test.
            peer->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100000\r\n\r\n");
            peers << peer;
        });
        QObject::connect(&tick, &QTimer::timeout, [&] {
            for (const auto& peer : peers) {
                if (peer) peer->write("x");
            }
        });
        tick.start(50);
        // The bytes come every 50 ms, well inside the 300 ms of allowed silence, so the 1000 ms
        // deadline is the limit that has to end this call.
        f->http.setTimeout(std::chrono::milliseconds(300));
        f->http.setDeadline(std::chrono::milliseconds(1000));
        QElapsedTimer took;
        took.start();
        out = send({}, QStringLiteral("http://127.0.0.1:%1").arg(drip.serverPort()), &code, &msg);
        QCOMPARE(code, 1004);
        QVERIFY(!out.value);
        // Both limits report 1004, so only the time tells them apart. An end near 300 ms would
        // mean that inactivity stopped the call; the lower bound sits a little under 1000 to allow
        // for timer tolerance.
        QVERIFY2(took.elapsed() >= 900 && took.elapsed() < 5000, qPrintable(QString::number(took.elapsed())));
    }

    void screenImagesLoadUnderTheAppsRule() {
        RuleNetworkAccessManager nam;
        server->script({Reply{200, "image/svg+xml", "<svg/>", {}, false}});
        // The caller owns the reply that get() returns. Declared after nam, it is also destroyed
        // before the manager.
        std::unique_ptr<QNetworkReply> local(nam.get(QNetworkRequest(QUrl(server->base() + "/left.svg"))));
        QTRY_VERIFY(local->isFinished());
        QCOMPARE(local->error(), QNetworkReply::NoError);
        QCOMPARE(local->readAll(), QByteArray("<svg/>"));
        // Plain http elsewhere is refused before any connection.
        for (const char* address : {"http://192.0.2.1/promo.png", "http://203.0.113.5:8080/left.png"}) {
            std::unique_ptr<QNetworkReply> refused(nam.get(QNetworkRequest(QUrl(address))));
            QTRY_VERIFY(refused->isFinished());
            QCOMPARE(refused->error(), QNetworkReply::ProtocolUnknownError);
        }
        // Only the first image reached the server; the two refused loads added nothing.
        QCOMPARE(server->received().size(), 1);
        // create(nullptr) returns a manager without a parent, so a temporary unique_ptr takes it
        // over and deletes it at the end of the expression. The cast result is only tested against
        // null and must not be kept.
        QVERIFY(dynamic_cast<RuleNetworkAccessManager*>(
            std::unique_ptr<QNetworkAccessManager>(RuleNetworkAccessManagerFactory::instance().create(nullptr)).get()));
    }

    void overlayIsHiddenBeforeEitherHandler() {
        server->script({Reply{200, "application/json", R"({"code":3,"msg":"no"})", {}, false}});
        Seen s = post(QStringLiteral("/x"), true, true);
        QCOMPARE(s.calls, QStringList{"fail:3:no"});
        QVERIFY(!s.loadingAtHandler);
        // Proves that the overlay was shown at all. Without this, loadingAtHandler would be false
        // as well for a call that never raised it.
        QCOMPARE(f->toast.history().first().what, ToastLayer::Entry::What::ShowLoading);

        server->script({Reply{200, {}, {}, {}, true}});
        f->http.setTimeout(std::chrono::milliseconds(200));
        s = post(QStringLiteral("/x"), true, true);
        QCOMPARE(s.calls, QStringList{"fail:1004:Connection timed out!"});
        QVERIFY(!s.loadingAtHandler);
        // With a failure handler present, a transport failure both calls it and shows the message
        // as a toast. The awaited result then ends with neither value nor error, so an awaiting
        // caller has nothing further to report.
        QCOMPARE(s.toasts, QStringList{"error: Connection timed out!"});
        QVERIFY(!s.awaited.value && !s.awaited.failed());

        // Without a failure handler a transport failure shows nothing.
        s = post(QStringLiteral("/x"), false, true);
        // post() emptied the history first, so the timeout toast of the previous call does not
        // count. The overlay still has to come down although no handler runs.
        QCOMPARE(s.toasts, QStringList{});
        QVERIFY(!f->toast.loading());
    }

    // Each round adds two entries, a loading one and an error, so 20000 are pushed and the last
    // kHistoryLimit stay. toasts() leaves out the loading entries, hence half the limit. With a
    // limit of 200, for example, the errors 9900 to 9999 would remain and the first would be 10000
    // - 100 = 9900.
    void toastHistoryKeepsTheRecentOnesOnly() {
        ToastLayer toast;
        constexpr int kShown = 10000;
        for (int i = 0; i < kShown; ++i) {
            toast.showLoading();
            toast.showError(QString::number(i));
        }
        QCOMPARE(toast.history().size(), ToastLayer::kHistoryLimit);
        const ToastLayer::Entry newest{ToastLayer::Entry::What::Error, QString::number(kShown - 1)};
        QCOMPARE(toast.history().last(), newest);
        const QStringList recent = toast.toasts();
        QCOMPARE(recent.size(), ToastLayer::kHistoryLimit / 2);
        QCOMPARE(recent.first(), "error: " + QString::number(kShown - ToastLayer::kHistoryLimit / 2));
        QCOMPARE(toast.message(), QString::number(kShown - 1));
    }

    // An envelope is a JSON object with a code; msg may be absent, as the payload rows show, but
    // must be text when present. Error pages fail this as well, since they are decoded as text and
    // not as an object.
    void repliesThatAreNoEnvelopeEndWithAnErrorAndNoHandler_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("html error page") << 502 << QByteArray("text/html") << QByteArray("<h1>Bad gateway</h1>");
        QTest::newRow("empty error page") << 500 << QByteArray() << QByteArray();
        QTest::newRow("json array") << 200 << QByteArray("application/json") << QByteArray("[1]");
        QTest::newRow("msg not text") << 200 << QByteArray("application/json") << QByteArray(R"({"code":5,"msg":7})");
        QTest::newRow("code missing") << 200 << QByteArray("application/json") << QByteArray(R"({"msg":"x"})");
    }
    void repliesThatAreNoEnvelopeEndWithAnErrorAndNoHandler() {
        QFETCH(int, status);
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, body);
        server->script({Reply{status, type, body, {}, false}});
        // A failure handler is passed on purpose: such a reply must not reach it, nor the success
        // handler, nor raise a toast. The failed outcome is the only sign of it, and the overlay
        // is removed all the same.
        const Seen s = post(QStringLiteral("/x"), true, true);
        QCOMPARE(s.calls, QStringList{});
        QCOMPARE(s.toasts, QStringList{});
        QVERIFY(s.awaited.failed());
        QVERIFY(!f->toast.loading());
    }
};

// The class sits in a source file, so the moc output has to be included after it; without that the
// members declared by Q_OBJECT would have no definition.
QTEST_MAIN(HttpRequestTest)
#include "tst_http_request.moc"
