// HttpRequest and Request against an in-process server that keeps the raw
// requests: headers and their order, the form body, reply decoding, the
// transport failure codes, the overlay and the envelope's special cases.
#include "raw_http_server.h"
#include "request_fixture.h"

#include <QTest>

using namespace halden::app;
using Reply = RawHttpServer::Reply;

class HttpRequestTest : public QObject {
    Q_OBJECT

    std::unique_ptr<RequestFixture> f;
    std::unique_ptr<RawHttpServer> server;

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
        Outcome<Json> awaited;
        QStringList toasts;
        bool loadingAtHandler = false;
    };
    Seen post(const QString& path, bool withFail = true, bool isLoading = false) {
        Seen s;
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
    void init() {
        f = std::make_unique<RequestFixture>();
        server = std::make_unique<RawHttpServer>();
    }

    void formBodyKeepsOrderEncodesAndWritesAbsentValuesAsKeys() {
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
        f->http.setHeaderSources({[] { return QStringLiteral("machine-guid-1"); }, QStringLiteral("77"),
                                  QLocale(QStringLiteral("iw_IL"))});
        send();
        QList<QPair<QByteArray, QByteArray>> ours;
        const QList<QByteArray> names{"session-id", "platform", "language", "lang", "channel",
                                      "uid",        "username", "union-id", "version"};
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
        f->http.setHeaderSources({[] { return QStringLiteral("other-guid"); }, QStringLiteral("77"),
                                  QLocale(QStringLiteral("in_ID"))});
        send();
        QCOMPARE(server->received()[1].header("union-id"), QByteArray("machine-guid-1"));
        QCOMPARE(server->received()[1].header("language"), QByteArray("id"));
    }

    void headersWithNobodySignedIn() {
        send();
        const auto& r = server->received()[0];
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
    }
    void bodiesAreDecodedByContentType() {
        QFETCH(int, status);
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        server->script({Reply{status, type, body, {}, false}});
        int code = 0;
        const auto out = send({}, {}, &code);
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
        server->script({Reply{302, "text/plain", "", "/elsewhere", false},
                        Reply{200, "application/json", R"({"code":0,"data":1})", {}, false}});
        const auto out = send({}, {}, nullptr, nullptr, Method::GET);
        QCOMPARE(server->received().size(), 2);
        QCOMPARE(server->received()[1].target, QByteArray("/elsewhere"));
        QVERIFY(out.value && std::holds_alternative<Json>(*out.value));
    }

    void transportFailuresBecomeCodesWithTranslatedMessages() {
        f->texts.setLocale(UiLocale{QStringLiteral("zh"), QStringLiteral("TW")});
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
        closed.listen(QHostAddress::LocalHost, 0);
        const QString refused = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
        closed.close();
        out = send({}, refused, &code, &msg);
        QCOMPARE(code, 9999);
        QCOMPARE(msg, f->texts.text(QStringLiteral("Unknown exception")));

        // Cancelled by the caller.
        code = 0;
        f->http.setTimeout(std::chrono::seconds(20));
        HttpCall* call = f->http.request(Method::POST, "/p", {}, server->base(), {},
                                         [&](int c, const QString& m) { code = c, msg = m; });
        QTRY_COMPARE(server->received().size(), 2);
        call->cancel();
        QTRY_COMPARE(code, 1005);
        QCOMPARE(msg, f->texts.text(QStringLiteral("cancel the request")));
    }

    void plainHttpOnlyToThisMachine() {
        int code = 0;
        send({}, QStringLiteral("http://192.0.2.1:9"), &code);
        QCOMPARE(code, 9999);
        send({}, QStringLiteral("ftp://127.0.0.1/"), &code);
        QCOMPARE(code, 9999);
    }

    void exceptionOfTheResponseHandlerReachesTheAwaitingCaller() {
        const auto out = waitFor<ResponseBody>([&](Done<ResponseBody> done) {
            f->http.request(Method::POST, "/p", {}, server->base(),
                            [](const ResponseBody&) { throw ConversionError("bad"); }, {}, done);
        });
        QVERIFY(out.failed());
        QCOMPARE(describe(out.error), QStringLiteral("bad"));
    }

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

    void overlayIsHiddenBeforeEitherHandler() {
        server->script({Reply{200, "application/json", R"({"code":3,"msg":"no"})", {}, false}});
        Seen s = post(QStringLiteral("/x"), true, true);
        QCOMPARE(s.calls, QStringList{"fail:3:no"});
        QVERIFY(!s.loadingAtHandler);
        QCOMPARE(f->toast.history().first().what, ToastLayer::Entry::What::ShowLoading);

        server->script({Reply{200, {}, {}, {}, true}});
        f->http.setTimeout(std::chrono::milliseconds(200));
        s = post(QStringLiteral("/x"), true, true);
        QCOMPARE(s.calls, QStringList{"fail:1004:Connection timed out!"});
        QVERIFY(!s.loadingAtHandler);
        QCOMPARE(s.toasts, QStringList{"error: Connection timed out!"});
        QVERIFY(!s.awaited.value && !s.awaited.failed());

        // Without a failure handler a transport failure shows nothing.
        s = post(QStringLiteral("/x"), false, true);
        QCOMPARE(s.toasts, QStringList{});
        QVERIFY(!f->toast.loading());
    }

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
        const Seen s = post(QStringLiteral("/x"), true, true);
        QCOMPARE(s.calls, QStringList{});
        QCOMPARE(s.toasts, QStringList{});
        QVERIFY(s.awaited.failed());
        QVERIFY(!f->toast.loading());
    }
};

QTEST_MAIN(HttpRequestTest)
#include "tst_http_request.moc"
