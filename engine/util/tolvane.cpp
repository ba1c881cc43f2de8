/*
 * Turns plain text into the scrambled format and back, with the MD5, base64, XOR and random
 * helpers this takes. encode() hashes time field, filler and key, XORs the base64 of the plain
 * text with that hash and appends the masked time field and filler. decode() works from the end
 * towards the front, since each recovered field unlocks the one before it. Both directions rely on
 * the last two fields being 13 bytes each.
 */
#include "util/tolvane.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <random>
#include <stdexcept>

namespace halden::codec {

// The result is as long as y, and applying the same x again gives y back, which is how decode()
// undoes encode(). An empty x leaves y unchanged and keeps the modulo below from dividing by zero.
std::string cycleXor(std::string_view x, std::string_view y) {
    std::string out(y.size(), '\0');
    if (x.empty()) {
        out.assign(y);
        return out;
    }
    for (std::size_t i = 0; i < y.size(); ++i) {
        out[i] = static_cast<char>(static_cast<unsigned char>(y[i]) ^
                                   static_cast<unsigned char>(x[i % x.size()]));
    }
    return out;
}

std::string md5Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_md5(), nullptr) != 1) {
        throw std::runtime_error("md5 failed");
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 0x0f]);
    }
    return out;
}

namespace {
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Everything outside the alphabet maps to -1, "=" included, so misplaced padding fails the same
// sign test as a foreign character.
constexpr std::array<int, 256> makeB64Table() {
    std::array<int, 256> t{};
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kB64[i])] = i;
    return t;
}
constexpr auto kB64Table = makeB64Table();
}  // namespace

std::string base64Encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                     (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(kB64[(v >> 18) & 63]);
        out.push_back(kB64[(v >> 12) & 63]);
        out.push_back(kB64[(v >> 6) & 63]);
        out.push_back(kB64[v & 63]);
    }
    std::size_t rest = bytes.size() - i;
    // One byte left over fills two characters, the spare low bits being zero: "M" gives "TQ==".
    // Two bytes fill three: "Ma" gives "TWE=".
    if (rest == 1) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out.push_back(kB64[(v >> 18) & 63]);
        out.push_back(kB64[(v >> 12) & 63]);
        out += "==";
    } else if (rest == 2) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                     (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out.push_back(kB64[(v >> 18) & 63]);
        out.push_back(kB64[(v >> 12) & 63]);
        out.push_back(kB64[(v >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

Base64Result base64Decode(std::string_view text) {
    Base64Result res;
    res.bytes.reserve(text.size() / 4 * 3);
    std::size_t i = 0;
    for (; i + 4 <= text.size(); i += 4) {
        int a = kB64Table[static_cast<unsigned char>(text[i])];
        int b = kB64Table[static_cast<unsigned char>(text[i + 1])];
        if (a < 0 || b < 0) {
            res.ok = false;
            return res;
        }
        bool pad2 = text[i + 2] == '=' && text[i + 3] == '=';
        bool pad1 = !pad2 && text[i + 3] == '=';
        int c = pad2 ? 0 : kB64Table[static_cast<unsigned char>(text[i + 2])];
        int d = (pad1 || pad2) ? 0 : kB64Table[static_cast<unsigned char>(text[i + 3])];
        if (c < 0 || d < 0) {
            res.ok = false;
            return res;
        }
        // Four 6-bit values make 24 bits: "TQ==" is 19 and 16, so v is 0x4D0000 and only the top
        // byte, "M", is kept.
        unsigned v = (a << 18) | (b << 12) | (c << 6) | d;
        res.bytes.push_back(static_cast<char>((v >> 16) & 0xff));
        if (!pad2) res.bytes.push_back(static_cast<char>((v >> 8) & 0xff));
        if (!pad1 && !pad2) res.bytes.push_back(static_cast<char>(v & 0xff));
        if ((pad1 || pad2) && i + 4 != text.size()) {
            // Padding is only allowed in the last group.
            res.ok = false;
            return res;
        }
    }
    if (i != text.size()) res.ok = false;
    return res;
}

// Three plain bytes make 4 of base64 and, with the two 13-byte fields, 30 inner bytes, which come
// out as 40 characters. A t or r of another length would shift the offsets at which decode() cuts.
std::string encode(std::string_view plain, std::string_view key, std::string_view t,
                   std::string_view r) {
    const std::string b = base64Encode(plain);
    std::string tr;
    tr.reserve(t.size() + r.size() + key.size());
    tr.append(t).append(r).append(key);
    const std::string h = md5Hex(tr);
    std::string inner = cycleXor(h, b);
    inner += cycleXor(r, t);
    inner += cycleXor(key, r);
    return base64Encode(inner);
}

DecodeResult decode(std::string_view scrambled, std::string_view key) {
    DecodeResult res;
    Base64Result outer = base64Decode(scrambled);
    res.outerBase64Ok = outer.ok;
    const std::string& d = outer.bytes;
    if (d.size() < 26) return res;
    const std::size_t l = d.size();
    // The order is forced: the key opens r, r opens t, and all three are needed for the hash that
    // opens the rest. With 30 bytes, r starts at 17, t at 4, and the body is the first 4.
    const std::string r = cycleXor(key, std::string_view(d).substr(l - 13, 13));
    const std::string t = cycleXor(r, std::string_view(d).substr(l - 26, 13));
    std::string trk;
    trk.append(t).append(r).append(key);
    const std::string h = md5Hex(trk);
    const std::string b = cycleXor(h, std::string_view(d).substr(0, l - 26));
    res.plain = base64Decode(b).bytes;
    return res;
}

std::string timeField() {
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return std::to_string(ms + 36'000'000LL);
}

std::string randomText(std::size_t length, std::string_view alphabet) {
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        auto idx = randomInt(0, static_cast<std::int64_t>(alphabet.size()) - 1);
        out.push_back(alphabet[static_cast<std::size_t>(idx)]);
    }
    return out;
}

std::int64_t randomInt(std::int64_t lo, std::int64_t hi) {
    if (hi <= lo) return lo;
    const std::uint64_t span = static_cast<std::uint64_t>(hi - lo) + 1;
    // Rejection sampling over a strong random source keeps the draw uniform.
    const std::uint64_t limit = span == 0 ? 0 : (UINT64_MAX / span) * span;
    // For [1, 6] span is 6 and the four highest 64-bit values are redrawn; taking them modulo 6
    // would favour the results 1 to 4.
    for (;;) {
        std::uint64_t v = 0;
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v) != 1) {
            // When OpenSSL cannot deliver random bytes, two draws from std::random_device fill v
            // instead.
            std::random_device rd;
            v = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
        }
        if (span == 0) return lo + static_cast<std::int64_t>(v);
        if (v < limit) return lo + static_cast<std::int64_t>(v % span);
    }
}

}  // namespace halden::codec
