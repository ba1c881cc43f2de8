// Records: strict reading, key order and number forms of the JSON written
// back; the App's names for the scrambled text format.
#include "model/city_model.h"
#include "model/config_model.h"
#include "model/country_model.h"
#include "model/favorite_list_model.h"
#include "model/isp_model.h"
#include "model/line_model.h"
#include "model/login_info_model.h"
#include "model/login_model.h"
#include "model/popup_model.h"
#include "model/port_forward_model.h"
#include "model/postal_model.h"
#include "model/setting_language_model.h"
#include "model/state_model.h"
#include "model/static_country_list_model.h"
#include "model/static_ip_info_list_model.h"
#include "model/static_ip_info_model.h"
#include "model/today_list_model.h"
#include "model/update_model.h"
#include "model/used_list_model.h"
#include "utils/crypto_utils.h"
#include "util/config.h"
#include "util/tolvane.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <functional>
#include <stdexcept>

using namespace halden::app;

namespace {

Json parse(const char* text) { return Json::parse(text); }

// total_money is the integer 12 on purpose: the tests read it as 12.0 and expect it to be written
// back as a real.
const char* kInfo =
    R"({"areas":"US","email":"a@b.c","ip_nums":5,"level":2,"username":"al","pwd":"c2NyYW1ibGVk","total_money":12})";

// Gives the keys in the order in which Json walks them. The order checks below rely on Json
// keeping keys as they were inserted and not sorting them.
std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : object.items()) keys.push_back(k);
    return keys;
}

// A full line with its eleven keys and a null ping. Tests parse it afresh and change single fields
// in their copy.
const char* kLine =
    R"({"ip":"1.2.3.4","code":"US","ping":null,"country":"United States","city":"Austin","isp":"X","sn":"U04=","server":"U0U=","postal":"73301","state":"Texas","forward":"Rlc="})";

// Reads a record from JSON and writes it back, for the key order table.
using RoundTrip = std::function<Json(const Json&)>;
// Hides the record type behind one function signature, so that records of different types fit into
// one table.
template <class R>
RoundTrip roundTrip() {
    return [](const Json& j) {
        const R record = R::fromJson(j);
        const Json written = record.toJson();
        // The record is read a second time from its own output, so a value that toJson drops or
        // writes in another form is noticed even when the keys are right. It throws because
        // QVERIFY returns without a value, which this lambda cannot do.
        if (!(R::fromJson(written) == record)) throw std::runtime_error("the written record reads back differently");
        return written;
    };
}

// Every record with a sample whose keys come in alphabetical order, as a
// service may send them, and the order in which toJson must write them.
struct KeyOrderCase {
    // Also serves as the name of the test row.
    const char* record;
    RoundTrip roundTrip;
    // Must hold each key that toJson writes, optional ones included, or the size check in the test
    // fails.
    const char* sample;
    std::vector<std::string> keys;
};

const std::vector<KeyOrderCase>& keyOrderCases() {
    // Built on the first call and kept for the whole run, so an index handed out by the data
    // function still fits when the test runs. A field added to a record needs its key in both the
    // sample and the expected order. LoginInfoModel shows the difference: the sample has pwd,
    // total_money, username, and the output must have username, pwd, total_money.
    static const std::vector<KeyOrderCase> cases{
        {"LoginModel", roundTrip<LoginModel>(),
         R"({"info":null,"inviter_url":"i","ip":"1.2.3.4","pay_desk_url":"p","s":"x","session_id":"s1"})",
         {"info", "inviter_url", "ip", "pay_desk_url", "s", "session_id"}},
        {"LoginInfoModel", roundTrip<LoginInfoModel>(),
         R"({"areas":"US","email":"a@b.c","ip_nums":5,"level":2,"pwd":"c2M=","total_money":1.5,"username":"al"})",
         {"areas", "email", "ip_nums", "level", "username", "pwd", "total_money"}},
        {"ConfigModel", roundTrip<ConfigModel>(),
         R"({"api_check_type":true,"api_show":false,"area_json":"a","email":"e","flush_country":60,"flush_today":30,)"
         R"("isp_json":"i","postal_json":"p","s5_help_url":"h","telegram":"t","time":1,"today_list":true,)"
         R"("ucenter_url":"u","verify_domian":"v","website":"w"})",
         {"api_check_type", "api_show", "area_json", "email", "flush_country", "flush_today", "isp_json", "postal_json",
          "s5_help_url", "telegram", "time", "today_list", "ucenter_url", "verify_domian", "website"}},
        {"UpdateModel", roundTrip<UpdateModel>(),
         R"({"desc":"d","down_url":"u","force_update":"0","show_version":"2.0","version":9})",
         {"desc", "down_url", "force_update", "show_version", "version"}},
        {"PopupModel", roundTrip<PopupModel>(),
         R"({"img":"i","jump_type":1,"jump_url":"j","left_img":"l","name":"n","place":"p"})",
         {"img", "left_img", "name", "jump_url", "jump_type", "place"}},
        {"LineModel", roundTrip<LineModel>(),
         R"({"city":"Austin","code":"US","country":"United States","forward":"Rlc=","ip":"1.2.3.4","isp":"X",)"
         R"("ping":"9","postal":"73301","server":"U0U=","sn":"U04=","state":"Texas"})",
         {"ip", "code", "ping", "country", "city", "isp", "sn", "server", "postal", "state", "forward"}},
        {"TodayListModel", roundTrip<TodayListModel>(),
         R"({"area":"US-TX-A","bind_time":"1700000000","city":"A","code":"US","country":"US","expire_time":3600.5,)"
         R"("forward":"f","ip":"aXA=","isp":"i","online":"1","ping":"9","postal":"p","server":"s","sn":"n",)"
         R"("state":"TX","usable":true})",
         {"sn", "server", "ip", "ping", "bind_time", "country", "code", "state", "city", "expire_time", "area", "isp",
          "postal", "online", "usable", "forward"}},
        {"FavoriteListModel", roundTrip<FavoriteListModel>(),
         R"({"area":"a","city":"c","country":"US","forward":"f","ip":"1.2.3.4","isp":"i","online":"1","ping":"9",)"
         R"("postal":"p","server":"s","sn":"n","state":"st"})",
         {"sn", "server", "ip", "ping", "country", "state", "city", "area", "isp", "postal", "online", "forward"}},
        {"UsedListModel", roundTrip<UsedListModel>(),
         R"({"city":"c","country":"US","create_time":"t","expire_time":"e","forward":"f","id":7,"ip":"1.2.3.4",)"
         R"("is_expire":0,"ping":"9","state":"s"})",
         {"id", "ip", "country", "ping", "state", "city", "expire_time", "is_expire", "create_time", "forward"}},
        {"PortForwardModel", roundTrip<PortForwardModel>(),
         R"({"bindIP":"1.2.3.4","city":"c","favoriteListModel":null,"lineModel":null,"port":"30001",)"
         R"("todayListModel":null,"type":1,"usedListModel":null})",
         {"type", "port", "bindIP", "city", "lineModel", "todayListModel", "favoriteListModel", "usedListModel"}},
        {"StaticIpInfoModel", roundTrip<StaticIpInfoModel>(), R"({"all":[],"all_ip":3,"us":[],"us_ip":1})",
         {"all_ip", "us_ip", "all", "us"}},
        {"StaticIpInfoListModel", roundTrip<StaticIpInfoListModel>(),
         R"({"balance":2,"expire_day":30,"id":1,"is_top":0,"pak_name":"p"})",
         {"id", "pak_name", "balance", "expire_day", "is_top"}},
        {"StaticCountryListModel", roundTrip<StaticCountryListModel>(), R"({"code":"US","country":"c","name":"n"})",
         {"country", "code", "name"}},
        {"CountryModel", roundTrip<CountryModel>(), R"({"code":"US","states":[]})", {"code", "states"}},
        {"StateModel", roundTrip<StateModel>(), R"({"citys":[],"code":"TX"})", {"code", "citys"}},
        {"CityModel", roundTrip<CityModel>(), R"({"code":"Austin"})", {"code"}},
        {"IspModel", roundTrip<IspModel>(), R"({"name":"Comcast"})", {"name"}},
        {"PostalModel", roundTrip<PostalModel>(), R"({"name":"73301"})", {"name"}},
        {"SettingLanguageModel", roundTrip<SettingLanguageModel>(),
         R"({"countryCode":"TW","languageCode":"zh","name":"n"})", {"name", "languageCode", "countryCode"}},
    };
    return cases;
}

}  // namespace

// The texts kept by listFromJson outlast a single call, so the tests on sharing compare character
// addresses only between lists they have read themselves and still hold.
class RecordsTest : public QObject {
    Q_OBJECT

private slots:
    void loginModelReadsNestedAndOptional() {
        // Optional fields that are absent from the JSON must become nullopt and not fail the read.
        auto bare = LoginModel::fromJson(parse(R"({"session_id":"s1"})"));
        QVERIFY(!bare.info);
        QCOMPARE(bare.session_id, std::optional<QString>("s1"));
        QVERIFY(!bare.ip);

        // A null counts the same as an absent key for an optional field, here ip.
        auto full = LoginModel::fromJson(Json{{"info", parse(kInfo)}, {"ip", nullptr}});
        QVERIFY(full.info);
        QCOMPARE(full.info->ip_nums, qint64(5));
        QCOMPARE(full.info->total_money, 12.0);
        QVERIFY(!full.ip);
    }

    // The info record is optional as a whole, but once present it must be complete and of the
    // right types. Numbers are not converted: "5" as text is refused for ip_nums, and so is 5.0,
    // although its fraction is zero.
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
        // Each row is valid JSON, so the parse passes and the error has to come from reading the
        // record. Checking for ConversionError keeps another exception from counting as a pass.
        QVERIFY_THROWS_EXCEPTION(ConversionError, LoginModel::fromJson(Json::parse(json.toStdString())));
    }

    void toJsonWritesTheKeysInTheirOrder_data() {
        // The row carries only an index into the table, since a KeyOrderCase is not a type that
        // QTest columns know.
        QTest::addColumn<int>("index");
        const auto& cases = keyOrderCases();
        for (int i = 0; i < static_cast<int>(cases.size()); ++i) QTest::newRow(cases[i].record) << i;
    }
    void toJsonWritesTheKeysInTheirOrder() {
        QFETCH(int, index);
        const KeyOrderCase& c = keyOrderCases()[index];
        const Json sample = Json::parse(c.sample);
        QCOMPARE(keysOf(sample).size(), c.keys.size());  // the sample has every key
        // Comparing the lists as vectors checks names and order at once. For records whose order
        // is not alphabetical, copying the order of the input would fail here.
        QCOMPARE(keysOf(c.roundTrip(sample)), c.keys);
    }

    void numbersAreWrittenBackAsReals() {
        auto info = LoginInfoModel::fromJson(parse(kInfo));
        // A number kept as an integer would be dumped as 12; the ".0" shows that the field is held
        // and written as a real.
        QCOMPARE(QString::fromStdString(info.toJson()["total_money"].dump()), QStringLiteral("12.0"));
        auto today = TodayListModel::fromJson(parse(
            R"({"sn":"a","server":"b","ip":"c","bind_time":"1700000000","country":"US","code":"US","state":"TX","city":"A","expire_time":3600,"area":"US-TX-A","isp":"i","postal":"p","online":"1","forward":"f"})"));
        // expire_time came in as the integer 3600 and must leave as 3600.0. The input has no ping
        // and no usable, and both must still be written, as nulls.
        const std::string dumped = today.toJson().dump();
        QVERIFY2(dumped.find(R"("expire_time":3600.0)") != std::string::npos, dumped.c_str());
        QVERIFY(dumped.find(R"("ping":null)") != std::string::npos);
        QVERIFY(dumped.find(R"("usable":null)") != std::string::npos);
    }

    void nestedAndAbsentFieldsRoundTrip() {
        LoginModel login = LoginModel::fromJson(Json{{"session_id", "s"}, {"info", parse(kInfo)}});
        const Json json = login.toJson();
        QVERIFY(json["info"].is_object());
        // Going through the dumped text, and not only the Json object, also covers what is lost or
        // changed in writing and parsing.
        QCOMPARE(LoginModel::fromJson(Json::parse(json.dump())), login);

        // Absent optional fields are written as nulls.
        auto config = ConfigModel::fromJson(parse(R"({"website":"w","flush_today":60})"));
        // Two fields were given, yet the output has the full fifteen keys, so a reader can count
        // on each key being there.
        QCOMPARE(config.toJson().size(), size_t(15));
        QVERIFY(config.toJson()["verify_domian"].is_null());
    }

    // A port entry carries whole records of other types. Only the line is set here, so the other
    // record fields must be written as nulls and read back as absent.
    void portForwardKeepsNestedRecords() {
        auto line = LineModel::fromJson(parse(kLine));
        PortForwardModel port;
        port.type = 1;
        port.port = "30001";
        port.bindIP = "1.2.3.4";
        port.city = "Austin";
        port.lineModel = line;
        const Json json = port.toJson();
        QVERIFY(json["lineModel"].is_object());
        // The nested line is written with its full eleven keys, as it would be on its own.
        QCOMPARE(json["lineModel"].size(), size_t(11));
        QVERIFY(json["todayListModel"].is_null());
        auto back = PortForwardModel::fromJson(Json::parse(json.dump()));
        QCOMPARE(back, port);
        QVERIFY(back.isBound());
        // An entry made for a free port holds no line and must not count as bound, while the entry
        // read back above still does.
        QVERIFY(!PortForwardModel::freeEntry("30002").isBound());

        // A broken nested record rejects the port entry.
        Json broken = json;
        // A null lineModel is accepted, but a line without its required sn is not, and the error
        // must pass out through the port entry instead of leaving it without a line.
        broken["lineModel"].erase("sn");
        QVERIFY_THROWS_EXCEPTION(ConversionError, PortForwardModel::fromJson(broken));
    }

    void listsFailAsAWhole() {
        // A null list is read as absent, which is not the same as an empty list.
        auto info = StaticIpInfoModel::fromJson(parse(
            R"({"all_ip":3,"all":[{"id":1,"pak_name":"p","balance":2,"expire_day":30,"is_top":0}],"us":null})"));
        QCOMPARE(info.all->size(), 1);
        QVERIFY(!info.us);
        // The first element is good and the second is not. The read must throw and not return the
        // part that could be read.
        QVERIFY_THROWS_EXCEPTION(ConversionError, StaticIpInfoModel::fromJson(parse(
            R"({"all":[{"id":1,"pak_name":"p","balance":2,"expire_day":30,"is_top":0},{"id":"2"}]})")));

        // Three levels deep: the country holds a state, which holds a city, each read by its own
        // record's rules.
        auto countries = listFromJson<CountryModel>(
            parse(R"([{"code":"US","states":[{"code":"TX","citys":[{"code":"Austin"}]}]}])"));
        QCOMPARE(countries.front().states.front().citys.front().code, QStringLiteral("Austin"));
        // The state has no citys key. A fault at an inner level rejects the outermost list as
        // well.
        QVERIFY_THROWS_EXCEPTION(ConversionError,
                                 listFromJson<CountryModel>(parse(R"([{"code":"US","states":[{"code":"TX"}]}])")));
        // A single object is not taken as a list of one.
        QVERIFY_THROWS_EXCEPTION(ConversionError, listFromJson<CountryModel>(parse(R"({"code":"US"})")));
    }

    // A long list holds each repeated text once: equal texts of one field
    // share their characters, every value still reads as sent, and a field
    // of distinct texts (an address) stops being shared.
    void repeatedTextsOfAListAreShared() {
        Json page = Json::array();
        for (int i = 0; i < 5000; ++i) {
            Json line = parse(kLine);
            // The two last parts count upwards, so no address repeats: row 4999 gives 4999 / 256 =
            // 19 and 4999 % 256 = 135, hence 10.0.19.135. The cities below alternate between two
            // names.
            line["ip"] = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
            line["city"] = i % 2 == 0 ? "Austin" : "Dallas";
            page.push_back(line);
        }
        const QList<LineModel> lines = listFromJson<LineModel>(page);
        QCOMPARE(lines.size(), 5000);
        QCOMPARE(lines[0].city, QStringLiteral("Austin"));
        QCOMPARE(lines[1].city, QStringLiteral("Dallas"));
        QCOMPARE(lines[4999].ip, QStringLiteral("10.0.19.135"));
        // constData compares the address of the characters and not the text, so equality means one
        // shared buffer. Even rows are Austin, so row 4998 shares with row 0; odd rows are Dallas,
        // so row 4999 shares with row 1.
        QCOMPARE(lines[4998].city.constData(), lines[0].city.constData());
        QCOMPARE(lines[4999].city.constData(), lines[1].city.constData());
        QCOMPARE(lines[4999].country.constData(), lines[0].country.constData());
        QCOMPARE(lines[4999].isp->constData(), lines[0].isp->constData());
        // Sharing must not mix up values, so each address is checked to differ from the one before
        // it.
        for (int i = 1; i < lines.size(); ++i) QVERIFY(lines[i].ip != lines[i - 1].ip);
        // After the list, ip texts are no longer kept: a repeat is a copy.
        const QList<LineModel> again = listFromJson<LineModel>(page);
        QCOMPARE(again[0].ip, lines[0].ip);
        // The first list is still alive, so its memory cannot have been reused, and a different
        // address does mean a separate copy.
        QVERIFY(again[0].ip.constData() != lines[0].ip.constData());
        // City texts, unlike addresses, are still kept from the first read, so a second list
        // shares them with the first.
        QCOMPARE(again[0].city.constData(), lines[0].city.constData());
    }

    // What the tables keep stays bounded: after more distinct texts than
    // they hold in all (five fields of 2,000 each), the first row's texts
    // are no longer kept, while a list's repeats are shared again.
    void keptTextsStayBounded() {
        Json page = Json::array();
        for (int i = 0; i < 2000; ++i) {
            Json line = parse(kLine);
            const std::string n = std::to_string(i);
            // Gives texts such as "country0" and "isp1999". With 2,000 rows and five fields this
            // makes 10,000 distinct texts, enough to push out those of row 0.
            for (const char* field : {"country", "state", "city", "postal", "isp"}) line[field] = field + n;
            page.push_back(line);
        }
        const QList<LineModel> first = listFromJson<LineModel>(page);
        // The same row twice: its country must be a fresh copy compared with the first list, but
        // shared between the two new rows.
        const QList<LineModel> again = listFromJson<LineModel>(Json::array({page[0], page[0]}));
        QCOMPARE(again[0].country, first[0].country);
        QVERIFY(again[0].country.constData() != first[0].country.constData());
        QCOMPARE(again[1].country.constData(), again[0].country.constData());
    }

    void integersOutsideSixtyFourBitsAreRejected() {
        // The id is 2^64 - 1, which fits an unsigned 64-bit integer but not a signed one, whose
        // largest value is 9223372036854775807. A plain cast would wrap it to -1 instead of
        // failing.
        QVERIFY_THROWS_EXCEPTION(ConversionError, UsedListModel::fromJson(parse(
            R"({"id":18446744073709551615,"ip":"i","country":"c","state":"s","city":"c","expire_time":"e","is_expire":0,"create_time":"t","forward":"f"})")));
    }

    void languageModelSelectionIsNotSerialised() {
        // The last value marks the language as selected. The mark is state of the screen: it is
        // not written, and a record read back starts unselected, so a selected model does not
        // survive a round trip unchanged.
        SettingLanguageModel model{"English", "en", "", true};
        const Json json = model.toJson();
        QVERIFY(!json.contains("isSelected"));
        QVERIFY(!SettingLanguageModel::fromJson(json).isSelected);
    }

    void cryptoUtilsMatchTheSharedCodec() {
        // The non-ASCII letter checks that the text passes through the codec as UTF-8 and comes
        // back whole.
        const QString plain = QStringLiteral(R"({"code":0,"data":"ok","msg":"é"})");
        const QString a = CryptoUtils::tolvaneEncrypto(plain);
        const QString b = CryptoUtils::tolvaneEncrypto(plain);
        QVERIFY(a != b);  // fresh filler each time
        QCOMPARE(CryptoUtils::tolvaneDecrypto(a), plain);
        // Even an empty text carries the two 13-byte fields taken apart below. These 26 bytes make
        // nine base64 groups of four characters, which is 36.
        QCOMPARE(CryptoUtils::tolvaneEncrypto(QString()).size(), 36);
        QCOMPARE(CryptoUtils::tolvaneDecrypto(CryptoUtils::tolvaneEncrypto(QString())), QString());

        // Texts made by the engine's time-stamped encoder decode here.
        const auto& config = halden::config();
        // The time field here is the current time and not the configured fixed one, so decoding
        // must not depend on what that field holds.
        const std::string engineText = halden::codec::encode(
            "user@example", config.codecKey, halden::codec::timeField(),
            halden::codec::randomText(13, halden::codec::kAlnumAlphabet));
        QCOMPARE(CryptoUtils::tolvaneDecrypto(QString::fromStdString(engineText)), QStringLiteral("user@example"));
        // And this side's texts carry the configured fixed time field.
        const auto inner = halden::codec::base64Decode(a.toStdString()).bytes;
        // The last 13 bytes are the random filler XORed with the codec key, and XOR with the same
        // key undoes it. The 13 bytes before them are the time field XORed with that filler, so
        // the filler has to be recovered first.
        const std::string r = halden::codec::cycleXor(config.codecKey, inner.substr(inner.size() - 13));
        QCOMPARE(halden::codec::cycleXor(r, inner.substr(inner.size() - 26, 13)), config.fixedT);
        QVERIFY(QRegularExpression("^[a-z0-9]{13}$").match(QString::fromStdString(r)).hasMatch());

        // Input that cannot be decoded gives an empty text and no exception, so callers cannot
        // tell it from an encoded empty text.
        QCOMPARE(CryptoUtils::tolvaneDecrypto("not base64!"), QString());
        // This is valid base64, but four characters carry only three bytes, fewer than the 26 that
        // the two fields need.
        QCOMPARE(CryptoUtils::tolvaneDecrypto("YWJj"), QString());  // too short
    }

    void cryptoHelpers() {
        QCOMPARE(CryptoUtils::md5String("abc"), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
        // The text is encoded as UTF-8 bytes, so the accented letter counts as two bytes, C3 A9.
        QCOMPARE(CryptoUtils::stringTobase64(QString::fromUtf8("hé")), QStringLiteral("aMOp"));
        // The way back gives one character per byte, so those two bytes become two Latin-1
        // characters and not the one letter. For non-ASCII text this call does not undo
        // stringTobase64.
        QCOMPARE(CryptoUtils::base64ToString("aMOp"), QString::fromLatin1("h\xc3\xa9"));
        // The dollar sign is outside the base64 alphabet. The whole text is refused; the bad
        // character is not skipped.
        QCOMPARE(CryptoUtils::base64ToString("a$Op"), QString());
        // The one-letter key is reused for each byte: 6B xor 61 is 0A, and 6B xor 62 is 09.
        QCOMPARE(CryptoUtils::_doEor("k", "ab"), QString::fromLatin1("\x0a\x09"));
        QCOMPARE(CryptoUtils::_doEor("", "ab"), QStringLiteral("ab"));
        QSet<QString> draws;
        for (int i = 0; i < 50; ++i) {
            const QString r = CryptoUtils::_getRandomStr();
            QVERIFY(QRegularExpression("^[a-z0-9]{13}$").match(r).hasMatch());
            draws.insert(r);
        }
        // A set drops repeats, so 50 entries mean 50 different draws. With 36 possible characters
        // in 13 places, a chance repeat is out of the question in practice.
        QCOMPARE(draws.size(), 50);
    }

    void vectorsOfTheSharedFormatDecode() {
        // The path of the vector file is set by the build through this macro.
        QFile file(QStringLiteral(HALDEN_CODEC_VECTORS));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const Json vectors = Json::parse(file.readAll().toStdString());
        // The scrambled texts fit only the key they were made with, so under another configured
        // key the test is skipped and does not fail.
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
