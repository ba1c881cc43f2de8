/*
 * Checks the text codec against stored vectors, then by round trips, damaged input and its helper
 * functions. codec::encode takes its time and random parts as arguments, so its output can be
 * compared exactly; util::TvEncode takes only text and key and varies from call to call, so its
 * results are checked by decoding them again.
 */
#include "util/tolvane.h"
#include "util/util.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

using namespace halden;

namespace {

nlohmann::json loadVectors() {
    // A missing or unreadable vector file makes the parse throw, so the test fails instead of
    // passing with no cases.
    std::ifstream in(HALDEN_CODEC_VECTORS);
    return nlohmann::json::parse(in);
}

// Undoes only the outer base64 layer and ignores the ok flag.
std::string innerOf(const std::string& scrambled) { return codec::base64Decode(scrambled).bytes; }

}  // namespace

TEST(Codec, ReproducesIndependentVectors) {
    const auto v = loadVectors();
    const std::string key = v["key"];
    ASSERT_EQ(key.size(), 12u);
    for (const auto& c : v["cases"]) {
        const std::string plain = c["plain"];
        SCOPED_TRACE(plain);
        const std::string scrambled = c["scrambled"];
        EXPECT_EQ(codec::encode(plain, key, c["T"].get<std::string>(), c["R"].get<std::string>()), scrambled);
        EXPECT_EQ(codec::decode(scrambled, key).plain, plain);
        // Both decoders must agree on the same input.
        EXPECT_EQ(util::TvDecode(scrambled, key), plain);
    }
}

TEST(Codec, EngineEncodersRoundTripAndDiffer) {
    const std::string key = "Xk3Lm9Qa2Wz7";
    for (std::string plain : {"", "a", "alice", "{\"code\":0,\"data\":{},\"msg\":\"OK\"}", "usuário"}) {
        const std::string a = util::TvEncode(plain, key);
        const std::string b = util::TvEncode(plain, key);
        EXPECT_NE(a, b) << "time-stamped encoder must vary";
        EXPECT_EQ(util::TvDecode(a, key), plain);
        // The bytes under the base64 stay ASCII even for "usuário", whose UTF-8 form has bytes
        // above 127.
        for (unsigned char ch : innerOf(a)) EXPECT_LT(ch, 128u);
    }
    // Even empty text has a wrapping: 36 base64 characters hold 25 to 27 bytes.
    EXPECT_EQ(util::TvEncode("", key).size(), 36u);
    EXPECT_EQ(util::TvDecode(util::TvEncode("", key), key), "");
}

TEST(Codec, BlanksStandForPlusAndShortOrBadInputGivesEmpty) {
    const std::string key = "Xk3Lm9Qa2Wz7";
    // Find an encoding with a "+" in it, then send it with blanks.
    std::string withPlus;
    // Output varies per call, so retrying soon meets a "+"; without one the replacement below
    // would test nothing.
    for (int i = 0; i < 500 && withPlus.find('+') == std::string::npos; ++i) {
        withPlus = util::TvEncode("127.0.0.1:1080", key);
    }
    ASSERT_NE(withPlus.find('+'), std::string::npos);
    std::string blanks = withPlus;
    std::replace(blanks.begin(), blanks.end(), '+', ' ');
    EXPECT_EQ(util::TvDecode(blanks, key), "127.0.0.1:1080");

    EXPECT_EQ(util::TvDecode("", key), "");
    EXPECT_EQ(util::TvDecode(codec::base64Encode(std::string(25, 'x')), key), "");
    EXPECT_EQ(util::TvDecode("!!!not base64!!!", key), "");
    EXPECT_EQ(util::TvDecode("abc", key), "");
}

TEST(Codec, Base64AndMd5) {
    EXPECT_EQ(codec::md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    struct Case { std::string plain, b64; };
    for (const auto& c : std::vector<Case>{{"", ""}, {"h", "aA=="}, {"he", "aGU="}, {"hello", "aGVsbG8="}}) {
        EXPECT_EQ(codec::base64Encode(c.plain), c.b64);
        auto d = codec::base64Decode(c.b64);
        EXPECT_TRUE(d.ok);
        EXPECT_EQ(d.bytes, c.plain);
    }
    // Bytes before an invalid group survive.
    auto partial = codec::base64Decode("aGVsbG8h*A==");
    // "aGVs" and "bG8h" give "hel" and "lo!"; the "*" then spoils the third group.
    EXPECT_FALSE(partial.ok);
    EXPECT_EQ(partial.bytes, "hello!");
}

TEST(Codec, RandomTextUsesItsAlphabet) {
    const std::string s = util::RandStr(2000);
    ASSERT_EQ(s.size(), 2000u);
    for (char c : s) EXPECT_NE(codec::kAlnumAlphabet.find(c), std::string_view::npos);
    const std::string t = util::GetTime();
    EXPECT_EQ(t.size(), 13u);
    for (int i = 0; i < 100; ++i) {
        // Both bounds are allowed results.
        auto v = util::MtRand(3, 5);
        EXPECT_GE(v, 3);
        EXPECT_LE(v, 5);
    }
}
