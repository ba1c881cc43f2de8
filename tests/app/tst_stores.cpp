// The settings group and the list stores over a real QSettings file in a
// private directory.
#include "common/config.h"
#include "utils/local_storage.h"

#include "memory_secure_store.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace halden::app;

namespace {

// Checks how settings, login data and port lists survive saving, reopening, damage and range
// changes. AppConfig and LocalStorage work on one preference store, so a range saved through the
// first shapes the port list the second builds. Login and device id go through a secure store held
// in memory, whose answers come by callback and are waited for. Tests also write raw text under
// the stored keys, past both classes, to play damaged or older data. The helpers here build sample
// records and turn port lists into short strings that compare easily.
LineModel line(const QString& ip) {
    return LineModel::fromJson(Json{{"ip", ip.toStdString()}, {"code", "US"}, {"country", "United States"},
                                    {"city", "Austin"}, {"sn", "c24="}, {"server", "c2U="},
                                    {"state", "Texas"}, {"forward", "Znc="}});
}

TodayListModel today(const QString& sn) {
    return TodayListModel::fromJson(Json{{"sn", sn.toStdString()}, {"server", "s"}, {"ip", "aXA="},
                                         {"bind_time", "1700000000"}, {"country", "US"}, {"code", "US"},
                                         {"state", "TX"}, {"city", "A"}, {"area", "US-TX-A"}, {"isp", "i"},
                                         {"postal", "p"}, {"online", "1"}, {"forward", "f"}});
}

// A bound port gets a star, so a list with 30000 free and 30001 bound reads "30000", "30001*".
QStringList ports(const QList<PortForwardModel>& list) {
    QStringList out;
    for (const auto& e : list) out << e.port + (e.isBound() ? "*" : "");
    return out;
}

// Builds the expected form of ports(), both ends included: range(30000, 30002, {30001}) gives
// 30000, 30001*, 30002.
QStringList range(int first, int last, const QSet<int>& bound = {}) {
    QStringList out;
    for (int p = first; p <= last; ++p) out << QString::number(p) + (bound.contains(p) ? "*" : "");
    return out;
}

}  // namespace

class StoresTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SettingsPreferenceStore> m_prefs;
    // Tests change its items directly, without m_config knowing, and read its counters to see how
    // often an item was fetched.
    MemorySecureStore m_secure;
    std::unique_ptr<AppConfig> m_config;
    std::unique_ptr<LocalStorage> m_storage;

    QString path() const { return m_dir->filePath("prefs.conf"); }
    // A second store on the same file sees what the first one wrote.
    std::unique_ptr<SettingsPreferenceStore> reopen() const { return SettingsPreferenceStore::forFile(path()); }

    // Takes text, not numbers, so that unreadable ends such as "abc" can be stored as well.
    void setRange(const QString& first, const QString& last) {
        m_config->saveBeginPort(first);
        m_config->saveEndPort(last);
    }

private slots:
    // Qt Test runs this before each test function and each data row, so every case starts with an
    // empty folder and empty stores.
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_prefs = SettingsPreferenceStore::forFile(path());
        m_secure = MemorySecureStore();
        m_config = std::make_unique<AppConfig>(*m_prefs, m_secure);
        m_storage = std::make_unique<LocalStorage>(*m_prefs);
    }

    void freshInstallationDefaults() {
        QCOMPARE(m_config->getIsLogin(), false);
        QCOMPARE(m_config->getIsFirstInstallation(), true);
        // A missing port reads as an empty string, whereas missing records and lists read as no
        // value.
        QCOMPARE(m_config->getBeginPort(), QString());
        QVERIFY(!m_config->getLanguageModel());
        QVERIFY(!m_storage->getTodayList());
        QVERIFY(!m_storage->getAreaJsonList());
    }

    void valuesPersistWithTheirForms() {
        m_config->saveIsLogin(true);
        m_config->saveIsFirstInstallation();
        setRange("30000", "30049");
        // The flag isSelected is saved as true here but is expected back as false: the selection
        // is not part of what is restored.
        m_config->saveLanguageModel({QString::fromUtf8("Tiếng Việt"), "vi", "", true});
        m_config->saveLimitCountry("US,CA,GB");
        QCOMPARE(m_prefs->settings().value("IsLogin").typeId(), QMetaType::Bool);
        // Ports are kept as text even though they are numbers; the login flag is a real bool.
        QCOMPARE(m_prefs->settings().value("BeginPort").typeId(), QMetaType::QString);

        auto other = reopen();
        // A second config object on a second store, so the values cannot come from anything
        // m_config remembers.
        AppConfig config(*other, m_secure);
        QCOMPARE(config.getIsLogin(), true);
        QCOMPARE(config.getIsFirstInstallation(), false);
        QCOMPARE(config.getEndPort(), QStringLiteral("30049"));
        QCOMPARE(config.getLimitCountry(), QStringLiteral("US,CA,GB"));
        auto language = config.getLanguageModel();
        QVERIFY(language);
        QCOMPARE(language->name, QString::fromUtf8("Tiếng Việt"));
        QVERIFY(!language->isSelected);
    }

    void unreadableLanguageIsAbsentAndKept() {
        m_prefs->setString("LanguageModel", "{not json");
        QVERIFY(!m_config->getLanguageModel());
        QCOMPARE(m_prefs->getString("LanguageModel"), std::optional<QString>("{not json"));
        // Valid JSON, but languageCode is a number instead of text; one field of the wrong type
        // rejects the whole record.
        m_prefs->setString("LanguageModel", R"({"name":"English","languageCode":5,"countryCode":""})");
        QVERIFY(!m_config->getLanguageModel());
        m_config->saveLanguageModel({"English", "en", ""});
        QCOMPARE(m_config->getLanguageModel()->languageCode, QStringLiteral("en"));
    }

    void loginModelThroughTheSecureStore() {
        // The outer optional tells whether the callback has run, the inner one whether there is a
        // login. Without both, "no login" would look like "no answer yet".
        std::optional<std::optional<LoginModel>> got;
        auto fetch = [&] {
            // Cleared first, or the wait below would end at once on the answer of an earlier
            // fetch.
            got.reset();
            m_config->getLoginModel([&](std::optional<LoginModel> m) { got = m; });
            QTRY_VERIFY(got.has_value());
        };
        fetch();
        QVERIFY(!*got);

        LoginModel login = LoginModel::fromJson(Json{{"session_id", "s1"}, {"s", "x"}});
        bool saved = false;
        m_config->saveLoginModel(login, [&](bool ok) { saved = ok; });
        QTRY_VERIFY(saved);
        // Unset fields are written as null, not left out: this login has no info, yet the text
        // begins with it.
        QVERIFY(m_secure.items.value("LoginModel").startsWith(R"({"info":null)"));
        fetch();
        QCOMPARE(**got, login);

        m_secure.items["LoginModel"] = "not json";
        fetch();
        QVERIFY(!*got);
        // Reading a damaged login gives nothing but must leave the stored text as it was.
        QCOMPARE(m_secure.items.value("LoginModel"), QStringLiteral("not json"));

        saved = false;
        // Saving no login removes the item; it does not store an empty record.
        m_config->saveLoginModel(std::nullopt, [&](bool ok) { saved = ok; });
        QTRY_VERIFY(saved);
        QVERIFY(!m_secure.items.contains("LoginModel"));
    }

    void secureItemsAreKeptInMemory() {
        auto login = [](const char* session) { return LoginModel::fromJson(Json{{"session_id", session}}); };
        auto session = [this] {
            const auto m = m_config->currentLoginModel();
            return m && m->session_id ? *m->session_id : QStringLiteral("<none>");
        };
        auto machine = [] { return QStringLiteral("machine-a"); };
        m_secure.items["LoginModel"] = jsonText(login("s1").toJson());
        // An id is already stored, so "machine-a" from the callback above must not be used.
        m_secure.items["uuid"] = "id-1";

        // Loaded once, however many ask at the same time.
        QVERIFY(!m_config->secureItemsLoaded());
        int loaded = 0;
        // Both calls are made before the first has finished. Each callback has to run, so loaded
        // reaches 2, while the read counters checked below stay at 1.
        m_config->loadSecureItems(machine, [&] { ++loaded; });
        m_config->loadSecureItems(machine, [&] { ++loaded; });
        QTRY_COMPARE(loaded, 2);
        QCOMPARE(session(), QStringLiteral("s1"));
        QCOMPARE(m_config->currentDeviceId(), std::optional<QString>("id-1"));
        m_config->loadSecureItems(machine, [&] { ++loaded; });
        QCOMPARE(loaded, 3);  // at once from memory
        std::optional<LoginModel> handed;
        m_config->withLoginModel([&](const std::optional<LoginModel>& m) { handed = m; });
        QCOMPARE(handed->session_id, std::optional<QString>("s1"));
        // Three loads and one withLoginModel together cost a single read of each item.
        QCOMPARE(m_secure.reads.value("LoginModel"), 1);
        QCOMPARE(m_secure.reads.value("uuid"), 1);

        // A save counts at once; a read that a save overtook does not undo it.
        m_config->saveLoginModel(login("s2"));
        QCOMPARE(session(), QStringLiteral("s2"));
        bool read = false;
        // The read is asked for while s2 is the login, and the removal follows before its answer
        // is awaited. When the answer has come, memory must still show the removal and not s2
        // again.
        m_config->getLoginModel([&](std::optional<LoginModel>) { read = true; });
        m_config->saveLoginModel(std::nullopt);
        QTRY_VERIFY(read);
        QCOMPARE(session(), QStringLiteral("<none>"));

        // The store stays the truth across restarts.
        bool saved = false;
        m_config->saveLoginModel(login("s3"), [&](bool ok) { saved = ok; });
        QTRY_VERIFY(saved);
        // A new config on the same stores plays the restart: it knows no login until
        // loadSecureItems has finished.
        AppConfig restarted(*m_prefs, m_secure);
        QVERIFY(!restarted.currentLoginModel());
        bool ready = false;
        restarted.loadSecureItems(machine, [&] { ready = true; });
        QTRY_VERIFY(ready);
        QCOMPARE(restarted.currentLoginModel()->session_id, std::optional<QString>("s3"));
        QCOMPARE(restarted.currentDeviceId(), std::optional<QString>("id-1"));
    }

    void deviceIdIsWrittenOnceAndKept() {
        QString first, second;
        m_config->getDeviceId([] { return QStringLiteral("machine-a"); }, [&](QString id) { first = id; });
        QTRY_COMPARE(first, QStringLiteral("machine-a"));
        // The second caller offers "machine-b" but gets the stored id; the offer counts only while
        // nothing is stored.
        m_config->getDeviceId([] { return QStringLiteral("machine-b"); }, [&](QString id) { second = id; });
        QTRY_COMPARE(second, QStringLiteral("machine-a"));
        QCOMPARE(m_secure.items.value("uuid"), QStringLiteral("machine-a"));
    }

    void firstPortListIsTheRangeAndIsStored() {
        setRange("30000", "30049");
        const auto list = m_storage->getPortForwardList();
        QCOMPARE(ports(list), range(30000, 30049));
        for (const auto& e : list) QCOMPARE(e.type, std::optional<qint64>(0));
        // Asking for the list also writes it. That is why the range change below has no effect and
        // 50 entries come back.
        QVERIFY(m_prefs->getString("PortForwardListData"));
        setRange("40000", "40001");  // the stored list wins over a new range
        QCOMPARE(m_storage->getPortForwardList().size(), 50);

        // No range at all: the single port 0.
        m_prefs->remove("PortForwardListData");
        m_prefs->remove("BeginPort");
        m_prefs->remove("EndPort");
        QCOMPARE(ports(m_storage->getPortForwardList()), QStringList{"0"});
    }

    void bindingAnAddressMovesIt() {
        setRange("30000", "30009");
        // The address goes to 30001 first and then to 30003. An address may sit on one port only,
        // so the second call has to free 30001.
        m_storage->updatePortForwardList(1, "30001", "1.2.3.4", "Austin", {line("1.2.3.4")});
        auto list = m_storage->updatePortForwardList(1, "30003", "1.2.3.4", "Austin", {line("1.2.3.4")});
        QCOMPARE(ports(list), range(30000, 30009, {30003}));
        // Indexes follow the range, so list[1] is port 30001. Comparing with a free entry checks
        // that address, city and line record are gone too, not just the type.
        QCOMPARE(list[1], PortForwardModel::freeEntry("30001"));
        QCOMPARE(list[3].lineModel->ip, QStringLiteral("1.2.3.4"));

        // Stored, nested records included.
        auto other = reopen();
        LocalStorage storage(*other);
        QCOMPARE(storage.getPortForwardList(), list);

        // Freeing one port; a port not in the list changes nothing.
        list = m_storage->updatePortForwardList(0, "30003", std::nullopt, std::nullopt);
        QCOMPARE(ports(list), range(30000, 30009));
        QCOMPARE(list[3], PortForwardModel::freeEntry("30003"));
        // Port 39999 lies outside 30000-30009; it is neither added nor reported, and the list
        // comes back unchanged.
        QCOMPARE(m_storage->updatePortForwardList(1, "39999", "", "x"), list);
    }

    void rangeChangeKeepsBoundPorts() {
        setRange("30000", "30049");
        m_storage->updatePortForwardList(1, "30001", "1.1.1.1", "A", {line("1.1.1.1")});
        // Type 2 carries a today record as its source instead of a line, and counts as bound just
        // like type 1.
        m_storage->updatePortForwardList(2, "30049", "2.2.2.2", "B", {std::nullopt, today("t")});
        setRange("30000", "30009");
        // 30049 is outside the new range but bound, so it stays and comes first. The free ports
        // 30010-30048 are dropped, which leaves 11 entries.
        QStringList expected{"30049*"};
        expected += range(30000, 30009, {30001});
        QCOMPARE(ports(m_storage->updateBeginPortAndEndPort(30000, 30009)), expected);
        QCOMPARE(ports(m_storage->getPortForwardList()), expected);
    }

    void setPortKeepsRangeAndBoundEntries() {
        setRange("30000", "30009");
        auto other = reopen();  // a list with ports outside the range
        // Of the five entries, 30020 and "x" stay because they are bound, even outside the range
        // or not a number. 30005 is free but inside the range and stays; 30021 and "abc" are free
        // and go.
        other->setString("PortForwardListData",
                         R"([{"type":1,"port":"30020","bindIP":"9.9.9.9"},{"type":0,"port":"30021"},)"
                         R"({"type":0,"port":"30005"},{"type":0,"port":"abc"},{"type":1,"port":"x","bindIP":"8.8.8.8"}])");
        // Lets the first store pick up what the second one wrote.
        m_prefs->settings().sync();
        QCOMPARE(ports(m_storage->updateSetPort()), (QStringList{"30020*", "30005", "x*"}));

        // Free all, then cut to the range: only the range's own ports stay,
        // missing ones are not added.
        m_storage->freePortForwardList();
        // With everything freed, 30020 and "x" lose their protection and are cut like any free
        // port outside the range.
        QCOMPARE(ports(m_storage->updateSetPort()), (QStringList{"30005"}));
    }

    void unreadableStoredListsAreReplaced_data() {
        QTest::addColumn<QString>("stored");
        QTest::newRow("not JSON") << "[{";
        QTest::newRow("not an array") << R"({"port":"1"})";
        // The port is a number where text is expected; this one entry makes the whole list
        // unreadable.
        QTest::newRow("rejected entry") << R"([{"type":0,"port":30000}])";
    }

    void unreadableStoredListsAreReplaced() {
        QFETCH(QString, stored);
        setRange("30000", "30002");
        m_prefs->setString("PortForwardListData", stored);
        m_prefs->setString("TodayListData", stored);
        QVERIFY(!m_storage->getTodayList());
        QCOMPARE(m_prefs->getString("PortForwardListData"), std::optional<QString>(stored));

        // The damaged list is replaced by a fresh one built from the range, here three free ports.
        QCOMPARE(ports(m_storage->getPortForwardList()), range(30000, 30002));
        QCOMPARE(ports(m_storage->updateSetPort()), range(30000, 30002));
        // Adding to a damaged list starts from an empty one, so exactly one entry results.
        m_storage->addTodayList(today("new"));
        const auto todayList = m_storage->getTodayList();
        QVERIFY(todayList);
        QCOMPARE(todayList->size(), 1);
    }

    void damagedRangeKeys() {
        setRange("abc", "2");  // unreadable counts as absent: port 0
        QCOMPARE(ports(m_storage->rangeList()), range(0, 2));
        // The end does not fit a 32-bit int, yet it counts as too large and not as absent; as
        // absent it would be 0 and the list empty.
        setRange("65533", "99999999999");  // never beyond the last port
        QCOMPARE(ports(m_storage->rangeList()), range(65533, 65535));
        // A begin above the end gives an empty list; the two are not swapped.
        setRange("30010", "30000");
        QVERIFY(m_storage->rangeList().isEmpty());
    }

    void todayListIsNewestFirst() {
        m_storage->addTodayList(today("first"));
        QCOMPARE(m_storage->getTodayList()->size(), 1);
        m_storage->addTodayList(today("second"));
        auto list = *m_storage->getTodayList();
        QCOMPARE(list[0].sn, QStringLiteral("second"));
        QCOMPARE(list[1].sn, QStringLiteral("first"));
        // Replaces the whole list instead of merging, so only the older entry is left.
        m_storage->updateTodayList({list[1]});
        QCOMPARE(*m_storage->getTodayList(), QList<TodayListModel>{list[1]});

        // Within a bound: the oldest (last) entries are the ones cut.
        QList<TodayListModel> many;
        // The loop includes the limit itself and so makes one entry too many. With a limit of 5 it
        // makes 0 to 5; after "newest" goes in front, newest, 0, 1, 2, 3 remain, and the last is 5
        // - 2.
        for (qsizetype i = 0; i <= LocalStorage::kMaxTodayEntries; ++i) many << today(QString::number(i));
        m_storage->updateTodayList(many);
        m_storage->addTodayList(today("newest"));
        const auto kept = *m_storage->getTodayList();
        QCOMPARE(kept.size(), LocalStorage::kMaxTodayEntries);
        QCOMPARE(kept.first().sn, QStringLiteral("newest"));
        QCOMPARE(kept.last().sn, QString::number(LocalStorage::kMaxTodayEntries - 2));
    }

    void bindTimesAreKeptPerPortAndAddress() {
        QCOMPARE(m_storage->bindTime("30000", "198.51.100.7"), std::nullopt);
        m_storage->saveBindTime("30000", "198.51.100.7", 1700000000);
        m_storage->saveBindTime("30001", "198.51.100.8", 1700000100);
        QCOMPARE(m_storage->bindTime("30000", "198.51.100.7"), std::optional<qint64>(1700000000));
        QCOMPARE(m_storage->bindTime("30000", "198.51.100.8"), std::nullopt);  // another exit on that port
        // A port holds one record: the new address pushes out the old one, while 30001 keeps its
        // own.
        m_storage->saveBindTime("30000", "198.51.100.9", 1700000200);
        QCOMPARE(m_storage->bindTime("30000", "198.51.100.7"), std::nullopt);
        QCOMPARE(m_storage->bindTime("30001", "198.51.100.8"), std::optional<qint64>(1700000100));
        // Unreadable: nothing, and the next save starts afresh.
        m_prefs->setString("PortBindTimes", "[1,2");
        QCOMPARE(m_storage->bindTime("30001", "198.51.100.8"), std::nullopt);
        m_storage->saveBindTime("30001", "198.51.100.8", 5);
        QCOMPARE(m_storage->bindTime("30001", "198.51.100.8"), std::optional<qint64>(5));
    }

    void locationDataKeepsItsShape() {
        m_storage->saveLocationJson("isp_json", Json::parse(R"({"United States":[{"name":"Comcast"}]})"));
        auto isp = m_storage->getIspJsonMap();
        QVERIFY(isp);
        QCOMPARE(isp->size(), 1);
        // The stored object becomes a map from country name to its list of entries.
        QCOMPARE(isp->value("United States").front().name, QStringLiteral("Comcast"));

        m_storage->saveLocationJson("postal_json", Json::parse(R"([{"name":"73301"}])"));
        QVERIFY(!m_storage->getPostalJsonMap());  // wrong shape: no data, text kept
        QVERIFY(m_prefs->getString("postal_json"));

        m_storage->saveLocationJson("area_json",
                                    Json::parse(R"([{"code":"US","states":[{"code":"TX","citys":[]}]}])"));
        QCOMPARE(m_storage->getAreaJsonList()->front().states.front().code, QStringLiteral("TX"));
    }
};

// Runs the tests with a core application: no display is needed, but there is an event loop for the
// awaited callbacks.
QTEST_GUILESS_MAIN(StoresTest)
#include "tst_stores.moc"
