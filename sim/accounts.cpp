/*
 * Holds accounts so that neither passwords nor session ids are kept in clear, and converts them to
 * and from JSON. A password passes through PasswordHash::Make() once; Verify() derives it again
 * with the stored salt and count and compares the results. Session ids are hashed the same way
 * when added, looked up and dropped, so they meet only as digests. ToJson() and AccountFromJson()
 * have to agree on field names and nesting, and loading stops with an exception at the first bad
 * field.
 */
#include "accounts.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace halden::sim {

namespace {

// Stored with each new hash, so a change here leaves existing hashes valid: they are verified with
// their own count.
constexpr int kIterations = 20000;

std::string ToHex(const unsigned char* p, std::size_t n) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        // High half first: the byte 0x3f becomes "3f".
        out.push_back(kHex[p[i] >> 4]);
        out.push_back(kHex[p[i] & 15]);
    }
    return out;
}

// The salt goes in as the text it is, not decoded from hex, so Make() and Verify() must pass the
// same spelling. The 32 byte result comes back as 64 characters.
std::string Derive(const std::string& password, const std::string& salt, int iterations) {
    unsigned char out[32];
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                          iterations, EVP_sha256(), sizeof out, out) != 1) {
        throw std::runtime_error("password hashing failed");
    }
    return ToHex(out, sizeof out);
}

template <typename T>
T Field(const Json& j, const char* key) {
    // contains() is false for a value that is not an object, so a string where an object belongs
    // is reported as a missing field.
    if (!j.contains(key)) throw std::runtime_error(std::string("missing field \"") + key + "\"");
    try {
        return j.at(key).get<T>();
    } catch (const std::exception&) {
        throw std::runtime_error(std::string("field \"") + key + "\" has the wrong type");
    }
}

}  // namespace

std::string RandomHex(std::size_t bytes) {
    std::string raw(bytes, '\0');
    // The text returned is twice as long as the count: 16 bytes give 32 characters.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) {
        throw std::runtime_error("no random source");
    }
    return ToHex(reinterpret_cast<const unsigned char*>(raw.data()), bytes);
}

std::string Sha256Hex(const std::string& text) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), out, &len, EVP_sha256(), nullptr);
    return ToHex(out, len);
}

bool Account::HasSession(const std::string& sessionId) const {
    // The empty text has a digest too, so an empty id is turned away before it could match one.
    if (sessionId.empty()) return false;
    const std::string digest = Sha256Hex(sessionId);
    return std::find(sessionHashes.begin(), sessionHashes.end(), digest) != sessionHashes.end();
}

void Account::AddSession(const std::string& sessionId) {
    sessionHashes.push_back(Sha256Hex(sessionId));
    if (sessionHashes.size() > kMaxSessions) {
        // Drops from the front, the oldest: a fifth sign-in removes one digest. A longer list from
        // a state file is cut as well, so 7 loaded plus 1 new loses the first 4.
        sessionHashes.erase(sessionHashes.begin(), sessionHashes.end() - static_cast<std::ptrdiff_t>(kMaxSessions));
    }
}

void Account::DropSession(const std::string& sessionId) {
    const std::string digest = Sha256Hex(sessionId);
    // Removes each equal digest; an unknown id changes nothing.
    std::erase(sessionHashes, digest);
}

PasswordHash PasswordHash::Make(const std::string& password) {
    PasswordHash h;
    // A fresh salt per call gives the same password a different hash each time.
    h.salt = RandomHex(16);
    h.iterations = kIterations;
    h.hash = Derive(password, h.salt, h.iterations);
    return h;
}

bool PasswordHash::Verify(const std::string& password) const {
    // A default PasswordHash has a count of 0 and no hash, so it accepts no password at all.
    if (iterations <= 0 || hash.empty()) return false;
    const std::string d = Derive(password, salt, iterations);
    // The sizes are compared first because CRYPTO_memcmp reads d.size() bytes from both sides. Its
    // running time does not depend on where they differ.
    return d.size() == hash.size() && CRYPTO_memcmp(d.data(), hash.data(), d.size()) == 0;
}

bool ValidUserName(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    // The loop variable is unsigned because std::isalnum is undefined for negative values, which
    // bytes above 127 would be as signed char.
    for (unsigned char c : name) {
        if (!std::isalnum(c) && c != '_' && c != '.') return false;
    }
    return true;
}

std::string UserNameFromEmail(const std::string& email) {
    std::string out;
    // Without an "@" find() gives npos and the whole text is used. The local part "Jo.Doe+x"
    // becomes "jo.doex". The limit of 32 counts kept characters and stays within the 64 that
    // ValidUserName() allows.
    for (unsigned char c : email.substr(0, email.find('@'))) {
        if (std::isalnum(c) || c == '_' || c == '.') out.push_back(static_cast<char>(std::tolower(c)));
        if (out.size() >= 32) break;
    }
    return out.empty() ? "user" : out;
}

Json ToJson(const Account& a) {
    // Json is an ordered type, so the fields are written in the order they are set here.
    Json j;
    j["email"] = a.email;
    j["username"] = a.username;
    j["password"] = {{"salt", a.password.salt}, {"hash", a.password.hash}, {"iterations", a.password.iterations}};
    j["ip_num"] = a.ipNum;
    j["level"] = a.level;
    j["total_money"] = a.totalMoney;
    j["session_hashes"] = a.sessionHashes;
    j["today"] = Json::array();
    for (const auto& t : a.today) {
        j["today"].push_back({{"sn", t.sn}, {"server", t.server}, {"ip", t.ip}, {"bind_time", t.bindTime},
                              {"bind_port", t.bindPort}, {"area", t.area}});
    }
    j["favourites"] = a.favourites;
    j["packages"] = Json::array();
    for (const auto& p : a.packages) {
        j["packages"].push_back({{"id", p.id}, {"name", p.name}, {"region", p.region}, {"balance", p.balance},
                                 {"expire_day", p.expireDay}, {"selected", p.selected}});
    }
    j["static_used"] = Json::array();
    for (const auto& u : a.staticUsed) {
        j["static_used"].push_back(
            {{"id", u.id}, {"ip", u.ip}, {"create_time", u.createTime}, {"expire_time", u.expireTime}});
    }
    return j;
}

Account AccountFromJson(const Json& j) {
    if (!j.is_object()) throw std::runtime_error("an account is not an object");
    Account a;
    a.email = Field<std::string>(j, "email");
    a.username = Field<std::string>(j, "username");
    // The name is checked again on loading, since the text may not come from ToJson().
    if (!ValidUserName(a.username)) throw std::runtime_error("invalid user name \"" + a.username + "\"");
    const Json pw = Field<Json>(j, "password");
    a.password.salt = Field<std::string>(pw, "salt");
    a.password.hash = Field<std::string>(pw, "hash");
    a.password.iterations = Field<int>(pw, "iterations");
    a.ipNum = Field<std::int64_t>(j, "ip_num");
    a.level = Field<std::int64_t>(j, "level");
    a.totalMoney = Field<double>(j, "total_money");
    // State files written before several sessions were kept hold one digest.
    if (j.contains("session_hashes")) {
        a.sessionHashes = Field<std::vector<std::string>>(j, "session_hashes");
    } else if (auto one = Field<std::string>(j, "session_hash"); !one.empty()) {
        a.sessionHashes.push_back(one);
    }
    for (const auto& t : Field<Json>(j, "today")) {
        // The values are matched to TodayEntry by position. Swapping two strings there would still
        // compile and load them into the wrong members; the same holds for the two loops below.
        a.today.push_back({Field<std::string>(t, "sn"), Field<std::string>(t, "server"), Field<std::string>(t, "ip"),
                           Field<std::int64_t>(t, "bind_time"), Field<std::string>(t, "bind_port"),
                           Field<std::string>(t, "area")});
    }
    a.favourites = Field<std::vector<std::string>>(j, "favourites");
    for (const auto& p : Field<Json>(j, "packages")) {
        a.packages.push_back({Field<std::int64_t>(p, "id"), Field<std::string>(p, "name"),
                              Field<std::string>(p, "region"), Field<std::int64_t>(p, "balance"),
                              Field<std::int64_t>(p, "expire_day"), Field<bool>(p, "selected")});
    }
    for (const auto& u : Field<Json>(j, "static_used")) {
        a.staticUsed.push_back({Field<std::int64_t>(u, "id"), Field<std::string>(u, "ip"),
                                Field<std::int64_t>(u, "create_time"), Field<std::int64_t>(u, "expire_time")});
    }
    return a;
}

}  // namespace halden::sim
