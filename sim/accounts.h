// Accounts of the stand-in: salted password hashes (never the clear
// password), balances, sessions, static packages, and their JSON form for
// the state file.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace halden::sim {

using Json = nlohmann::ordered_json;

struct PasswordHash {
    std::string salt;  // hex
    std::string hash;  // hex PBKDF2-HMAC-SHA256
    int iterations = 0;

    static PasswordHash Make(const std::string& password);
    bool Verify(const std::string& password) const;
};

struct StaticPackage {
    std::int64_t id = 0;
    std::string name;
    std::string region;  // "us" or "all"
    std::int64_t balance = 0;
    std::int64_t expireDay = 0;
    bool selected = false;
};

struct TodayEntry {
    std::string sn, server, ip;  // plain values
    std::int64_t bindTime = 0;
    std::string bindPort;
    std::string area;
};

struct StaticUse {
    std::int64_t id = 0;
    std::string ip;
    std::int64_t createTime = 0;
    std::int64_t expireTime = 0;
};

struct Account {
    std::string email;
    std::string username;  // letters, digits, "_" and "." only: it heads the upstream user names
    PasswordHash password;
    std::int64_t ipNum = 0;
    std::int64_t level = 0;
    double totalMoney = 0;
    // Digests of the account's live sign-ins, oldest first (the ids
    // themselves are bearer secrets and are never stored). A new sign-in
    // leaves the earlier ones valid, as on the real service, so an engine
    // started with the session of the previous sign-in keeps relaying; only
    // the last kMaxSessions are kept. Empty when signed out everywhere.
    static constexpr std::size_t kMaxSessions = 4;
    std::vector<std::string> sessionHashes;

    bool HasSession(const std::string& sessionId) const;
    void AddSession(const std::string& sessionId);
    void DropSession(const std::string& sessionId);
    std::vector<TodayEntry> today;          // newest first
    std::vector<std::string> favourites;    // exit IPs, newest first
    std::vector<StaticPackage> packages;
    std::vector<StaticUse> staticUsed;      // oldest first
};

Json ToJson(const Account& a);
// Throws std::runtime_error naming the bad field.
Account AccountFromJson(const Json& j);

// Account name derived from an e-mail address: its local part reduced to
// letters, digits, "_" and "."; "user" when nothing is left.
std::string UserNameFromEmail(const std::string& email);
bool ValidUserName(const std::string& name);

std::string RandomHex(std::size_t bytes);
// Lower-case hexadecimal SHA-256.
std::string Sha256Hex(const std::string& text);

}  // namespace halden::sim
