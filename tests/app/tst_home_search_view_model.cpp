// The location search: the stored and downloaded location data (a file that
// fails to download or to read keeps what is stored and shown), what is in
// scope, the drop-down filters, the pick rules and the extraction address.
#include "http/request_repository.h"
#include "pages/home/viewModel/home_search_view_model.h"
#include "request_fixture.h"
#include "sim_harness.h"
#include "utils/local_storage.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace halden::app;

namespace {

// The codes repeat on purpose. "Bavaria" is a state of both Germany and Niger, while "Berlin" and
// "Niamey" are each a state and a city, so the tests can tell which of several matches a lookup
// takes. Germany and Niger also share the letters "ger", which the drop-down filter rows rely on.
// Changing a name here shifts expectations all through the file.
const char* kArea = R"([
  {"code":"Germany","states":[{"code":"Bavaria","citys":[{"code":"Munich"},{"code":"Nuremberg"}]},
                              {"code":"Berlin","citys":[{"code":"Berlin"}]}]},
  {"code":"Greece","states":[{"code":"Attica","citys":[{"code":"Athens"}]}]},
  {"code":"Niger","states":[{"code":"Niamey","citys":[{"code":"Niamey"}]},
                            {"code":"Bavaria","citys":[{"code":"Fake"}]}]}])";
// Members deliberately not in key order: the document's order is kept.
const char* kIsp = R"({"Greece":[{"name":"OTE"}],"Germany":[{"name":"Telekom"},{"name":"Vodafone"}]})";
// Greece has no postal codes and Niger has no ISPs, so the three documents do not cover the same
// countries.
const char* kPostal = R"({"Germany":[{"name":"80331"}],"Niger":[{"name":"8001"}]})";

// Flattens a list to its identifying strings in list order. Repeats are kept, so a comparison
// checks order and duplicates as well as membership.
template <class R>
QStringList keysOf(const RecordList<R>& list) {
    QStringList out;
    for (const R& r : list.records()) {
        // Location records are identified by code, ISP and postal records by name. The test is
        // made at compile time and the branch not taken is discarded, so a record type needs just
        // one of the two members.
        if constexpr (requires { r.code; }) out << r.code;
        else out << r.name;
    }
    return out;
}

QString q(const std::string& s) { return QString::fromStdString(s); }

// Sixteen hex digits repeated four times, 64 characters. A fixed key lets the address tests write
// out the whole expected query.
const QString kKey = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

}  // namespace

// Each test starts from objects freshly built in init(). The members are declared in dependency
// order: the view model is handed the repository and the storage, the repository is handed the
// engine and the fixture's parts, and the storage is handed the fixture's preferences. Destruction
// in reverse order therefore never leaves a user of something already gone, and a new member
// should take its place by the same rule.
class TstHomeSearchViewModel : public QObject {
    Q_OBJECT

    std::unique_ptr<RequestFixture> f;
    std::unique_ptr<LocalStorage> storage;
    std::unique_ptr<EngineLink> engine;
    std::unique_ptr<RequestRepository> repo;
    std::unique_ptr<HomeSearchViewModel> vm;

    // Builds a new engine, repository and view model over the same fixture and storage, much like
    // restarting the application with its saved data. The new view model has no location data
    // until getLocalJsonFile() is called. Tests that need the simulator pass its addresses as
    // bases.
    void makeViewModel(ServiceBases bases = {}) {
        // The old view model goes first because it was given the repository, and the repository
        // goes next because it was given the engine. The assignment that follows destroys the old
        // engine, which by then has no user left.
        vm.reset();
        repo.reset();
        engine = std::make_unique<EngineLink>(EngineLink::kDefaultPort, kKey);
        repo = std::make_unique<RequestRepository>(f->request, f->config, bases, *engine);
        vm = std::make_unique<HomeSearchViewModel>(f->config, *storage, *repo);
        // A fixed device address makes the expected addresses the same on whatever machine runs
        // the tests.
        vm->setDeviceAddressSource([] { return QStringLiteral("192.168.1.5"); });
    }

    // Saves the three documents under the keys that stored() reads back. It does not touch the
    // view model, so getLocalJsonFile() must follow before the data shows.
    void storeCatalogue() {
        storage->saveLocationJson(QStringLiteral("area_json"), Json::parse(kArea));
        storage->saveLocationJson(QStringLiteral("isp_json"), Json::parse(kIsp));
        storage->saveLocationJson(QStringLiteral("postal_json"), Json::parse(kPostal));
    }

    // A key that was never written reads as an empty string, so this cannot tell a missing
    // document from an empty one.
    QString stored(const char* key) { return f->prefs->getString(QString::fromLatin1(key)).value_or(QString()); }

private slots:
    // The fixture comes first because the storage works on its preferences, and both must exist
    // before makeViewModel() dereferences them. The catalogue has to be saved before the last
    // call, which loads it.
    void init() {
        f = std::make_unique<RequestFixture>();
        storage = std::make_unique<LocalStorage>(*f->prefs);
        makeViewModel();
        storeCatalogue();
        vm->getLocalJsonFile();
    }
    // Releases users before what they use. The engine stays until the next makeViewModel()
    // replaces it, which does no harm to the repository, already gone here.
    void cleanup() {
        vm.reset();
        repo.reset();
        storage.reset();
        f.reset();
    }

    void storedCatalogueLoadsInDocumentOrder() {
        QCOMPARE(keysOf(vm->countryModels()), (QStringList{"Germany", "Greece", "Niger"}));
        // With no country picked, the states of all countries run together in document order.
        // Bavaria is listed twice, once for Germany and once for Niger, since equal codes are not
        // merged.
        QCOMPARE(keysOf(vm->stateModels()), (QStringList{"Bavaria", "Berlin", "Attica", "Niamey", "Bavaria"}));
        QCOMPARE(keysOf(vm->cityModels()),
                 (QStringList{"Munich", "Nuremberg", "Berlin", "Athens", "Niamey", "Fake"}));
        // OTE leads because Greece is the first member of the ISP document, although Germany sorts
        // before it.
        QCOMPARE(keysOf(vm->ispModels()), (QStringList{"OTE", "Telekom", "Vodafone"}));
        QCOMPARE(keysOf(vm->postalModels()), (QStringList{"80331", "8001"}));
    }

    void unreadableStoredDocumentIsSkippedAlone() {
        // The two documents fail in different ways: the area text is not JSON at all, while the
        // postal text parses but its entry has "code" where "name" is needed. The ISP document
        // between them must still load.
        f->prefs->setString(QStringLiteral("area_json"), QStringLiteral("not json"));
        f->prefs->setString(QStringLiteral("postal_json"), QStringLiteral(R"({"Germany":[{"code":"1"}]})"));
        // A new view model is needed because the one from init() has already loaded the good
        // catalogue.
        makeViewModel();
        vm->getLocalJsonFile();
        QVERIFY(vm->allCountryModels().isEmpty());
        QVERIFY(vm->allPostalModels().isEmpty());
        QCOMPARE(keysOf(vm->ispModels()), (QStringList{"OTE", "Telekom", "Vodafone"}));
    }

    // Calls the update methods directly, without a pick, to pin down how a country or state
    // argument narrows each list.
    void scope() {
        using S = std::optional<QString>;
        vm->updateStates(S("Greece"));
        QCOMPARE(keysOf(vm->stateModels()), QStringList{"Attica"});
        vm->updateStates(S("germany"));  // codes compare exactly
        // An unknown code gives an empty list; it does not fall back to all states.
        QVERIFY(vm->allStateModels().isEmpty());
        vm->updateCities(S("Germany"));
        QCOMPARE(keysOf(vm->cityModels()), (QStringList{"Munich", "Nuremberg", "Berlin"}));
        vm->updateCities(std::nullopt, S("Bavaria"));  // the first state of that code
        QCOMPARE(keysOf(vm->cityModels()), (QStringList{"Munich", "Nuremberg"}));
        // With a country given, the state is looked up inside that country, so this is Niger's
        // Bavaria and not the German one found just above.
        vm->updateCities(S("Niger"), S("Bavaria"));
        QCOMPARE(keysOf(vm->cityModels()), QStringList{"Fake"});
        // Attica exists, but under Greece. A state outside the given country yields no cities,
        // even though each code is valid by itself.
        vm->updateCities(S("Germany"), S("Attica"));
        QVERIFY(vm->allCityModels().isEmpty());
        vm->updateIsps(S("Germany"));
        QCOMPARE(keysOf(vm->ispModels()), (QStringList{"Telekom", "Vodafone"}));
        vm->updateIsps(S("Atlantis"));
        QVERIFY(vm->allIspModels().isEmpty());
        vm->updatePostals(S("Niger"));
        QCOMPARE(keysOf(vm->postalModels()), QStringList{"8001"});
    }

    // Each row names the drop-down, the typed text, the saved country limit and the keys that
    // should remain listed, in order.
    void dropDownFilters_data() {
        QTest::addColumn<QString>("dropdown");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("limit");
        QTest::addColumn<QStringList>("shown");

        // The match may sit anywhere in the name: "ger" begins Germany and ends Niger, while
        // Greece lacks it.
        QTest::newRow("country substring") << "country" << "ger" << "" << QStringList{"Germany", "Niger"};
        QTest::newRow("country any case") << "country" << "GER" << "" << QStringList{"Germany", "Niger"};
        // Greece is outside the limit yet still found, because the limit applies only when the
        // input is empty.
        QTest::newRow("country typed ignores the limit") << "country" << "re" << "Niger" << QStringList{"Greece"};
        QTest::newRow("country emptied") << "country" << "" << "" << QStringList{"Germany", "Greece", "Niger"};
        // The limit is split at commas and matched in any case, so "niger" finds Niger. The result
        // follows the limit's order, not the catalogue's, and Atlantis is dropped because the
        // catalogue has no such country.
        QTest::newRow("country emptied, limit in its order, unknown skipped")
            << "country" << "" << "niger,Germany,Atlantis" << QStringList{"Niger", "Germany"};
        QTest::newRow("state") << "state" << "AV" << "" << QStringList{"Bavaria", "Bavaria"};
        QTest::newRow("state emptied") << "state" << "" << ""
                                       << QStringList{"Bavaria", "Berlin", "Attica", "Niamey", "Bavaria"};
        // "nI" matches inside Munich and at the start of Niamey. Nuremberg has an n but no "ni",
        // so it is left out.
        QTest::newRow("city") << "city" << "nI" << "" << QStringList{"Munich", "Niamey"};
        QTest::newRow("city none") << "city" << "zz" << "" << QStringList{};
        QTest::newRow("isp") << "isp" << "FONE" << "" << QStringList{"Vodafone"};
        // "800" fits 8001 but not 80331, whose third digit is 3.
        QTest::newRow("postal") << "postal" << "800" << "" << QStringList{"8001"};
    }

    // Saves the limit, narrows the lists by picking Greece, then types into the one drop-down the
    // row names.
    void dropDownFilters() {
        QFETCH(QString, dropdown);
        QFETCH(QString, typed);
        QFETCH(QString, limit);
        QFETCH(QStringList, shown);
        f->config.saveLimitCountry(limit);
        // Start from a narrowed list, so emptying has something to restore.
        vm->selectCountry(QStringLiteral("Greece"));
        if (dropdown == "country") {
            vm->searchCountry(typed);
            QCOMPARE(keysOf(vm->countryModels()), shown);
        } else if (dropdown == "state") {
            // Called without a country, this brings all states back into scope. Typing filters
            // within the scope, so after the Greece pick alone only Attica could match and the
            // Bavaria rows would fail. The city, ISP and postal branches widen their lists for the
            // same reason.
            vm->updateStates();
            vm->searchState(typed);
            QCOMPARE(keysOf(vm->stateModels()), shown);
        } else if (dropdown == "city") {
            vm->updateCities();
            vm->searchCity(typed);
            QCOMPARE(keysOf(vm->cityModels()), shown);
        } else if (dropdown == "isp") {
            vm->updateIsps();
            vm->searchIsp(typed);
            QCOMPARE(keysOf(vm->ispModels()), shown);
        } else {
            vm->updatePostals();
            vm->searchPostal(typed);
            QCOMPARE(keysOf(vm->postalModels()), shown);
        }
    }

    // Emptying the country input does more than refill the country list: it also resets the scope
    // of the dependent lists, to the limit's countries if there is a limit and to everything
    // otherwise.
    void emptyCountryInputRecomputesScope() {
        vm->selectCountry(QStringLiteral("Greece"));
        f->config.saveLimitCountry(QStringLiteral("Niger"));
        vm->searchCountry(QString());
        // The limit replaces the earlier pick, so the states are Niger's two and no longer
        // Greece's Attica.
        QCOMPARE(keysOf(vm->stateModels()), (QStringList{"Niamey", "Bavaria"}));
        QCOMPARE(keysOf(vm->cityModels()), (QStringList{"Niamey", "Fake"}));
        QCOMPARE(keysOf(vm->ispModels()), QStringList{"OTE"});  // ISPs stay with a limit
        f->config.saveLimitCountry(QString());
        vm->searchCountry(QString());
        // Without a limit all five states return: two German, one Greek and two of Niger.
        QCOMPARE(vm->stateModels().count(), 5);
        QCOMPARE(keysOf(vm->ispModels()), (QStringList{"OTE", "Telekom", "Vodafone"}));
        QCOMPARE(keysOf(vm->postalModels()), (QStringList{"80331", "8001"}));

        // Emptying the state input widens the cities to the listed countries.
        vm->updateCities(QStringLiteral("Greece"));
        // The cities were narrowed to Athens. Emptying the state input brings back all six.
        vm->searchState(QString());
        QCOMPARE(vm->cityModels().count(), 6);
    }

    // Walks one view model through a chain of picks. Each step starts from the texts and scopes
    // the previous one left, so the order of the blocks matters.
    void picks() {
        // Fills the inputs with placeholder text first, so the checks after the pick show which
        // ones it empties and that the start address is left alone.
        vm->setCountryText(QStringLiteral("x"));
        vm->setStateText(QStringLiteral("x"));
        vm->setCityText(QStringLiteral("x"));
        vm->setIspText(QStringLiteral("x"));
        vm->setPostalText(QStringLiteral("x"));
        vm->setStartIpText(QStringLiteral("1.1.1.1"));
        vm->showOnly(HomeSearchViewModel::Dropdown::Country);

        vm->selectCountry(QStringLiteral("Germany"));
        QCOMPARE(vm->countryText(), QStringLiteral("Germany"));
        QVERIFY(vm->stateText().isEmpty() && vm->cityText().isEmpty() && vm->ispText().isEmpty() &&
                vm->postalText().isEmpty());
        QCOMPARE(vm->startIpText(), QStringLiteral("1.1.1.1"));
        QVERIFY(!vm->isShowCountrySearch());
        QCOMPARE(keysOf(vm->stateModels()), (QStringList{"Bavaria", "Berlin"}));
        QCOMPARE(keysOf(vm->cityModels()), (QStringList{"Munich", "Nuremberg", "Berlin"}));
        QCOMPARE(keysOf(vm->ispModels()), (QStringList{"Telekom", "Vodafone"}));
        QCOMPARE(keysOf(vm->postalModels()), QStringList{"80331"});
        // No updateApiURL() call comes before this: the pick itself refreshes the address.
        QVERIFY(vm->apiUrlText().contains(QStringLiteral("country=Germany&state=all")));

        // A state: its first country in the catalogue; the city emptied.
        vm->setCityText(QStringLiteral("Athens"));
        vm->showOnly(HomeSearchViewModel::Dropdown::State);
        // Bavaria belongs to two countries and the first in document order wins, so Germany stays.
        // Athens, typed beforehand, must be gone from the city input.
        vm->selectState(QStringLiteral("Bavaria"));
        QCOMPARE(vm->countryText(), QStringLiteral("Germany"));
        QCOMPARE(vm->stateText(), QStringLiteral("Bavaria"));
        QVERIFY(vm->cityText().isEmpty());
        QVERIFY(!vm->isShowStateSearch());
        QCOMPARE(keysOf(vm->cityModels()), (QStringList{"Munich", "Nuremberg"}));

        // A city fills its state and country.
        vm->showOnly(HomeSearchViewModel::Dropdown::City);
        // Fake lies under Niger's Bavaria, while the city list is narrowed to Germany's. The pick
        // still resolves, so the lookup covers the whole catalogue and not just the listed cities,
        // and it moves the country from Germany to Niger.
        vm->selectCity(QStringLiteral("Fake"));
        QCOMPARE(vm->countryText(), QStringLiteral("Niger"));
        QCOMPARE(vm->stateText(), QStringLiteral("Bavaria"));
        QCOMPARE(vm->cityText(), QStringLiteral("Fake"));
        QVERIFY(!vm->isShowCitySearch());
        QVERIFY(vm->apiUrlText().contains(QStringLiteral("country=Niger&state=Bavaria&city=Fake")));

        vm->showOnly(HomeSearchViewModel::Dropdown::Isp);
        vm->selectIsp(QStringLiteral("OTE"));
        QCOMPARE(vm->ispText(), QStringLiteral("OTE"));
        QVERIFY(!vm->isShowIspSearch());
        vm->showOnly(HomeSearchViewModel::Dropdown::Postal);
        vm->selectPostal(QStringLiteral("8001"));
        QCOMPARE(vm->postalText(), QStringLiteral("8001"));
        QVERIFY(!vm->isShowPostalSearch());

        // Codes the catalogue lacks.
        vm->selectCity(QStringLiteral("Nowhere"));
        // An unknown city empties the country and state left by the earlier picks, so the inputs
        // never pair it with the parents of another city.
        QVERIFY(vm->countryText().isEmpty() && vm->stateText().isEmpty());
        vm->selectState(QStringLiteral("Nowhere"));
        QVERIFY(vm->countryText().isEmpty());
        // An unknown state leaves no cities in scope, rather than all of them.
        QVERIFY(vm->allCityModels().isEmpty());
    }

    // At most one drop-down is open after showOnly(), so opening the ISP list closes the state
    // list without a separate call.
    void dropDownFlags() {
        vm->showOnly(HomeSearchViewModel::Dropdown::State);
        QVERIFY(vm->isShowStateSearch());
        vm->showOnly(HomeSearchViewModel::Dropdown::Isp);
        QVERIFY(vm->isShowIspSearch() && !vm->isShowStateSearch() && !vm->isShowCountrySearch() &&
                !vm->isShowCitySearch() && !vm->isShowPostalSearch());
        // The hover flag is separate from the open flags: closing all the drop-downs must leave it
        // set.
        vm->setIsCitySearchHover(true);
        vm->closeAllSearchViews();
        QVERIFY(!vm->isShowIspSearch());
        QVERIFY(vm->isCitySearchHover());
    }

    void apiUrlAfterEachInput_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("query");  // what follows "http://192.168.1.5:9049/v1/ips?"
        // The query with no input filled in: the five location fields read "all" and the two
        // address bounds stay blank. Each row swaps one field in a copy of it, so a setter that
        // disturbed another field would fail its row.
        const QString none =
            "num=1&country=all&state=all&city=all&zip=all&t=txt&port=40000&isp=all&start=&end=&key=" + kKey;
        QTest::newRow("nothing") << "" << "" << none;
        QTest::newRow("country") << "country" << "DE" << QString(none).replace("country=all", "country=DE");
        QTest::newRow("state") << "state" << "Bavaria" << QString(none).replace("state=all", "state=Bavaria");
        QTest::newRow("city") << "city" << "Munich" << QString(none).replace("city=all", "city=Munich");
        QTest::newRow("postal") << "postal" << "80331" << QString(none).replace("zip=all", "zip=80331");
        QTest::newRow("isp as typed, not encoded")
            << "isp" << "A&B Net" << QString(none).replace("isp=all", "isp=A&B Net");
        // The trailing "&" is part of the pattern and is put back by the replacement, so the next
        // field stays separated.
        QTest::newRow("start ip") << "start" << "1.2.3.4" << QString(none).replace("start=&", "start=1.2.3.4&");
        QTest::newRow("end ip") << "end" << "1.2.3.9" << QString(none).replace("end=", "end=1.2.3.9");
        // Inputs are not trimmed. A single space counts as a value, appears in the query and makes
        // the search non-empty.
        QTest::newRow("a space counts") << "country" << " " << QString(none).replace("country=all", "country= ");
        QTest::newRow("api port does not move 9049") << "port" << "1234" << none;
    }

    // Builds the address once with blank inputs, then applies the row's setter and checks the
    // text, the number of change signals and whether the search counts as empty.
    void apiUrlAfterEachInput() {
        QFETCH(QString, input);
        QFETCH(QString, value);
        QFETCH(QString, query);
        // The spy is in place before the first build, so that build accounts for one signal in
        // each row.
        QSignalSpy changed(vm.get(), &HomeSearchViewModel::apiUrlTextChanged);
        vm->updateApiURL();
        // Maps the row's input name to the setter to call. The "nothing" row has an empty name and
        // no entry, so no setter runs for it.
        const QMap<QString, void (HomeSearchViewModel::*)(const QString&)> setters = {
            {"country", &HomeSearchViewModel::setCountryText}, {"state", &HomeSearchViewModel::setStateText},
            {"city", &HomeSearchViewModel::setCityText},       {"isp", &HomeSearchViewModel::setIspText},
            {"postal", &HomeSearchViewModel::setPostalText},   {"start", &HomeSearchViewModel::setStartIpText},
            {"end", &HomeSearchViewModel::setEndIpText},       {"port", &HomeSearchViewModel::setApiPortText}};
        if (setters.contains(input)) (vm.get()->*setters.value(input))(value);
        QCOMPARE(vm->apiUrlText(), "http://192.168.1.5:9049/v1/ips?" + query);
        // One signal comes from the first build and a second from a setter that alters the
        // address. The port setter leaves the text as it was and must not signal, so that row
        // stays at one, like the row with no input.
        QCOMPARE(changed.size(), input.isEmpty() || input == "port" ? 1 : 2);
        QCOMPARE(vm->searchIsEmpty(), input.isEmpty() || input == "port");
    }

    // The address names the port the engine holds (the one asked for until
    // then) and the key in force, and follows both; the port field too.
    void apiUrlFollowsTheEnginePortAndKey() {
        vm->updateApiURL();
        QCOMPARE(vm->apiPortText(), QStringLiteral("9049"));
        QVERIFY(vm->apiUrlText().startsWith(QStringLiteral("http://192.168.1.5:9049/v1/ips?")));
        // From here on updateApiURL() is not called again; the address and the port field must
        // follow the engine by themselves.
        engine->engineStarted(9052);
        QCOMPARE(vm->apiPortText(), QStringLiteral("9052"));
        QVERIFY(vm->apiUrlText().startsWith(QStringLiteral("http://192.168.1.5:9052/v1/ips?")));
        const QString next = ApiKeyFile::makeKey();
        engine->setKey(next);
        // The key is the last field of the query, so checking the end of the text proves that the
        // old key was replaced, with nothing after it.
        QVERIFY2(vm->apiUrlText().endsWith("&end=&key=" + next), qPrintable(vm->apiUrlText()));
        // No port of the range: the one asked for, as before the start.
        engine->engineStarted(0);
        QCOMPARE(vm->apiPortText(), QStringLiteral("9049"));
    }

    void apiUrlWithoutDeviceAddress() {
        // An empty function stands for having no address source. The address is still built, with
        // the host left blank before the port.
        vm->setDeviceAddressSource({});
        vm->updateApiURL();
        QVERIFY(vm->apiUrlText().startsWith(QStringLiteral("http://:9049/v1/ips?num=1&")));
    }

    // The filters carry the inputs as typed, so the trailing space in "DE " survives. Inputs left
    // alone come out empty here, not as the "all" used in the address.
    void searchFiltersAreTheSevenInputs() {
        vm->setCountryText(QStringLiteral("DE "));
        vm->setEndIpText(QStringLiteral("9.9.9.9"));
        const LineFilters s = vm->searchFilters();
        QCOMPARE(s.country, QStringLiteral("DE "));
        QCOMPARE(s.end_ip, QStringLiteral("9.9.9.9"));
        QVERIFY(s.state.isEmpty() && s.start_ip.isEmpty());
    }

    // Each row gives one typed text and what the location and address inputs keep of it.
    void inputFilters_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("ip");
        QTest::newRow("plain") << "New York 1" << "New York 1" << "1";
        QTest::newRow("ideographs out, range ends included")
            << QString::fromUtf8("a\u4e00b\u9fa5c\u9fa6") << QString::fromUtf8("abc\u9fa6") << "";
        QTest::newRow("address") << "8.8.0.0" << "8.8.0.0" << "8.8.0.0";
        // The address input keeps digits and dots only. Dropping the space, the "x" and the slash
        // joins what is left, so "8.8 x.0/24" becomes "8.8.024".
        QTest::newRow("address with letters and space") << "8.8 x.0/24" << "8.8 x.0/24" << "8.8.024";
    }

    void inputFilters() {
        QFETCH(QString, typed);
        QFETCH(QString, location);
        QFETCH(QString, ip);
        QCOMPARE(HomeSearchViewModel::locationInputText(typed), location);
        QCOMPARE(HomeSearchViewModel::ipInputText(typed), ip);
    }

    // ---- location files from the service's configuration (haldensim) ----

    void downloadedFilesReplaceTheCatalogue() {
        simtest::Sim sim;
        // Replaces the view model from init() with one whose requests go to the simulator. The
        // stored catalogue is then loaded again, so the download has something to replace.
        makeViewModel(ServiceBases{q(sim.account), q(sim.resource)});
        vm->getLocalJsonFile();
        std::optional<ConfigModel> config;
        // The answer arrives through the event loop, which the waiting check below keeps running
        // until the callback has filled in the configuration.
        repo->configRequest([&](const ConfigModel& c) { config = c; });
        QTRY_VERIFY(config.has_value());
        // Created before the downloads start, so that no completion signal is missed. Each file
        // sends one signal, with its name first and its success second.
        QSignalSpy done(vm.get(), &HomeSearchViewModel::locationFileDone);
        vm->getJsonFileFrom(*config);
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 3, 10000);
        for (const auto& call : done) QVERIFY2(call[1].toBool(), qPrintable(call[0].toString()));

        // Fetches the same files straight from the simulator, so the expected data does not pass
        // through the view model's own download path.
        const Json area = Json::parse(simtest::Http(sim.account + "/files/area.json", {}, {}, false).body);
        const Json isp = Json::parse(simtest::Http(sim.account + "/files/isp.json", {}, {}, false).body);
        QVERIFY(!area.empty());
        QCOMPARE(vm->allCountryModels(), areaFromJson(area));
        QCOMPARE(vm->allIspCountries(), countryIndexFromJson<IspModel>(isp));
        // The store must hold the new documents too, not just the view model, so that the next
        // start shows them.
        QCOMPARE(stored("area_json"), jsonText(area));
        QCOMPARE(stored("isp_json"), jsonText(isp));
        QVERIFY(!vm->allPostalModels().isEmpty());
        QCOMPARE(vm->countryModels().count(), static_cast<int>(area.size()));
    }

    void failedOrUnreadableFilesKeepTheStoredCatalogue() {
        simtest::Sim sim;
        makeViewModel(ServiceBases{q(sim.account), q(sim.resource)});
        vm->getLocalJsonFile();
        // Takes the stored texts and the loaded data as they are before any failure. Both are
        // compared after each round, since a bad file could damage one and not the other.
        const QString area = stored("area_json"), isp = stored("isp_json"), postal = stored("postal_json");
        const auto countries = vm->allCountryModels();
        const auto isps = vm->allIspCountries();
        const auto postals = vm->allPostalCountries();

        // Tells the simulator to answer a path in a given way. The rule is taken by value so the
        // path can be added to it. A failed check inside a lambda is recorded but leaves only the
        // lambda, and the test carries on.
        const auto fault = [&](const char* path, simtest::Json rule) {
            rule["path"] = path;
            QVERIFY(sim.Admin("/admin/fault", rule).value("ok", false));
        };
        const auto expectKept = [&] {
            QCOMPARE(stored("area_json"), area);
            QCOMPARE(stored("isp_json"), isp);
            QCOMPARE(stored("postal_json"), postal);
            QCOMPARE(vm->allCountryModels(), countries);
            QCOMPARE(vm->allIspCountries(), isps);
            QCOMPARE(vm->allPostalCountries(), postals);
        };
        quint16 closedPort = 0;
        {
            // Listening on port 0 lets the system choose a free port. The server closes at the end
            // of the block, which leaves a port number where nothing is listening.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            closedPort = probe.serverPort();
        }
        ConfigModel config;
        config.area_json = q(sim.account) + "/files/area.json";
        config.isp_json = q(sim.account) + "/files/isp.json";
        config.postal_json = q(sim.account) + "/files/postal.json";
        QSignalSpy done(vm.get(), &HomeSearchViewModel::locationFileDone);

        // JSON, but not location data of its kind.
        fault("/files/area.json", {{"body", R"({"code":"Germany","states":[]})"}});  // not a list
        fault("/files/isp.json", {{"body", R"({"Germany":[{"code":"Telekom"}]})"}});  // no "name"
        fault("/files/postal.json", {{"body", R"([{"name":"80331"}])"}});             // not a map
        vm->getJsonFileFrom(config);
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 3, 10000);
        // A failed file still sends its completion signal, with false as the second value. Waiting
        // for three signals therefore works for failures just as for successes.
        for (const auto& call : done) QVERIFY2(!call[1].toBool(), qPrintable(call[0].toString()));
        expectKept();

        // An error page, a body cut short, a host that does not answer.
        done.clear();
        fault("/files/area.json", {{"status", 500}});
        // This answer is cut off in the middle of a record, so it fails at parsing. The area file
        // fails by its status and the postal file by its connection, so the round covers three
        // separate points of failure.
        fault("/files/isp.json", {{"body", "{\"Germany\": [{\"name\": "}});
        config.postal_json = QStringLiteral("http://127.0.0.1:%1/files/postal.json").arg(closedPort);
        vm->getJsonFileFrom(config);
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 3, 10000);
        for (const auto& call : done) QVERIFY2(!call[1].toBool(), qPrintable(call[0].toString()));
        expectKept();

        // Start-up goes on: the next good file still applies.
        QVERIFY(sim.Admin("/admin/fault/clear", {{"path", "/files/isp.json"}}).value("ok", false));
        done.clear();
        // Only the ISP address is filled in. The empty ones are not fetched, so a single
        // completion signal is expected.
        ConfigModel next;
        next.isp_json = q(sim.account) + "/files/isp.json";
        vm->getJsonFileFrom(next);
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 10000);
        QVERIFY(done[0][1].toBool());
        // The new ISP file replaces both the loaded and the stored ISPs, while the countries stay
        // as they were: each file is applied independently of the others.
        QCOMPARE(vm->allCountryModels(), countries);
        QVERIFY(vm->allIspCountries() != isps);
        QVERIFY(stored("isp_json") != isp);
    }
};

// Runs the tests with a core application and no GUI. That still provides the event loop that the
// network requests and the waiting checks need.
QTEST_GUILESS_MAIN(TstHomeSearchViewModel)
#include "tst_home_search_view_model.moc"
