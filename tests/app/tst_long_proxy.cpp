// The long-term proxy mode against haldensim and the engine runner: the
// loads and their forms, the kept pings and their order, the sort marks,
// the context menu, and static bindings from both lists.
#include "pages/home/viewModel/home_long_proxy_view_model.h"
#include "service_fixture.h"
#include "utils/crypto_utils.h"
#include "ports/port_bindings.h"
#include "utils/local_storage.h"

#include <QSignalSpy>

using namespace halden::app;

namespace {

// The simulator, the engine and signIn() all use this one account. If the values differed between
// them, the engine and the view model would no longer act for the same user.
const QString kUser = QStringLiteral("static_user");
const QString kPassword = QStringLiteral("static-pass-1");

// One string per list makes an order readable in a failure message, and section(' ', 0, 2) can
// then cut out the first three addresses.
QString ips(const QList<LineModel>& list) {
    QStringList out;
    for (const auto& l : list) out << l.ip;
    return out.join(' ');
}

// A reply envelope with these rows as its data.
std::string envelope(const simtest::Json& rows) {
    return simtest::Json{{"code", 0}, {"msg", ""}, {"data", rows}}.dump();
}

// A null ping leaves the key out of the row instead of sending a null value, and such a row must
// end up with no ping in the model. The code is always "CA", whatever country is passed.
simtest::Json line(const std::string& ip, const simtest::Json& ping, const std::string& country = "Canada") {
    simtest::Json j{{"ip", ip}, {"code", "CA"}, {"country", country}, {"city", "c"}, {"isp", "i"}, {"sn", "s"},
                    {"server", "v"}, {"postal", "p"}, {"state", "s"}, {"forward", "f"}};
    if (!ping.is_null()) j["ping"] = ping;
    return j;
}

}  // namespace

// The page server, the simulator and the engine start once and serve all tests, while init()
// rebuilds the client side for each. An exit taken in one test is therefore still taken in the
// next, and the tests on binding rely on that order.
class LongProxyTest : public QObject {
    Q_OBJECT

    std::unique_ptr<simtest::TinyServer> target;
    std::unique_ptr<simtest::Sim> sim;
    std::unique_ptr<simtest::Child> engine;
    // First of the two consecutive ports the engine listens on; the second is proxyPort + 1.
    int proxyPort = 0;
    int apiPort = 0;
    // Kept after sign-in because the relay check looks for this session id in the names the
    // upstream saw.
    LoginModel login;

    std::unique_ptr<ServiceFixture> s;
    std::unique_ptr<LocalStorage> storage;
    HomeHooks hooks;
    std::unique_ptr<PortBindings> ports;
    // Qt Test runs every slot on the same object, so this counter and the next would add up across
    // tests if makeViewModel() did not set them back.
    int loginPages = 0;
    int popupsClosed = 0;
    // Declared last, so at the end it is destroyed before the port bindings, the store and the
    // service fixture it was built from.
    std::unique_ptr<HomeLongProxyViewModel> vm;

    QStringList toasts() const { return s->f.toast.toasts(); }
    // A failed QVERIFY returns from this helper only. The test is marked as failed, but the caller
    // goes on to its next statement.
    void fault(const simtest::Json& body) { QVERIFY(sim->Admin("/admin/fault", body).value("ok", false)); }
    size_t count(const std::string& path) const { return s->recorded(path).size(); }

    // The engine port is a parameter so that a test can also build a client whose engine does not
    // answer, as refusalsAndFailures() does. The order of construction matters: the store needs
    // the fixture's preferences, and the view model needs the bindings and the filled hooks.
    void makeViewModel(quint16 enginePort) {
        s = std::make_unique<ServiceFixture>(*sim, enginePort);
        storage = std::make_unique<LocalStorage>(*s->f.prefs);
        hooks = HomeHooks{};
        loginPages = popupsClosed = 0;
        hooks.showLoginPage = [this] { ++loginPages; };
        hooks.closeAllPopupView = [this] { ++popupsClosed; };
        // The repository is passed as a function that goes through the member s, so a call reaches
        // the fixture held at that moment.
        ports = std::make_unique<PortBindings>(*storage, s->f.config, [this]() -> RequestRepository& { return s->repo; },
                                               PortBindings::Options{[] { return qint64(1700000000); }, {}});
        vm = std::make_unique<HomeLongProxyViewModel>(s->repo, s->f.config, *ports, s->f.texts, hooks);
    }

    void signIn() {
        login = s->signIn(kUser, kPassword);
        QVERIFY(login.session_id.has_value());
    }

    // The engine's port range is the store's range.
    void useEnginePorts() {
        // The engine was started with two ports, so the range ends at proxyPort + 1: a start of
        // 30000 gives 30000 and 30001. The reload comes last because the bindings must pick up the
        // range just saved.
        s->f.config.saveBeginPort(QString::number(proxyPort));
        s->f.config.saveEndPort(QString::number(proxyPort + 1));
        ports->reload();
    }

    void loadAll() {
        // All four spies exist before initialize(), so no signal can be missed. The wait needs
        // every one of them but assumes nothing about which reply comes first.
        QSignalSpy lists(vm.get(), &HomeLongProxyViewModel::staticListLoaded);
        QSignalSpy used(vm.get(), &HomeLongProxyViewModel::usedListLoaded);
        QSignalSpy countries(vm.get(), &HomeLongProxyViewModel::staticCountryListChanged);
        QSignalSpy info(vm.get(), &HomeLongProxyViewModel::staticIpInfoChanged);
        vm->initialize();
        QTRY_VERIFY(!lists.isEmpty() && !used.isEmpty() && !countries.isEmpty() && !info.isEmpty());
    }

private slots:
    // Each process needs an address from the one before: the page server's port goes into the
    // simulator's connect rule, and the simulator's URLs go into the engine's environment.
    void initTestCase() {
        target = std::make_unique<simtest::TinyServer>("page behind the static exit");
        // The connect rule sends target.test:80 to the local page server, so the relay test can
        // use a host name that needs no real DNS entry.
        sim = std::make_unique<simtest::Sim>(std::vector<std::string>{
            "--demo-user", kUser.toStdString(), "--demo-password", kPassword.toStdString(), "--connect-to",
            "target.test:80=127.0.0.1:" + std::to_string(target->port())});
        proxyPort = halden::test::freePortRange(2);
        apiPort = simtest::FreePort();
        engine = std::make_unique<simtest::Child>(
            std::vector<std::string>{HALDENENGINE_BIN, "--username", kUser.toStdString(), "--password",
                                     kPassword.toStdString(), "--start-port", std::to_string(proxyPort),
                                     "--port-num", "2", "--api-port", std::to_string(apiPort)},
            std::vector<std::string>{"HALDEN_ACCOUNT_BASE_URL=" + sim->account,
                                     "HALDEN_RESOURCE_BASE_URL=" + sim->resource,
                                     "HALDEN_ALLOWED_PEERS=127.0.0.0/8,::1/128", kTestKeyEnv});
        // Waits for the engine's API before any test runs; otherwise the first binding could fail
        // just because the process was still starting.
        QVERIFY(engineAnswers(apiPort));
    }

    void init() { makeViewModel(static_cast<quint16>(apiPort)); }

    void everyRequestAsksForSignInFirst() {
        vm->initialize();
        vm->userSetStaticRequest(1);
        vm->showStaticIpDetails();
        bool putDone = false;
        vm->putStaticRequest("203.0.113.7", [&] { putDone = true; });
        // Checked without waiting: a refused request still runs its callback, and does so before
        // putStaticRequest() returns, so a caller is not left hanging.
        QVERIFY(putDone);
        // Four for the loads that initialize() starts, and one for each of the three calls after
        // it.
        QCOMPARE(loginPages, 7);
        // Nothing signals that a request was not sent, so the test gives a stray one 100 ms to
        // arrive before looking at the records.
        QTest::qWait(100);
        for (const char* path : {"/api/static_list", "/api/static_used", "/api/country_list", "/v2/user/static_info",
                                 "/v2/user/set_static", "/api/put_static"}) {
            // QVERIFY2 puts the path in the failure message, which the loop would otherwise hide.
            QVERIFY2(s->recorded(path).empty(), path);
        }
        QVERIFY(!vm->isShowStaticIpDetails());
    }

    void loadsKeepTheServicesValuesAndSendTheChoices() {
        signIn();
        loadAll();
        QVERIFY(!vm->staticList().isEmpty());
        for (const auto& l : vm->staticList()) QCOMPARE(l.code, QStringLiteral("US"));
        QCOMPARE(loginPages, 0);
        // The pings are the service's own.
        QList<LineModel> direct;
        // Asks for the same list directly and without the view model, so that the comparison shows
        // whether values or order were changed on the way.
        s->repo.staticListRequest("us", "", false, [&](const QList<LineModel>& l) { direct = l; });
        QTRY_VERIFY(!direct.isEmpty());
        // (The forward addresses are scrambled afresh for every reply.)
        QCOMPARE(vm->staticList().size(), direct.size());
        // Rows are compared by position, so this also checks that the view model keeps the
        // service's order.
        for (int i = 0; i < direct.size(); ++i) {
            QCOMPARE(vm->staticList()[i].ip, direct[i].ip);
            QCOMPARE(vm->staticList()[i].ping, direct[i].ping);
            QVERIFY(direct[i].ping.has_value());
        }

        // Countries: "ALL" first, once per load.
        QCOMPARE(vm->staticCountryList().first().code, QStringLiteral("ALL"));
        // Remembered so that the second load can be shown to replace the list. Were it appended,
        // the size would grow; were "ALL" put in twice, it would turn up at index 1 as well.
        const auto n = vm->staticCountryList().size();
        QVERIFY(n > 3);
        QSignalSpy countries(vm.get(), &HomeLongProxyViewModel::staticCountryListChanged);
        vm->getStaticCountryListRequest();
        QTRY_COMPARE(countries.count(), 1);
        QCOMPARE(vm->staticCountryList().size(), n);
        QCOMPARE(vm->staticCountryList()[1].code == "ALL", false);
        // With the first offer the remaining count comes from us_ip. After chooseStaticType(2)
        // further down, the same call is expected to give all_ip.
        QCOMPARE(vm->remainingCount(), static_cast<int>(*vm->staticIpInfo().us_ip));
        QVERIFY(vm->remainingCount() > 0);

        // The offer and country choices decide "country".
        auto sentCountry = [&](auto choose) {
            // Clearing the records first makes entry 0 the request caused by choose(). Without it,
            // the load from loadAll() would be read instead.
            sim->Admin("/admin/records/clear", simtest::Json::object());
            QSignalSpy loaded(vm.get(), &HomeLongProxyViewModel::staticListLoaded);
            choose();
            if (!QTest::qWaitFor([&] { return !loaded.isEmpty(); }, 10000)) return QStringLiteral("<none>");
            return q(s->recorded("/api/static_list")[0]["form"]["country"]);
        };
        QCOMPARE(sentCountry([&] { vm->chooseCountry(2); }), QString());  // USA: no country
        // The comma joins two calls in one step. The index goes back to 0, the "ALL" entry, before
        // the offer changes, so the load for the new offer carries no country.
        QCOMPARE(sentCountry([&] { vm->setCountryIndex(0), vm->chooseStaticType(2); }), QString());
        const QString third = vm->staticCountryList()[2].code;
        // The same index 2 sent nothing under the first offer and now sends that entry's code: the
        // offer decides whether the country choice counts.
        QCOMPARE(sentCountry([&] { vm->chooseCountry(2); }), third);
        for (const auto& l : vm->staticList()) QCOMPARE(l.code, third);
        QCOMPARE(vm->remainingCount(), static_cast<int>(*vm->staticIpInfo().all_ip));
        QCOMPARE(toasts(), QStringList{});
    }

    void pingsAreKeptAbsentOnesShowADashAndSortLast() {
        signIn();
        // Set up before loadAll(), because the prepared reply has to be in place when the first
        // list request arrives.
        fault({{"path", "/api/static_list"},
               {"body", envelope({line("10.0.0.1", "45"), line("9.1.1.1", nullptr), line("10.200.0.1", "7"),
                                  line("200.1.1.1", "300"), line("11.0.0.1", nullptr)})}});
        loadAll();
        QCOMPARE(ips(vm->staticList()), QStringLiteral("10.0.0.1 9.1.1.1 10.200.0.1 200.1.1.1 11.0.0.1"));
        QCOMPARE(vm->staticList()[0].ping, std::optional<QString>("45"));
        auto* model = vm->staticListModel();
        QCOMPARE(model->data(model->index(1), model->role("pingText")).toString(), QStringLiteral("–"));
        QCOMPARE(model->data(model->index(0), model->role("pingText")).toString(), QStringLiteral("45"));

        auto* sort = vm->longProxyListSortViewModel();
        // Passes the opposite of the current mark, as a header click does. The first call sorts
        // ascending, giving 7, 45, 300, and the identical call below sorts descending.
        sort->proxyListSort(*vm->staticListModel(), 2, !sort->isAscending(2));
        QCOMPARE(ips(vm->staticList()).section(' ', 0, 2), QStringLiteral("10.200.0.1 10.0.0.1 200.1.1.1"));
        QVERIFY(sort->isAscending(2) && !sort->isDescending(2));
        sort->proxyListSort(*vm->staticListModel(), 2, !sort->isAscending(2));
        QCOMPARE(ips(vm->staticList()).section(' ', 0, 2), QStringLiteral("200.1.1.1 10.0.0.1 10.200.0.1"));
        QVERIFY(!sort->isAscending(2) && sort->isDescending(2));
        // Three of the five rows have a ping, so the rows from index 3 on must be the two without
        // one.
        for (const auto& l : vm->staticList().mid(3)) QVERIFY(!l.ping);  // absent last both ways

        // IP: the first number only; another column clears the marks of the
        // one before.
        sort->setHover(2, true);
        sort->proxyListSort(vm->property("staticList").value<RecordListModel*>(), 1, true);  // as the header calls it
        QCOMPARE(vm->staticList().first().ip, QStringLiteral("9.1.1.1"));
        QCOMPARE(vm->staticList().last().ip, QStringLiteral("200.1.1.1"));
        QCOMPARE(sort->ascendingMarks(), (QList<bool>{true, false, false, false, false}));
        QCOMPARE(sort->descendingMarks(), (QList<bool>{false, false, false, false, false}));
        QVERIFY(sort->isHover(2));

        // A reload clears the marks, not the hover flag.
        QSignalSpy loaded(vm.get(), &HomeLongProxyViewModel::staticListLoaded);
        vm->getStaticListRequest();
        QTRY_COMPARE(loaded.count(), 1);
        QVERIFY(!sort->isAscending(1));
        QVERIFY(sort->isHover(2));

        // One row or none: nothing sorted, marks unchanged.
        sort->proxyListSort(*vm->staticListModel(), 3, true);
        RecordList<LineModel> one, none;
        one.reset({vm->staticList().first()});
        sort->proxyListSort(one, 4, false);
        sort->proxyListSort(none, 5, false);
        QCOMPARE(sort->ascendingMarks(), (QList<bool>{false, false, true, false, false}));
        QCOMPARE(sort->descendingMarks(), (QList<bool>{false, false, false, false, false}));
    }

    void usedListIsReversedAndSortsByAllEightColumns() {
        signIn();
        simtest::Json rows = simtest::Json::array();
        // As the id rises, the create time rises while the ping and the expire time fall, and only
        // id 1 is expired. This gives the date and expiry columns orders that can be told apart.
        for (int i = 0; i < 3; ++i) {
            rows.push_back({{"id", i}, {"ip", "10.0.0." + std::to_string(i)}, {"country", "Canada"},
                            {"ping", std::to_string(50 - i)}, {"state", "s"}, {"city", "c"},
                            {"expire_time", "2026-12-0" + std::to_string(3 - i)}, {"is_expire", i == 1 ? 1 : 0},
                            {"create_time", "2026-11-0" + std::to_string(i + 1)}, {"forward", "f"}});
        }
        fault({{"path", "/api/static_used"}, {"body", envelope(rows)}});
        loadAll();
        QList<qint64> ids;
        // The service sent 0, 1, 2, so the view model shows the last row sent at the top.
        for (const auto& u : vm->usedList()) ids << u.id;
        QCOMPARE(ids, (QList<qint64>{2, 1, 0}));

        auto order = [&] {
            QList<qint64> out;
            for (const auto& u : vm->usedList()) out << u.id;
            return out;
        };
        // Column 6 follows the create time and gives 0, 1, 2. Column 7 follows the expire time,
        // which runs the other way, and gives 2, 1, 0.
        vm->longUsedListSortViewModel()->usedListSort(*vm->usedListModel(), 6, true);
        QCOMPARE(order(), (QList<qint64>{0, 1, 2}));
        vm->longUsedListSortViewModel()->usedListSort(*vm->usedListModel(), 7, true);
        QCOMPARE(order(), (QList<qint64>{2, 1, 0}));
        vm->longUsedListSortViewModel()->usedListSort(*vm->usedListModel(), 8, false);
        QCOMPARE(order().first(), 1);
        QVERIFY(vm->longUsedListSortViewModel()->isDescending(8));

        // An expired row: "Line expired" for any button, no menu.
        QSignalSpy menu(vm.get(), &HomeLongProxyViewModel::ipMenuRequested);
        // pressRow() takes a position and not an id, so the expired row has to be looked up again
        // after the sorts. It is now at 0, and (expired + 1) % 3 below names a row still in use.
        const int expired = static_cast<int>(order().indexOf(1));
        vm->pressRow(HomeLongProxyViewModel::FromUsedList, expired, Qt::LeftButton, {});
        vm->pressRow(HomeLongProxyViewModel::FromUsedList, expired, Qt::RightButton, {});
        QCOMPARE(toasts(), (QStringList{"error: Line expired", "error: Line expired"}));
        // A left click on a row in use does nothing; a right click opens it.
        vm->pressRow(HomeLongProxyViewModel::FromUsedList, (expired + 1) % 3, Qt::LeftButton, {});
        // Both buttons at once do not count as a right click, so no menu is requested.
        vm->pressRow(HomeLongProxyViewModel::FromUsedList, (expired + 1) % 3, Qt::RightButton | Qt::LeftButton, {});
        QCOMPARE(menu.count(), 0);
        vm->pressRow(HomeLongProxyViewModel::FromUsedList, (expired + 1) % 3, Qt::RightButton, QPointF(5, 6));
        QCOMPARE(menu.count(), 1);
        QCOMPARE(menu[0][0].toPointF(), QPointF(5, 6));
        // Only the press that opened the menu closed other popups; the two on the expired row and
        // the two ignored ones did not.
        QCOMPARE(popupsClosed, 1);
    }

    void bindingAStaticListRowThroughTheEngine() {
        signIn();
        useEnginePorts();
        loadAll();
        // A copy, because the binding makes the view model reload and the checks below still need
        // the row as it was when chosen. The count on the next line is copied for the same reason.
        const LineModel row = vm->staticList().first();
        const auto infoBefore = *vm->staticIpInfo().us_ip;

        vm->pressRow(HomeLongProxyViewModel::FromStaticList, 0, Qt::RightButton, QPointF(1, 2));
        // One item for each port in the range set by useEnginePorts().
        QCOMPARE(vm->popupMenuItems().size(), 2);
        const auto first = vm->popupMenuItems()[0].toMap();
        QCOMPARE(first["text"].toString(), QString::number(proxyPort) + "(free)");
        QSignalSpy closed(vm.get(), &HomeLongProxyViewModel::ipMenuClosed);
        sim->Admin("/admin/records/clear", simtest::Json::object());
        // This local spy hides the member of the same name, which is why the bindings are reached
        // through this->ports further down. It waits for the summary reload that follows a
        // successful binding.
        QSignalSpy ports(vm.get(), &HomeLongProxyViewModel::staticIpInfoChanged);
        vm->choosePopupMenuItem(0);
        QCOMPARE(closed.count(), 1);
        QTRY_VERIFY(!ports.isEmpty());
        QCOMPARE(toasts(), QStringList{"success: Extract Ip Success"});
        // The first history entry is the loading overlay, so it was shown before the success
        // message.
        QCOMPARE(s->f.toast.history().first().what, ToastLayer::Entry::What::ShowLoading);

        // Stored as a static binding from the static list.
        const auto entry = storage->getPortForwardList().first();
        QCOMPARE(entry.port, QString::number(proxyPort));
        // Type 4 marks a binding made from the static list. The next test expects 5 for one from
        // the used list, with the other of the two row fields filled.
        QCOMPARE(entry.type, std::optional<qint64>(4));
        QCOMPARE(entry.bindIP, std::optional<QString>(row.ip));
        QCOMPARE(entry.city, std::optional<QString>(row.city));
        QCOMPARE(entry.lineModel, std::optional<LineModel>(row));
        QVERIFY(!entry.usedListModel);
        // The entries held in memory and the stored ones must agree, since the menu texts and the
        // saved state would otherwise drift apart.
        QCOMPARE(this->ports->entries(), storage->getPortForwardList());

        // Reported, then the used list and the summary reloaded.
        const auto put = s->recorded("/api/put_static");
        QCOMPARE(put.size(), 1u);
        QCOMPARE(q(put[0]["form"]["ip"]), row.ip);
        QCOMPARE(q(put[0]["form"]["use_type"]), QStringLiteral("1"));
        // The exit address is sent plain but the user name scrambled, so only the latter is
        // decrypted before comparing.
        QCOMPARE(CryptoUtils::tolvaneDecrypto(q(put[0]["form"]["user"])), kUser);
        // The summary has arrived by now, but the used list is a separate request and may still be
        // on its way, so this one is waited for.
        QTRY_VERIFY(std::any_of(vm->usedList().begin(), vm->usedList().end(),
                                [&](const UsedListModel& u) { return u.ip == row.ip; }));
        QVERIFY(count("/api/static_list") >= 1);
        // Binding a new exit uses up exactly one of the remaining addresses.
        QCOMPARE(*vm->staticIpInfo().us_ip, infoBefore - 1);
        QTRY_VERIFY(s->operateTags().contains("extract_ip_success"));

        // The engine relays through the bound static exit.
        QTRY_COMPARE(simtest::GetVia("http://target.test/", "socks5h://127.0.0.1:" + std::to_string(proxyPort)).body,
                     std::string("page behind the static exit"));
        // The page alone does not show which way it was fetched. The upstream must also have
        // accepted a name holding "-static-", the bound address and the current session id, all in
        // the same entry.
        bool sawStatic = false;
        for (const auto& n : sim->AdminGet("/admin/upstream/names")) {
            const std::string user = n["user"];
            if (user.find("-static-") != std::string::npos && user.find(row.ip.toStdString()) != std::string::npos &&
                user.find(login.session_id->toStdString()) != std::string::npos && n["ok"] == true) {
                sawStatic = true;
            }
        }
        QVERIFY(sawStatic);

        // The sub-menu now offers the port as used, and follows a language
        // switch while it is open.
        vm->pressRow(HomeLongProxyViewModel::FromStaticList, 0, Qt::RightButton, {});
        QCOMPARE(vm->popupMenuItems()[0].toMap()["text"].toString(), QString::number(proxyPort) + "(used)");
        QSignalSpy items(vm.get(), &HomeLongProxyViewModel::popupMenuItemsChanged);
        // The menu is still open here. Its items must be rebuilt once with the new language and
        // still describe the same port.
        s->f.texts.setLocale(UiLocale{"zh", "tw"});
        QCOMPARE(items.count(), 1);
        QCOMPARE(vm->popupMenuItems()[0].toMap()["text"].toString(),
                 QString::number(proxyPort) + QString::fromUtf8("(已使用)"));
    }

    void bindingAUsedListRowReloadsNothing() {
        signIn();
        useEnginePorts();
        loadAll();
        // Needs the exit bound by the test before, as the simulator keeps it; this test cannot be
        // moved ahead of that one.
        QTRY_VERIFY(!vm->usedList().isEmpty());  // taken by the test before
        vm->longLeftNavigationViewModel()->leftNavigationClick(LongLeftNavigationViewModel::kUsedList);
        const UsedListModel row = vm->usedList().first();
        sim->Admin("/admin/records/clear", simtest::Json::object());
        bool bound = false;
        // The second port, without the overlay: no toast.
        vm->setPortSession(QString::number(proxyPort + 1), HomeLongProxyViewModel::FromUsedList, false, std::nullopt,
                           row, [&](bool ok) { bound = ok; });
        QTRY_VERIFY(bound);
        // Index 1 is the second port, the one passed to setPortSession() above.
        const auto entry = storage->getPortForwardList()[1];
        QCOMPARE(entry.type, std::optional<qint64>(5));
        QCOMPARE(entry.usedListModel, std::optional<UsedListModel>(row));
        QVERIFY(!entry.lineModel);
        // One exit, one port: the first port lost it.
        QVERIFY(!storage->getPortForwardList()[0].isBound());
        QCOMPARE(q(s->recorded("/api/put_static")[0]["form"]["use_type"]), QStringLiteral("2"));
        // Gives an unwanted reload time to show up before the three counts are added. A sum of 0
        // means that none of the three requests was sent.
        QTest::qWait(200);
        QCOMPARE(count("/api/static_list") + count("/api/static_used") + count("/v2/user/static_info"), 0u);
        QCOMPARE(toasts(), QStringList{});
    }

    void refusalsAndFailures() {
        signIn();
        useEnginePorts();
        loadAll();
        // Not const, because its forward address is replaced further down to provoke a refusal.
        LineModel row = vm->staticList().first();

        // Used up: nothing reaches the engine.
        sim->Admin("/admin/balance", {{"user", kUser.toStdString()}, {"static_balance", 0}});
        QSignalSpy info(vm.get(), &HomeLongProxyViewModel::staticIpInfoChanged);
        // The balance was changed in the simulator only. The view model works from the summary it
        // last loaded, so it has to ask again before the count drops to 0.
        vm->getStaticIpInfoRequest();
        QTRY_VERIFY(!info.isEmpty());
        QCOMPARE(vm->remainingCount(), 0);
        const auto before = storage->getPortForwardList();
        vm->pressRow(HomeLongProxyViewModel::FromStaticList, 0, Qt::RightButton, {});
        vm->choosePopupMenuItem(0);
        QCOMPARE(toasts(), QStringList{"info: Your IP number has been used up, please renew."});
        // No summary is requested after this, so the view model's count stays at 0. The next call
        // still reaches the engine, which shows that the check for a used-up balance belongs to
        // the menu choice and not to setPortSession().
        sim->Admin("/admin/balance", {{"user", kUser.toStdString()}, {"static_balance", 5}});

        // Engine refusal (an unusable forward address): its message, logged.
        row.forward = CryptoUtils::tolvaneEncrypto("no-port");
        // Three states are needed: empty means that the callback has not run, which a plain bool
        // could not tell from a refusal.
        std::optional<bool> result;
        vm->setPortSession(QString::number(proxyPort), 1, true, row, std::nullopt, [&](bool ok) { result = ok; });
        QTRY_VERIFY(result.has_value());
        QVERIFY(!*result);
        QCOMPARE(toasts().last(), QStringLiteral("info: Forward Empty"));
        QTRY_VERIFY(s->operateTags().contains("extract_ip_failed"));
        // A refused binding must leave the store as it was, so the port list is compared with the
        // copy taken earlier.
        QCOMPARE(storage->getPortForwardList(), before);
        QVERIFY(!s->f.toast.loading());

        // Engine unreachable: the error toast always, the log only with the
        // overlay.
        makeViewModel(static_cast<quint16>(simtest::FreePort()));
        // makeViewModel() has built a new client, so the sign-in and the port range have to be set
        // up again.
        signIn();
        useEnginePorts();
        const auto unbound = storage->getPortForwardList();
        for (bool isLoading : {false, true}) {
            // Without this reset the second pass would find the answer of the first and stop
            // waiting at once.
            result.reset();
            vm->setPortSession(QString::number(proxyPort), 1, isLoading, row, std::nullopt,
                               [&](bool ok) { result = ok; });
            QTRY_VERIFY(result.has_value());
            QVERIFY(!*result);
        }
        QCOMPARE(toasts().size(), 2);
        QVERIFY(toasts()[0].startsWith("error: ") && toasts()[0] == toasts()[1]);
        // Two attempts failed but one entry was logged, the one from the pass with the overlay.
        QTRY_COMPARE(s->operateTags().count("extract_ip_failed"), 1);
        QCOMPARE(storage->getPortForwardList(), unbound);
    }

    void detailsOverlayAndPackageChoice() {
        signIn();
        loadAll();
        vm->showStaticIpDetails();
        QVERIFY(vm->isShowStaticIpDetails());
        QCOMPARE(popupsClosed, 1);
        QCOMPARE(loginPages, 0);
        const auto packages = vm->staticPackages();
        QVERIFY(!packages.isEmpty());
        const qint64 id = packages.first().toMap()["id"].toLongLong();
        QSignalSpy info(vm.get(), &HomeLongProxyViewModel::staticIpInfoChanged);
        vm->userSetStaticRequest(id);
        // The package list belongs to the summary, so it is read again only after the reload that
        // the choice sets off.
        QTRY_VERIFY(!info.isEmpty());
        QCOMPARE(q(s->recorded("/v2/user/set_static")[0]["form"]["user_static_id"]), QString::number(id));
        QCOMPARE(vm->staticPackages().first().toMap()["is_top"].toInt(), 1);
        QCOMPARE(s->f.toast.history().first().what, ToastLayer::Entry::What::ShowLoading);
        vm->closeStaticIpDetails();
        QVERIFY(!vm->isShowStaticIpDetails());

        // Navigation: entry 1 at first; 2 selects the used list; 3 nothing.
        auto* nav = vm->longLeftNavigationViewModel();
        QCOMPARE(nav->selectedIndex(), 1);
        nav->leftNavigationClick(2);
        nav->leftNavigationClick(3);
        QCOMPARE(nav->selectedIndex(), 2);
        const auto entries = nav->entries();
        // Entries are a plain list counted from 0 while clicks count from 1, so entries[1] is the
        // one selected by leftNavigationClick(2).
        QCOMPARE(entries[1].toMap()["isShown"].toBool(), true);
        QCOMPARE(entries[0].toMap()["dotColor"].value<QColor>(), QColor::fromRgba(0xFFDAE6FF));
    }
};

// Unlike the guiless variant, this main creates a GUI-capable application object before the tests
// run.
QTEST_MAIN(LongProxyTest)
#include "tst_long_proxy.moc"
