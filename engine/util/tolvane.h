// The scrambled text format shared by the engine, the desktop app and the
// services. One implementation; the engine's and the app's entry points are
// thin names over these functions.
//
// Scrambled text = base64( X1 | X2 | X3 ) where, with B = base64(plain) and
// H = md5hex(T + R + K):
//   X1 = H cycled over B, X2 = R cycled over T, X3 = K cycled over R.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace halden::codec {

// "X cycled over Y": byte i of the result is y[i] ^ x[i % x.size()].
std::string cycleXor(std::string_view x, std::string_view y);

// Lower-case hexadecimal MD5 of the bytes.
std::string md5Hex(std::string_view bytes);

// Standard alphabet with "=" padding.
std::string base64Encode(std::string_view bytes);

struct Base64Result {
    std::string bytes;  // bytes decoded before any error
    bool ok = true;     // false when the input was not valid padded base64
};
// Decodes whole 4-character groups; stops at the first invalid group and
// returns what was decoded before it.
Base64Result base64Decode(std::string_view text);

// Builds the scrambled text of `plain` with the given key, 13-digit time
// field and 13-character filler.
std::string encode(std::string_view plain, std::string_view key, std::string_view t,
                   std::string_view r);

struct DecodeResult {
    std::string plain;       // empty when the text is too short or invalid
    bool outerBase64Ok = true;
};
// Recovers the plain text. T and R are taken from the text itself, so any
// encoder's output decodes. A text whose inner part is shorter than 26 bytes
// gives the empty text.
DecodeResult decode(std::string_view scrambled, std::string_view key);

// The time field: now in milliseconds since the epoch plus ten hours, decimal.
std::string timeField();
// Random text of `length` characters from `alphabet`, cryptographically
// strong source.
std::string randomText(std::size_t length, std::string_view alphabet);
// Uniform random integer in [lo, hi].
std::int64_t randomInt(std::int64_t lo, std::int64_t hi);

inline constexpr std::string_view kAlnumAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
inline constexpr std::string_view kLowerAlnumAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";

}  // namespace halden::codec
