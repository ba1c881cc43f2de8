// Records: strict reading, key order and number forms of the JSON written
// back; the App's names for the scrambled text format.
#include "pages/home/model/config_model.h"
#include "pages/home/model/country_model.h"
#include "pages/home/model/login_model.h"
#include "pages/home/model/port_forward_model.h"
#include "pages/home/model/setting_language_model.h"
#include "pages/home/model/static_ip_info_model.h"
#include "pages/home/model/today_list_model.h"
#include "pages/home/model/used_list_model.h"
#include "utils/crypto_utils.h"
#include "util/config.h"
#include "util/tolvane.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

using namespace halden::app;

namespace {

Json parse(const char* text) { return Json::parse(text); }

const char* kInfo =
    R"({"areas":"US","email":"a@b.c","ip_nums":5,"level":2,"username":"al","pwd":"c2NyYW1ibGVk","total_money":12})";

std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : object.items()) keys.push_back(k);
    return keys;
}

const char* kLine =
    R"({"ip":"1.2.3.4","code":"US","ping":null,"country":"United States","city":"Austin","isp":"X","sn":"U04=","server":"U0U=","postal":"73301","state":"Texas","forward":"Rlc="})";

}  // namespace

class RecordsTest : public QObject {
    Q_OBJECT

private slots:
    void loginModelReadsNestedAndOptional() {
        auto bare = LoginModel::fromJson(parse(R"({"session_id":"s1"})"));
        QVERIFY(!bare.info);
        QCOMPARE(bare.session_id, std::optional<QString>("s1"));
        QVERIFY(!bare.ip);

        auto full = LoginModel::fromJson(Json{{"info", parse(kInfo)}, {"ip", nullptr}});
        QVERIFY(full.info);
        QCOMPARE(full.info->ip_nums, qint64(5));
        QCOMPARE(full.info->total_money, 12.0);
        QVERIFY(!full.ip);
    }

    void rejectedFieldRejectsTheWholeRecord_data() {
        QTest::addColumn<QString>("json");
        QTest::newRow("info without total_money")
            << R"({"info":{"areas":"US","email":"e","ip_nums":5,"level":2,"username":"u","pwd":"p"}})";
        QTest::newRow("ip_nums as text")
            << R"({"info":{"areas":"US","email":"e","ip_nums":"5","level":2,"username":"u","pwd":"p","total_money":1}})";
        QTest::newRow("integer with fraction")
            << R"({"info":{"areas":"US","email":"e","ip_nums":5.0,"level":2,"username":"u","pwd":"p","total_money":1}})";
        QTest::newRow("required null")
            << R"({"info":{"areas":null,"email":"e","ip_nums":5,"level":2,"username":"u","pwd":"p","total_money":1}})";
        QTest::newRow("info not an object") << R"({"info":"x"})";
        QTest::newRow("optional text as number") << R"({"session_id":42})";
        QTest::newRow("not an object") << R"(["session_id"])";
    }

    void rejectedFieldRejectsTheWholeRecord() {
        QFETCH(QString, json);
        QVERIFY_THROWS_EXCEPTION(ConversionError, LoginModel::fromJson(Json::parse(json.toStdString())));
    }

    void numbersAreWrittenBackAsReals() {
        auto info = LoginInfoModel::fromJson(parse(kInfo));
        QCOMPARE(QString::fromStdString(info.toJson()["total_money"].dump()), QStringLiteral("12.0"));
        auto today = TodayListModel::fromJson(parse(
            R"({"sn":"a","server":"b","ip":"c","bind_time":"1700000000","country":"US","code":"US","state":"TX","city":"A","expire_time":3600,"area":"US-TX-A","isp":"i","postal":"p","online":"1","forward":"f"})"));
        const std::string dumped = today.toJson().dump();
        QVERIFY2(dumped.find(R"("expire_time":3600.0)") != std::string::npos, dumped.c_str());
        QVERIFY(dumped.find(R"("ping":null)") != std::string::npos);
        QVERIFY(dumped.find(R"("usable":null)") != std::string::npos);
    }

    void toJsonKeepsTableOrderAndRoundTrips() {
        LoginModel login = LoginModel::fromJson(Json{{"session_id", "s"}, {"info", parse(kInfo)}});
        const Json json = login.toJson();
        QCOMPARE(keysOf(json), (std::vector<std::string>{"info", "inviter_url", "ip", "pay_desk_url", "s",
                                                          "session_id"}));
        QCOMPARE(keysOf(json["info"]), (std::vector<std::string>{"areas", "email", "ip_nums", "level",
                                                                  "username", "pwd", "total_money"}));
        QCOMPARE(LoginModel::fromJson(Json::parse(json.dump())), login);

        auto config = ConfigModel::fromJson(parse(R"({"website":"w","flush_today":60})"));
        QCOMPARE(keysOf(config.toJson()).front(), std::string("api_check_type"));
        QCOMPARE(keysOf(config.toJson()).size(), size_t(15));
        QVERIFY(config.toJson().contains("verify_domian"));
    }

    void portForwardKeepsNestedRecords() {
        auto line = LineModel::fromJson(parse(kLine));
        PortForwardModel port;
        port.type = 1;
        port.port = "30001";
        port.bindIP = "1.2.3.4";
        port.city = "Austin";
        port.lineModel = line;
        const Json json = port.toJson();
        QCOMPARE(keysOf(json), (std::vector<std::string>{"type", "port", "bindIP", "city", "lineModel",
                                                          "todayListModel", "favoriteListModel", "usedListModel"}));
        QVERIFY(json["lineModel"].is_object());
        QCOMPARE(json["lineModel"].size(), size_t(11));
        QVERIFY(json["todayListModel"].is_null());
        auto back = PortForwardModel::fromJson(Json::parse(json.dump()));
        QCOMPARE(back, port);
        QVERIFY(back.isBound());
        QVERIFY(!PortForwardModel::freeEntry("30002").isBound());

        // A broken nested record rejects the port entry.
        Json broken = json;
        broken["lineModel"].erase("sn");
        QVERIFY_THROWS_EXCEPTION(ConversionError, PortForwardModel::fromJson(broken));
    }

    void listsFailAsAWhole() {
        auto info = StaticIpInfoModel::fromJson(parse(
            R"({"all_ip":3,"all":[{"id":1,"pak_name":"p","balance":2,"expire_day":30,"is_top":0}],"us":null})"));
        QCOMPARE(info.all->size(), 1);
        QVERIFY(!info.us);
        QVERIFY_THROWS_EXCEPTION(ConversionError, StaticIpInfoModel::fromJson(parse(
            R"({"all":[{"id":1,"pak_name":"p","balance":2,"expire_day":30,"is_top":0},{"id":"2"}]})")));

        auto countries = listFromJson<CountryModel>(
            parse(R"([{"code":"US","states":[{"code":"TX","citys":[{"code":"Austin"}]}]}])"));
        QCOMPARE(countries.front().states.front().citys.front().code, QStringLiteral("Austin"));
        QVERIFY_THROWS_EXCEPTION(ConversionError,
                                 listFromJson<CountryModel>(parse(R"([{"code":"US","states":[{"code":"TX"}]}])")));
        QVERIFY_THROWS_EXCEPTION(ConversionError, listFromJson<CountryModel>(parse(R"({"code":"US"})")));
    }

    void integersOutsideSixtyFourBitsAreRejected() {
        QVERIFY_THROWS_EXCEPTION(ConversionError, UsedListModel::fromJson(parse(
            R"({"id":18446744073709551615,"ip":"i","country":"c","state":"s","city":"c","expire_time":"e","is_expire":0,"create_time":"t","forward":"f"})")));
    }

    void languageModelSelectionIsNotSerialised() {
        SettingLanguageModel model{"English", "en", "", true};
        const Json json = model.toJson();
        QCOMPARE(keysOf(json), (std::vector<std::string>{"name", "languageCode", "countryCode"}));
        QVERIFY(!SettingLanguageModel::fromJson(json).isSelected);
    }

    void cryptoUtilsMatchTheSharedCodec() {
        const QString plain = QStringLiteral(R"({"code":0,"data":"ok","msg":"é"})");
        const QString a = CryptoUtils::tolvaneEncrypto(plain);
        const QString b = CryptoUtils::tolvaneEncrypto(plain);
        QVERIFY(a != b);  // fresh filler each time
        QCOMPARE(CryptoUtils::tolvaneDecrypto(a), plain);
        QCOMPARE(CryptoUtils::tolvaneEncrypto(QString()).size(), 36);
        QCOMPARE(CryptoUtils::tolvaneDecrypto(CryptoUtils::tolvaneEncrypto(QString())), QString());

        // Texts made by the engine's time-stamped encoder decode here.
        const auto& config = halden::config();
        const std::string engineText = halden::codec::encode(
            "user@example", config.codecKey, halden::codec::timeField(),
            halden::codec::randomText(13, halden::codec::kAlnumAlphabet));
        QCOMPARE(CryptoUtils::tolvaneDecrypto(QString::fromStdString(engineText)), QStringLiteral("user@example"));
        // And this side's texts carry the configured fixed time field.
        const auto inner = halden::codec::base64Decode(a.toStdString()).bytes;
        const std::string r = halden::codec::cycleXor(config.codecKey, inner.substr(inner.size() - 13));
        QCOMPARE(halden::codec::cycleXor(r, inner.substr(inner.size() - 26, 13)), config.fixedT);
        QVERIFY(QRegularExpression("^[a-z0-9]{13}$").match(QString::fromStdString(r)).hasMatch());

        QCOMPARE(CryptoUtils::tolvaneDecrypto("not base64!"), QString());
        QCOMPARE(CryptoUtils::tolvaneDecrypto("YWJj"), QString());  // too short
    }

    void cryptoHelpers() {
        QCOMPARE(CryptoUtils::md5String("abc"), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
        QCOMPARE(CryptoUtils::stringTobase64(QString::fromUtf8("hé")), QStringLiteral("aMOp"));
        QCOMPARE(CryptoUtils::base64ToString("aMOp"), QString::fromLatin1("h\xc3\xa9"));
        QCOMPARE(CryptoUtils::base64ToString("a$Op"), QString());
        QCOMPARE(CryptoUtils::_doEor("k", "ab"), QString::fromLatin1("\x0a\x09"));
        QCOMPARE(CryptoUtils::_doEor("", "ab"), QStringLiteral("ab"));
        QSet<QString> draws;
        for (int i = 0; i < 50; ++i) {
            const QString r = CryptoUtils::_getRandomStr();
            QVERIFY(QRegularExpression("^[a-z0-9]{13}$").match(r).hasMatch());
            draws.insert(r);
        }
        QCOMPARE(draws.size(), 50);
    }

    void vectorsOfTheSharedFormatDecode() {
        QFile file(QStringLiteral(HALDEN_CODEC_VECTORS));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const Json vectors = Json::parse(file.readAll().toStdString());
        if (vectors["key"].get<std::string>() != halden::config().codecKey) QSKIP("another codec key is configured");
        for (const auto& c : vectors["cases"]) {
            // Non-ASCII plain texts come back whole (read as UTF-8).
            QCOMPARE(CryptoUtils::tolvaneDecrypto(QString::fromStdString(c["scrambled"].get<std::string>())),
                     QString::fromStdString(c["plain"].get<std::string>()));
        }
    }
};

QTEST_GUILESS_MAIN(RecordsTest)
#include "tst_records.moc"
