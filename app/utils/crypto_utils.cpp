/*
 * Converts between QString and the byte strings of the shared codec, which does the actual work.
 * Text goes in as UTF-8; results come back as UTF-8 or, where they may be arbitrary bytes, through
 * latin1().
 */
#include "utils/crypto_utils.h"

#include "util/config.h"
#include "util/tolvane.h"

#include <string>

namespace halden::app {

namespace {

std::string bytes(const QString& text) { return text.toStdString(); }

// Maps each byte to the character of the same value, so bytes that are not valid UTF-8 are kept.
// As a result "é", two bytes in UTF-8, comes back from stringTobase64 and base64ToString as two
// characters.
QString latin1(const std::string& bytes) {
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace

QString CryptoUtils::tolvaneEncrypto(const QString& plain) {
    const auto& config = halden::config();
    return QString::fromStdString(
        codec::encode(bytes(plain), config.codecKey, config.fixedT, bytes(_getRandomStr())));
}

QString CryptoUtils::tolvaneDecrypto(const QString& scrambled) {
    const auto result = codec::decode(bytes(scrambled), halden::config().codecKey);
    if (!result.outerBase64Ok) return {};
    return QString::fromStdString(result.plain);
}

QString CryptoUtils::md5String(const QString& text) {
    return QString::fromStdString(codec::md5Hex(bytes(text)));
}

QString CryptoUtils::stringTobase64(const QString& text) {
    return QString::fromStdString(codec::base64Encode(bytes(text)));
}

QString CryptoUtils::base64ToString(const QString& base64) {
    const auto result = codec::base64Decode(bytes(base64));
    if (!result.ok) return {};
    return latin1(result.bytes);
}

QString CryptoUtils::_doEor(const QString& x, const QString& y) {
    return latin1(codec::cycleXor(bytes(x), bytes(y)));
}

QString CryptoUtils::_getRandomStr() {
    return QString::fromStdString(codec::randomText(13, codec::kLowerAlnumAlphabet));
}

}  // namespace halden::app
