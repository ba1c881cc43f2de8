// The request layer and the service catalogue against haldensim (and its
// fault scripting) and the engine runner: the envelope's special cases,
// each operation's form and record conversion, the operation log tags and
// the awaited results.
#include "engine_key.h"
#include "http/request_repository.h"
#include "raw_http_server.h"
#include "request_fixture.h"
#include "sim_harness.h"
#include "utils/crypto_utils.h"

#include <QDateTime>
#include <QTest>

#include <functional>
#include <map>

using namespace halden::app;

namespace {

const QString kUser = QStringLiteral("demo_user");
// The space and the ampersand both need escaping in a URL-encoded form. initTestCase() passes the
// same text to the service, so both sides know one account.
const QString kPassword = QStringLiteral("demo pass&1");

// A recorded text; "<dump>" for anything else (a missing field reads as null).
QString q(const simtest::Json& j) {
    // dump() keeps the type visible: the number 7 becomes "<7>" and null becomes "<null>", so a
    // comparison with "7" passes only for a field that was sent as text.
    return j.is_string() ? QString::fromStdString(j.get<std::string>()) : "<" + QString::fromStdString(j.dump()) + ">";
}

}  // namespace

// Drives RequestRepository from the client side and checks both ends of each call: what the
// handlers, the awaited result and the toast layer receive, and what the service recorded. One
// simulated service runs for the whole class and is steered through its admin paths. init() clears
// scripted faults and recorded requests and builds a new fixture and repository, so index 0 of a
// record list is the first such request of the current test. Tests that need a session call
// signIn() first. Two tests leave the simulator for a scripted raw server and a real engine
// process.
class RequestRepositoryTest : public QObject {
    Q_OBJECT

    std::unique_ptr<simtest::Sim> sim;
    std::unique_ptr<RequestFixture> f;
    // No engine runs for the service calls.
    EngineLink noEngine{9, kTestApiKey};
    std::unique_ptr<RequestRepository> repo;
    // Set by signIn() and not reset by init(), so a test has to call signIn() before it reads
    // this.
    LoginModel signedIn;

    QString account() const { return QString::fromStdString(sim->account); }
    QString resource() const { return QString::fromStdString(sim->resource); }

    // The records come in order of arrival: tests take [0] for the first request and back() for
    // the newest. Each record holds the parsed "form" and the "headers".
    simtest::Json recorded(const std::string& path) { return sim->AdminGet("/admin/requests?path=" + path); }
    // The "operate" tags sent to the operation log so far.
    QStringList operateTags() {
        QStringList tags;
        // A record without the field adds an empty tag instead of throwing, so it still shows up
        // when the list is compared.
        for (const auto& r : recorded("/log/operate")) tags << q(r["form"].value("operate", simtest::Json("")));
        return tags;
    }
    // QVERIFY returns from this helper only. A script that the service refuses marks the test as
    // failed, but the calling test function runs on.
    void fault(const simtest::Json& body) { QVERIFY(sim->Admin("/admin/fault", body).value("ok", false)); }

    // Signs in through the catalogue and stores the record as the sign-in
    // workflow does, so that the next calls carry the session and user.
    void signIn() {
        std::optional<LoginModel> got;
        repo->login(kUser, kPassword, [&](const LoginModel& m) { got = m; });
        // On a time-out the macro leaves signIn() here, so the empty optional is not dereferenced
        // below; the caller continues with the failure recorded.
        QTRY_VERIFY(got.has_value());
        signedIn = *got;
        f->config.saveLoginModel(*got);
    }

    // Waits until every request started so far has completed.
    void settle() {
        // A request counts as open while its HttpCall is a child of f->http, log requests
        // included. The macro keeps the event loop running until none is left. Tests call this
        // before they check that something did not happen, since an immediate check would pass too
        // early.
        QTRY_VERIFY(f->http.findChildren<HttpCall*>().isEmpty());
    }

private slots:
    void initTestCase() {
        // The account given here is the one signIn() uses. The service is started once, so
        // whatever init() does not clear carries over from one test function to the next.
        sim = std::make_unique<simtest::Sim>(std::vector<std::string>{
            "--demo-user", kUser.toStdString(), "--demo-password", kPassword.toStdString()});
    }

    void init() {
        // QTest runs init() before every test function and every data row, so a fault that was
        // scripted without a "times" limit does not reach the next row.
        sim->Admin("/admin/fault/clear", simtest::Json::object());
        sim->Admin("/admin/records/clear", simtest::Json::object());
        // The fixture has to exist before the repository, which is built from its request and
        // config.
        f = std::make_unique<RequestFixture>();
        repo = std::make_unique<RequestRepository>(f->request, f->config, ServiceBases{account(), resource()},
                                                   noEngine);
    }

    // "calls" is the expected sequence of handler calls joined by commas: "success" for the
    // success handler without a payload, "fail:code:message" for the failure handler. Code 2 with
    // the message "nope" on /v1/config therefore reads "fail:2:nope", and a payload would show up
    // as "payload".
    void envelopeSpecialCasesByCodeAndPath_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("withFail");
        QTest::addColumn<QString>("calls");
        QTest::addColumn<QString>("toasts");
        QTest::newRow("update: 2 = none") << "/v2/check_update" << 2 << true << "success" << "";
        QTest::newRow("2 elsewhere") << "/v1/config" << 2 << true << "fail:2:nope" << "error: nope";
        // The service sends "nope" here as well, but the handler gets the code with an empty
        // message and no toast appears.
        QTest::newRow("checkip -1") << "/v1/checkip" << -1 << true << "fail:-1:" << "";
        QTest::newRow("collect -1") << "/api/collect" << -1 << true << "success" << "";
        QTest::newRow("popup -1") << "/v1/popup" << -1 << true << "success" << "";
        QTest::newRow("logout 1") << "/v1/logout" << 1 << true << "success" << "";
        // The special cases hang on path and code together: /v1/logout takes 1 as success and -1
        // as a refusal, while /api/collect takes -1 as success.
        QTest::newRow("-1 elsewhere") << "/v1/logout" << -1 << true << "fail:-1:nope" << "error: nope";
        QTest::newRow("expired session") << "/v1/get_ip" << 401 << true << "fail:401:nope" << "error: nope";
        // At this level a refusal without a failure handler is silent, toast included. The
        // repository's operations are different: the next test passes them no handler and still
        // expects a toast from most of them.
        QTest::newRow("no fail handler") << "/v1/get_ip" << 5 << false << "" << "";
    }
    void envelopeSpecialCasesByCodeAndPath() {
        QFETCH(QString, path);
        QFETCH(int, code);
        QFETCH(bool, withFail);
        QFETCH(QString, calls);
        QFETCH(QString, toasts);
        fault({{"path", path.toStdString()}, {"code", code}, {"msg", "nope"}});
        // Paths under /api/ belong to the resource service, the other rows to the account service;
        // both are served by the same simulator.
        const QString base = path.startsWith("/api/") ? resource() : account();
        QStringList seen;
        Request::Fail fail;
        if (withFail) fail = [&](int c, const QString& m) { seen << QStringLiteral("fail:%1:%2").arg(c).arg(m); };
        const auto out = waitFor<Json>([&](Done<Json> done) {
            f->request.post(path, {}, base, [&](const std::optional<Json>& p) { seen << (p ? "payload" : "success"); },
                            fail, false, done);
        });
        // Holds for every row, refusals included: an envelope with a refusing code is an answered
        // request, so the awaiting caller gets neither an error nor a value. Replies that are no
        // envelope end differently, see nonEnvelopeRepliesOfTheService().
        QVERIFY(!out.failed());
        QVERIFY(!out.value);
        QCOMPARE(seen.join(','), calls);
        QCOMPARE(f->toast.toasts().join(','), toasts);
    }

    void overlayAndFailureToastPerOperation_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("asked");    // the isLoading argument, where the caller chooses
        QTest::addColumn<bool>("overlay");  // the loading overlay is shown
        QTest::addColumn<bool>("toast");    // a refusal shows the service's message
        // Where "asked" is false and "overlay" true, the operation shows the overlay on its own:
        // userSendCode, userSetStaticRequest and collectRequest. In the other rows the overlay
        // follows the argument.
        const struct {
            const char* operation;
            bool asked, overlay, toast;
        } rows[] = {
            {"login", false, false, true},           {"userRegister", false, false, true},
            {"userForget", false, false, true},      {"userSendCode", false, true, true},
            {"logout", false, false, true},          {"configRequest", false, false, true},
            {"popupRequest", false, false, true},    {"checkUpdateRequest", true, true, true},
            {"checkUpdateRequest", false, false, true}, {"logInstallRequest", false, false, true},
            {"logOperateRequest", false, false, true}, {"feedbackRequest", false, false, true},
            {"exchangeCdkRequest", false, false, true}, {"getIpsNumberRequest", true, true, true},
            {"getIpsNumberRequest", false, false, true}, {"checkIpRequest", true, true, true},
            {"staticInfoRequest", true, true, true}, {"userSetStaticRequest", false, true, false},
            {"getLineListRequest", true, true, true}, {"getLineListRequest", false, false, true},
            {"getTodayListRequest", true, true, true}, {"putTodayListRequest", false, false, false},
            {"getCollectListRequest", true, true, true}, {"collectRequest", false, true, false},
            {"staticListRequest", true, true, true}, {"staticUsedRequest", true, true, true},
            {"putStaticRequest", false, false, false}, {"countryListRequest", false, false, true},
        };
        for (const auto& r : rows) {
            // Some operations appear twice, once with the overlay asked for and once without; the
            // suffix gives the two rows different names.
            QTest::addRow("%s%s", r.operation, r.asked ? " (loading asked)" : "")
                << QString(r.operation) << r.asked << r.overlay << r.toast;
        }
    }
    void overlayAndFailureToastPerOperation() {
        QFETCH(QString, operation);
        QFETCH(bool, asked);
        QFETCH(bool, overlay);
        QFETCH(bool, toast);
        RequestRepository& r = *repo;
        // Pairs each operation's name with the path it must call and the call itself. The path is
        // needed twice, to script the refusal and to find the record. Operations with a choice of
        // overlay receive "asked"; the others ignore the column.
        const std::map<QString, std::pair<const char*, std::function<void()>>> operations{
            {"login", {"/v2/user/login", [&] { r.login("a", "b"); }}},
            {"userRegister", {"/v2/user/register", [&] { r.userRegister("a", "b", "b", ""); }}},
            {"userForget", {"/v2/user/forget", [&] { r.userForget("a", "b", "b", "1"); }}},
            {"userSendCode", {"/v2/user/send_code", [&] { r.userSendCode("a"); }}},
            {"logout", {"/v1/logout", [&] { r.logout(); }}},
            {"configRequest", {"/v1/config", [&] { r.configRequest(); }}},
            {"popupRequest", {"/v1/popup", [&] { r.popupRequest(); }}},
            {"checkUpdateRequest", {"/v2/check_update", [&] { r.checkUpdateRequest({}, asked); }}},
            {"logInstallRequest", {"/log/install", [&] { r.logInstallRequest(); }}},
            {"logOperateRequest", {"/log/operate", [&] { r.logOperateRequest(operate::ClickSearch, "x"); }}},
            {"feedbackRequest", {"/log/feedback", [&] { r.feedbackRequest("1", "c", "e"); }}},
            {"exchangeCdkRequest", {"/v1/ex_cdk", [&] { r.exchangeCdkRequest("k"); }}},
            {"getIpsNumberRequest", {"/v1/get_ip", [&] { r.getIpsNumberRequest(asked); }}},
            {"checkIpRequest", {"/v1/checkip", [&] { r.checkIpRequest(asked); }}},
            {"staticInfoRequest", {"/v2/user/static_info", [&] { r.staticInfoRequest(asked); }}},
            {"userSetStaticRequest", {"/v2/user/set_static", [&] { r.userSetStaticRequest(1); }}},
            {"getLineListRequest", {"/api/get_line_list", [&] { r.getLineListRequest({}, 100, asked); }}},
            {"getTodayListRequest", {"/api/get_tl", [&] { r.getTodayListRequest(asked); }}},
            {"putTodayListRequest", {"/api/put_tl", [&] { r.putTodayListRequest({}); }}},
            {"getCollectListRequest", {"/api/collect_list", [&] { r.getCollectListRequest(asked); }}},
            {"collectRequest", {"/api/collect", [&] { r.collectRequest(1, "aXA="); }}},
            {"staticListRequest", {"/api/static_list", [&] { r.staticListRequest("all", "", asked); }}},
            {"staticUsedRequest", {"/api/static_used", [&] { r.staticUsedRequest(asked); }}},
            {"putStaticRequest", {"/api/put_static", [&] { r.putStaticRequest("1.2.3.4", "all", 2); }}},
            {"countryListRequest", {"/api/country_list", [&] { r.countryListRequest(); }}},
        };
        // at() throws for a name that is not in the map, so a new operation needs both a data row
        // and an entry above.
        const auto& [path, run] = operations.at(operation);
        // Code 7 is none of the special codes in the envelope test, so it serves as a plain
        // refusal for every path.
        fault({{"path", path}, {"code", 7}, {"msg", "nope"}});
        run();
        QTRY_COMPARE(recorded(path).size(), 1u);
        // The record only proves that the request arrived. The reply may still be on its way, and
        // the overlay and toast checks need the call to be finished.
        settle();
        bool shown = false;
        // By now the overlay may be gone again, so the history tells whether it was ever shown,
        // while loading() below requires that the refusal took it down.
        for (const auto& e : f->toast.history()) shown |= e.what == ToastLayer::Entry::What::ShowLoading;
        QCOMPARE(shown, overlay);
        QVERIFY(!f->toast.loading());
        QCOMPARE(f->toast.toasts(), toast ? QStringList{"error: nope"} : QStringList{});
    }

    void nonEnvelopeRepliesOfTheService() {
        // "/api/put_tl" answered with plain text counts as success, unparsed.
        fault({{"path", "/api/put_tl"}, {"body", "ok"}});
        bool reported = false;
        repo->putTodayListRequest({}, [&] { reported = true; });
        QTRY_VERIFY(reported);

        // The same text elsewhere, or an HTTP error page, ends the call with
        // an error: no handler, no toast, the awaiting caller gets it.
        fault({{"path", "/v1/get_ip"}, {"body", "<html>maintenance</html>"}, {"times", 1}});
        fault({{"path", "/api/get_line_list"}, {"status", 502}});
        bool called = false;
        auto count = waitFor<qint64>([&](Done<qint64> done) {
            // The overlay is asked for here so that the last check has something to prove: it must
            // come down on the error path too, where neither handler runs. Both handlers set the
            // same flag.
            repo->getIpsNumberRequest(true, [&](qint64) { called = true; }, [&](int, const QString&) { called = true; },
                                      done);
        });
        QVERIFY(count.failed());
        auto lines = waitFor<QList<LineModel>>([&](Done<QList<LineModel>> done) {
            repo->getLineListRequest({}, 100, false, [&](const auto&) { called = true; }, {}, done);
        });
        QVERIFY(lines.failed());
        QVERIFY(!called);
        QCOMPARE(f->toast.toasts(), QStringList{});
        QVERIFY(!f->toast.loading());
    }

    void signInSendsTheTypedTextsAndLogsTheOutcome() {
        signIn();
        QCOMPARE(signedIn.info->username, kUser);
        QVERIFY(signedIn.session_id && !signedIn.session_id->isEmpty());
        const auto login = recorded("/v2/user/login");
        QCOMPARE(login.size(), 1u);
        QCOMPARE(q(login[0]["form"]["email"]), kUser);
        // The log entry is a request of its own beside the sign-in, so its arrival has to be
        // awaited separately.
        QTRY_COMPARE(operateTags(), QStringList{"login_ok"});
        const auto log = recorded("/log/operate")[0];
        // An operation without a parameter still sends the field, with empty text; leaving it out
        // would be a different form.
        QVERIFY(log["form"].contains("param"));
        QCOMPARE(q(log["form"]["param"]), QString());
        QVERIFY(!log["headers"].contains("session-id"));  // the record is stored by the caller

        // A wrong password: the failure handler and toast, and "login_failed".
        int code = 0;
        QString msg;
        repo->login(kUser, "wrong", {}, [&](int c, const QString& m) { code = c, msg = m; });
        // The code starts at 0, so any refusal code ends the wait. The expected toast is built
        // from the message the handler received, which ties the two together.
        QTRY_VERIFY(code != 0);
        QCOMPARE(f->toast.toasts(), QStringList{"error: " + msg});
        QTRY_COMPARE(operateTags(), (QStringList{"login_ok", "login_failed"}));

        // A password reset that succeeds logs "login_ok" too.
        sim->Admin("/admin/records/clear", simtest::Json::object());
        bool reset = false;
        // An unknown address: refused, the service's message as a toast only.
        f->toast.clearHistory();
        // Taken before the refused requests and compared after both were answered, which shows
        // that neither of them sent a mail.
        const size_t mails = sim->AdminGet("/admin/mail").size();
        bool sent = false;
        int refusals = 0;
        repo->userSendCode(kUser + "@x", [&] { sent = true; });
        QTRY_COMPARE(f->toast.toasts(), QStringList{"error: This e-mail address is not registered"});
        repo->userSendCode(kUser + "@x", [&] { sent = true; }, [&](int, const QString&) { ++refusals; });
        QTRY_COMPARE(refusals, 1);
        QVERIFY(!sent);
        QCOMPARE(sim->AdminGet("/admin/mail").size(), mails);
        repo->userSendCode(signedIn.info->email, [&] { sent = true; });
        QTRY_VERIFY(sent);
        // The reset must quote the code from the mail that was just sent, hence the newest entry,
        // read only once "sent" is true.
        const QString mailCode = q(sim->AdminGet("/admin/mail").back()["code"]);
        // Index 2, because the two refused requests for the unknown address came first after the
        // records were cleared.
        QCOMPARE(q(recorded("/v2/user/send_code")[2]["form"]["type"]), QStringLiteral("find"));
        repo->userForget(signedIn.info->email, kPassword, kPassword, mailCode, [&](const LoginModel&) { reset = true; });
        QTRY_VERIFY(reset);
        // The records were cleared after the sign-in part, so this single tag can only come from
        // the reset.
        QTRY_COMPARE(operateTags(), QStringList{"login_ok"});
    }

    void timeOutsAreLoggedWithTheirTags() {
        // Each reply is delayed by 1500 ms, far beyond this limit, so the client gives up first.
        // The log paths are not delayed, but their requests run under the same 250 ms.
        f->http.setTimeout(std::chrono::milliseconds(250));
        fault({{"path", "/v2/user/login"}, {"delay_ms", 1500}, {"times", 1}});
        fault({{"path", "/v1/logout"}, {"delay_ms", 1500}, {"times", 1}});
        fault({{"path", "/v2/check_update"}, {"delay_ms", 1500}, {"times", 1}});
        fault({{"path", "/api/get_tl"}, {"delay_ms", 1500}, {"times", 1}});
        QList<int> codes;
        auto keep = [&](int c, const QString&) { codes << c; };
        repo->login(kUser, kPassword, {}, keep);
        repo->logout();
        repo->checkUpdateRequest({}, false, keep);
        repo->getTodayListRequest(false, {}, keep);
        // Four requests time out but only three codes arrive, because logout() is given no
        // handler. Its time-out still shows in the four tags and the four toasts below.
        QTRY_COMPARE(codes.size(), 3);
        QCOMPARE(codes, (QList<int>{1004, 1004, 1004}));
        QTRY_COMPARE(operateTags().size(), 4);
        auto tags = operateTags();
        // The four requests run at the same time, so their log entries may arrive in any order;
        // sorting makes the comparison independent of it.
        tags.sort();
        QCOMPARE(tags, (QStringList{"checkupdate_timeout", "getTodaylist_timeout", "login_timeout", "logout_timeout"}));
        QCOMPARE(f->toast.toasts().count("error: Connection timed out!"), 4);
    }

    void accountOperationsConvertTheirRecords() {
        signIn();
        // Everything below carries the stored session and user.
        ConfigModel config;
        repo->configRequest([&](const ConfigModel& c) { config = c; });
        QTRY_VERIFY(config.area_json.has_value());
        QVERIFY(config.area_json->startsWith(account()));
        const auto configReq = recorded("/v1/config")[0]["headers"];
        QCOMPARE(q(configReq["session-id"]), *signedIn.session_id);
        QCOMPARE(q(configReq["uid"]), kUser);

        // No promotion and no update: the handler gets no value, no toast.
        int none = 0;
        // Adds 1 only when the optional is empty. A promotion or an update would add 0, and the
        // wait for 2 would time out.
        repo->popupRequest([&](const std::optional<PopupModel>& p) { none += !p; });
        repo->checkUpdateRequest([&](const std::optional<UpdateModel>& u) { none += !u; });
        QTRY_COMPARE(none, 2);
        sim->Admin("/admin/update", {{"value", {{"desc", "notes"}, {"down_url", "https://example.test/d"},
                                                {"force_update", "0"}, {"show_version", "2.0"}, {"version", 9}}}});
        std::optional<UpdateModel> update;
        repo->checkUpdateRequest([&](const std::optional<UpdateModel>& u) { update = u; }, true);
        QTRY_VERIFY(update.has_value());
        QCOMPARE(update->show_version, std::optional<QString>("2.0"));
        // This is the first entry of the whole history, so the calls before it, the sign-in
        // included, showed neither an overlay nor a toast.
        QCOMPARE(f->toast.history().first().what, ToastLayer::Entry::What::ShowLoading);

        // The remaining count: handler and awaited result agree.
        sim->Admin("/admin/balance", {{"user", kUser.toStdString()}, {"ip_num", 321}});
        qint64 handled = -1;
        const auto count = waitFor<qint64>([&](Done<qint64> done) {
            repo->getIpsNumberRequest(false, [&](qint64 n) { handled = n; }, {}, done);
        });
        QCOMPARE(count.value, std::optional<qint64>(321));
        // Compared without a further wait, so the handler must have run by the time the awaited
        // result is there.
        QCOMPARE(handled, 321);

        QString ip;
        repo->checkIpRequest(false, [&](const QString& a) { ip = a; });
        // Client and service run on the same machine, so the service sees the loopback address.
        QTRY_COMPARE(ip, QStringLiteral("127.0.0.1"));

        int done = 0;
        repo->logInstallRequest([&] { ++done; });
        repo->feedbackRequest("2", "it works", "me@example.test", [&] { ++done; });
        sim->Admin("/admin/voucher", {{"cdkey", "CDK-1"}, {"ip_num", 5}});
        repo->exchangeCdkRequest("CDK-1", [&] { ++done; });
        repo->logOperateRequest(operate::ClickSearch, QStringLiteral("US-all-all"));
        // Three handlers for four requests: logOperateRequest() gets none, so its arrival is
        // awaited through the records further down.
        QTRY_COMPARE(done, 3);
        QCOMPARE(q(recorded("/log/install")[0]["form"]["operate"]), QStringLiteral("1"));
        const auto feedback = recorded("/log/feedback")[0]["form"];
        QCOMPARE(q(feedback["cate"]) + "|" + q(feedback["content"]) + "|" + q(feedback["email"]),
                 QStringLiteral("2|it works|me@example.test"));
        QCOMPARE(q(recorded("/v1/ex_cdk")[0]["form"]["cdkey"]), QStringLiteral("***"));  // masked by the stand-in
        // signIn() logs to the same path, so the newest entry is the one to read. The empty() test
        // keeps back() from running on an empty list while nothing has arrived.
        QTRY_VERIFY(!recorded("/log/operate").empty() &&
                    q(recorded("/log/operate").back()["form"]["param"]) == QStringLiteral("US-all-all"));

        std::optional<StaticIpInfoModel> info;
        repo->staticInfoRequest(false, [&](const StaticIpInfoModel& m) { info = m; });
        QTRY_VERIFY(info.has_value());
        // Here the session id is expected as a form field, whereas the /v1/config check above
        // reads it from the headers.
        QCOMPARE(q(recorded("/v2/user/static_info")[0]["form"]["session-id"]), *signedIn.session_id);
        const auto set = waitFor<Json>([&](Done<Json> d) { repo->userSetStaticRequest(2, d); });
        QVERIFY(!set.failed());
        QCOMPARE(q(recorded("/v2/user/set_static")[0]["form"]["user_static_id"]), QStringLiteral("2"));

        // Signing out; a second sign-out is refused with code 1, a success:
        // neither reaches the failure handler or shows a toast.
        int failures = 0;
        // The only callback passed is the failure handler, so success shows as nothing happening.
        // That is why settle() has to finish before the count is read.
        repo->logout([&](int, const QString&) { ++failures; });
        QTRY_COMPARE(recorded("/v1/logout").size(), 1u);
        settle();
        repo->logout([&](int, const QString&) { ++failures; });
        QTRY_COMPARE(recorded("/v1/logout").size(), 2u);
        settle();
        QCOMPARE(failures, 0);
        QCOMPARE(f->toast.toasts(), QStringList{});
    }

    void resourceOperationsSendTheFormAndConvertLists() {
        signIn();
        // Only the country is set. The other six filters stay empty and must still appear as
        // fields in the form.
        const LineFilters filters{"US", "", "", "", "", "", ""};
        QList<LineModel> handled;
        const auto lines = waitFor<QList<LineModel>>([&](Done<QList<LineModel>> done) {
            repo->getLineListRequest(filters, 7, true, [&](const QList<LineModel>& l) { handled = l; }, {}, done);
        });
        QVERIFY(!lines.failed());
        QCOMPARE(lines.value->size(), 7);
        QCOMPARE(*lines.value, handled);
        for (const auto& l : handled) QCOMPARE(l.code, QStringLiteral("US"));
        const auto form = recorded("/api/get_line_list")[0]["form"];
        // Empty filters are sent rather than left out, so all nine names must be present; QVERIFY2
        // puts the missing one into the failure message.
        for (const char* key : {"user", "pwd", "country", "state", "city", "isp", "postal", "start_ip", "end_ip"}) {
            QVERIFY2(form.contains(key), key);
        }
        QCOMPARE(q(form["country"]), QStringLiteral("US"));
        // The user name travels scrambled and has to be decoded before the comparison, while the
        // country and the count go out as plain text.
        QCOMPARE(CryptoUtils::tolvaneDecrypto(q(form["user"])), kUser);
        QCOMPARE(q(form["num"]), QStringLiteral("7"));

        // Bind-report one exit, then read it back through the today list.
        const LineModel& e = handled.first();
        bool reported = false;
        // The initialiser is positional and must follow the struct's order: serial, server, local
        // port as text, current time in seconds as text, then the exit's address and place. The
        // port and the address are checked in the recorded form.
        repo->putTodayListRequest({e.sn, e.server, "30001", QString::number(QDateTime::currentSecsSinceEpoch()), e.ip,
                                   e.code, e.state, e.city, e.country},
                                  [&] { reported = true; });
        QTRY_VERIFY(reported);
        const auto put = recorded("/api/put_tl")[0]["form"];
        QCOMPARE(q(put["ip"]), e.ip);
        QCOMPARE(q(put["bind_port"]), QStringLiteral("30001"));
        QList<TodayListModel> today;
        bool gotToday = false;
        // The flag ends the wait, not the list, so an empty list fails at the size check instead
        // of as a time-out.
        repo->getTodayListRequest(false, [&](const QList<TodayListModel>& l) { today = l, gotToday = true; });
        QTRY_VERIFY(gotToday);
        QCOMPARE(today.size(), 1);
        // The report above carried the address in plain text, but the today list returns it
        // scrambled.
        QCOMPARE(CryptoUtils::tolvaneDecrypto(today[0].ip), e.ip);

        // Favourites: the address goes scrambled; adding twice is code -1,
        // still a success.
        int collected = 0;
        repo->collectRequest(1, CryptoUtils::tolvaneEncrypto(e.ip), [&](const auto&) { ++collected; });
        QTRY_COMPARE(collected, 1);
        repo->collectRequest(1, CryptoUtils::tolvaneEncrypto(e.ip), [&](const auto&) { ++collected; });
        QTRY_COMPARE(collected, 2);
        QList<FavoriteListModel> favourites;
        bool gotFavourites = false;
        repo->getCollectListRequest(false, [&](const auto& l) { favourites = l, gotFavourites = true; });
        QTRY_VERIFY(gotFavourites);
        // Two adds of the same address leave one favourite: the second one was answered as a
        // success without creating a duplicate.
        QCOMPARE(favourites.size(), 1);
        QCOMPARE(q(recorded("/api/collect")[0]["form"]["collect"]), QStringLiteral("1"));

        // Static exits.
        QList<StaticCountryListModel> countries;
        repo->countryListRequest([&](const auto& l) { countries = l; });
        QTRY_VERIFY(!countries.isEmpty());
        QList<LineModel> statics;
        // The country comes from the service's own list. The wait below ends only on a non-empty
        // result, so that first country needs at least one static exit.
        repo->staticListRequest("all", countries.first().code, false, [&](const auto& l) { statics = l; });
        QTRY_VERIFY(!statics.isEmpty());
        const auto st = recorded("/api/static_list")[0]["form"];
        QCOMPARE(q(st["country"]), countries.first().code);  // "code" is masked by the stand-in
        const auto put2 = waitFor<Json>([&](Done<Json> d) { repo->putStaticRequest(statics.first().ip, "all", 1, d); });
        QVERIFY(!put2.failed());
        QCOMPARE(q(recorded("/api/put_static")[0]["form"]["use_type"]), QStringLiteral("1"));
        bool gotUsed = false;
        // Only completion is checked; the list may be empty.
        repo->staticUsedRequest(false, [&](const QList<UsedListModel>&) { gotUsed = true; });
        QTRY_VERIFY(gotUsed);
        QCOMPARE(f->toast.toasts(), QStringList{});
    }

    void onePayloadElementThatDoesNotConvertRejectsTheList() {
        RawHttpServer raw;
        // The envelope reports success and the first element is complete, but the second has a
        // number as its address and lacks the other fields. The whole list must be rejected;
        // passing on the one good line would be wrong.
        raw.script({{200, "application/json",
                     R"({"code":0,"msg":"","data":[{"ip":"1.2.3.4","code":"US","country":"US","city":"a","sn":"s",)"
                     R"("server":"v","state":"b","forward":"f"},{"ip":7}]})",
                     {}, false}});
        // Both bases point at the raw server, so this repository's calls bypass the simulator
        // while sharing the fixture's request and config.
        RequestRepository other(f->request, f->config, ServiceBases{raw.base(), raw.base()}, noEngine);
        bool called = false;
        const auto out = waitFor<QList<LineModel>>([&](Done<QList<LineModel>> done) {
            other.getLineListRequest({}, 100, false, [&](const auto&) { called = true; }, {}, done);
        });
        QVERIFY(out.failed());
        QVERIFY(!called);
        QCOMPARE(f->toast.toasts(), QStringList{});
        // The form in its order; nobody signed in: the scrambled empty user
        // name and an empty password.
        const QByteArray body = raw.received()[0].body;
        // Checked on the raw bytes, because recorded() returns parsed fields and cannot show their
        // order. "&pwd=&" also proves that the password is empty.
        QVERIFY(body.startsWith("user="));
        QVERIFY(body.contains("&pwd=&country=&state=&city=&isp=&postal=&start_ip=&end_ip=&num=100"));
        QVERIFY(body.endsWith("&num=100"));
    }

    void engineControlCallsReachTheEngine() {
        // Two separate ports: this one for the engine's control API, the next for the single exit
        // port it opens.
        const int api = simtest::FreePort();
        const int first = simtest::FreePort();
        simtest::Child engine({HALDENENGINE_BIN, "--username", kUser.toStdString(), "--password",
                               kPassword.toStdString(), "--start-port", std::to_string(first), "--port-num", "1",
                               "--api-port", std::to_string(api)},
                              {"HALDEN_RESOURCE_BASE_URL=" + sim->resource, "HALDEN_ACCOUNT_BASE_URL=" + sim->account,
                               kTestKeyEnv});
        EngineLink link(static_cast<quint16>(api), kTestApiKey);
        // The test launched the process itself, so it has to report the start to the link;
        // noEngine never gets such a report.
        link.engineStarted(static_cast<quint16>(api));
        RequestRepository withEngine(f->request, f->config, ServiceBases{account(), resource()}, link);
        // The control API comes up shortly after the start.
        std::optional<Outcome<ResponseBody>> out;
        // Up to 100 attempts with 100 ms between them, so a slow start has about ten seconds.
        // "code" begins at 0 in each round and changes only when the failure handler runs, which
        // makes 0 the sign to stop. "out" keeps the last outcome for the checks below.
        for (int i = 0; i < 100; ++i) {
            int code = 0;
            out = waitFor<ResponseBody>([&](Done<ResponseBody> d) {
                withEngine.engineRequest("/api/set_port_session", {{"port", QString::number(first)}}, {},
                                         [&](int c, const QString&) { code = c; }, d);
            });
            if (code == 0) break;
            QTest::qWait(100);
        }
        QVERIFY(out && out->value);
        // The body is a variant, and get_if gives null when it holds something other than text, so
        // this is checked before decoding.
        const auto* text = std::get_if<QString>(&*out->value);
        QVERIFY(text);
        // The engine's scrambled envelope: a binding without an exit serial.
        const Json reply = parseJsonText(CryptoUtils::tolvaneDecrypto(*text));
        // A missing code would read as the default 0 and fail here, so the -1 must really be in
        // the reply.
        QCOMPARE(reply.value("code", 0), -1);
        QCOMPARE(reply.value("msg", ""), std::string("Sn Empty"));
    }
};

QTEST_MAIN(RequestRepositoryTest)
#include "tst_request_repository.moc"
