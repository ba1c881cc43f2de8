// The engine's names for the codec and its helpers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace halden::util {

// Time-stamped encoder: T = GetTime(), R = RandStr(13).
std::string TvEncode(std::string_view plain, std::string_view key);
// Decoder: blanks are taken for "+" (form decoding turns "+" into blanks);
// an invalid outer base64 is reported on standard output and the bytes
// decoded before the error are used. Empty result = invalid text.
std::string TvDecode(std::string_view scrambled, std::string_view key);
// Random text from digits, lower-case and capital letters.
std::string RandStr(std::size_t length);
// Random integer in [lo, hi].
std::int64_t MtRand(std::int64_t lo, std::int64_t hi);
// Milliseconds since the epoch plus ten hours, decimal.
std::string GetTime();
// Lower-case hexadecimal MD5.
std::string MD5(std::string_view text);

}  // namespace halden::util
