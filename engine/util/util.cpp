/*
 * Gives the engine short names over the codec functions; the two Tv functions also supply a fresh
 * time field and filler when encoding and restore form-decoded text before decoding.
 */
#include "util/util.h"

#include "util/log.h"
#include "util/tolvane.h"

#include <algorithm>

namespace halden::util {

std::string TvEncode(std::string_view plain, std::string_view key) {
    return codec::encode(plain, key, GetTime(), RandStr(13));
}

std::string TvDecode(std::string_view scrambled, std::string_view key) {
    std::string text(scrambled);
    // Done before decoding, because a blank is outside the base64 alphabet and would end the
    // decoding at its group.
    std::replace(text.begin(), text.end(), ' ', '+');
    codec::DecodeResult res = codec::decode(text, key);
    if (!res.outerBase64Ok) logLine("TvDecode: illegal base64 data in input");
    return res.plain;
}

std::string RandStr(std::size_t length) { return codec::randomText(length, codec::kAlnumAlphabet); }

std::int64_t MtRand(std::int64_t lo, std::int64_t hi) { return codec::randomInt(lo, hi); }

std::string GetTime() { return codec::timeField(); }

std::string MD5(std::string_view text) { return codec::md5Hex(text); }

}  // namespace halden::util
