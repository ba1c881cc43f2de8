// The control API's key: every request names it (header "X-Halden-Key",
// "Authorization: Bearer <key>", or the parameter "key" in the query or the
// form). The key is handed over at
// start by the program that runs the engine; without one the engine makes a
// random key that it tells nobody, so its API serves no one rather than
// everyone.
#pragma once

#include "net/http_server.h"

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace halden::proxy {

inline constexpr std::string_view kApiKeyHeader = "X-Halden-Key";
inline constexpr std::string_view kApiKeyParam = "key";
inline constexpr std::string_view kKeyRequired = "Key required";

// 32 random bytes as 64 lower-case hex characters; empty when the system's
// random source fails.
std::string MakeApiKey();

class ApiKey {
public:
    static ApiKey& instance();

    // The key from now on, and at every later start (X5SetApiKey): the
    // program that runs the engine hands it over, and may replace it.
    void set(std::string key);
    // At start: the key set, else HALDEN_API_KEY, else the key of an
    // earlier start, else a random one. Returns where the key came from
    // ("given", "environment", "kept", "random").
    std::string_view take();

    // Whether the request names the key. Compared in constant time.
    bool admits(const net::Context& ctx) const;

    // At most one log line per peer and minute about refused requests.
    bool shouldLogRefusal(const boost::asio::ip::address& peer);

private:
    ApiKey() = default;
    bool matches(std::string_view candidate) const;

    mutable std::mutex mutex_;
    bool given_ = false;
    std::string digest_;  // SHA-256 of the key in force; empty: none yet
    std::map<boost::asio::ip::address, std::chrono::steady_clock::time_point> lastLogged_;
};

// The refusal of a request without the key: HTTP 401 with the plain envelope.
net::Response KeyRefusal();

}  // namespace halden::proxy
