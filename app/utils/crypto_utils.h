// The App's names for the scrambled text format; one implementation,
// shared with the engine (util/tolvane).
#pragma once

#include <QString>

namespace halden::app {

class CryptoUtils {
public:
    // Scrambles with the configured fixed time field and a fresh random
    // filler, so each call gives a different text.
    static QString tolvaneEncrypto(const QString& plain);
    // The plain text, or the empty text when `scrambled` is not a valid
    // scrambled text. Plain texts are read as UTF-8.
    static QString tolvaneDecrypto(const QString& scrambled);
    // MD5 of the UTF-8 bytes, lower-case hexadecimal.
    static QString md5String(const QString& text);
    // base64 (with padding) of the UTF-8 bytes.
    static QString stringTobase64(const QString& text);
    // base64 decoding, one character per byte; the empty text when the
    // input is not valid base64.
    static QString base64ToString(const QString& base64);

    // `x` cycled over `y` (both as UTF-8 bytes), one character per byte.
    static QString _doEor(const QString& x, const QString& y);
    // 13 characters, each drawn uniformly from a-z and 0-9.
    static QString _getRandomStr();
};

}  // namespace halden::app
