#include "Proxy/ApiKey.h"

#include "lib/lib.h"
#include "util/log.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdlib>

namespace halden::proxy {

namespace {

std::string sha256(std::string_view text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int len = 0;
    if (EVP_Digest(text.data(), text.size(), md.data(), &len, EVP_sha256(), nullptr) != 1) return {};
    return std::string(reinterpret_cast<const char*>(md.data()), len);
}

}  // namespace

std::string MakeApiKey() {
    std::array<unsigned char, 32> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string key;
    key.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        key.push_back(kHex[b >> 4]);
        key.push_back(kHex[b & 15]);
    }
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return key;
}

ApiKey& ApiKey::instance() {
    static ApiKey* key = new ApiKey();  // never destroyed: detached tasks may still ask
    return *key;
}

void ApiKey::set(std::string key) {
    std::string digest = sha256(key);
    OPENSSL_cleanse(key.data(), key.size());
    std::lock_guard lock(mutex_);
    digest_ = std::move(digest);
    given_ = true;
}

std::string_view ApiKey::take() {
    {
        std::lock_guard lock(mutex_);
        if (given_) return "given";
    }
    if (const char* env = std::getenv("HALDEN_API_KEY"); env != nullptr && *env != '\0') {
        std::string digest = sha256(env);
        std::lock_guard lock(mutex_);
        digest_ = std::move(digest);
        return "environment";
    }
    {
        // A later start without a key of its own keeps the one in force.
        std::lock_guard lock(mutex_);
        if (!digest_.empty()) return "kept";
    }
    std::string key = MakeApiKey();
    std::string digest = sha256(key);
    OPENSSL_cleanse(key.data(), key.size());
    std::lock_guard lock(mutex_);
    digest_ = std::move(digest);
    return "random";
}

bool ApiKey::matches(std::string_view candidate) const {
    // Digests of equal length, compared without an early end: the time
    // taken tells nothing about the key.
    const std::string got = sha256(candidate);
    std::lock_guard lock(mutex_);
    if (digest_.empty() || got.size() != digest_.size()) return false;
    return CRYPTO_memcmp(got.data(), digest_.data(), got.size()) == 0;
}

bool ApiKey::admits(const net::Context& ctx) const {
    const auto header = ctx.request.find(kApiKeyHeader);
    if (header != ctx.request.end()) return matches(header->value());
    // What a metrics scraper sends from a credentials file, keeping the key
    // out of its configuration and its pages (scrape URLs show parameters).
    const auto authorization = ctx.request.find(net::http::field::authorization);
    constexpr std::string_view kBearer = "Bearer ";
    if (authorization != ctx.request.end() && authorization->value().starts_with(kBearer)) {
        return matches(authorization->value().substr(kBearer.size()));
    }
    if (auto q = ctx.query.get(kApiKeyParam)) return matches(*q);
    if (auto f = ctx.form.get(kApiKeyParam)) return matches(*f);
    return false;
}

bool ApiKey::shouldLogRefusal(const boost::asio::ip::address& peer) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    // Bounded: entries older than a minute are dropped once the table grows.
    if (lastLogged_.size() > 1024) {
        std::erase_if(lastLogged_, [&](const auto& e) { return now - e.second >= std::chrono::minutes(1); });
        if (lastLogged_.size() > 1024) lastLogged_.clear();
    }
    auto [it, inserted] = lastLogged_.try_emplace(peer, now);
    if (inserted) return true;
    if (now - it->second < std::chrono::minutes(1)) return false;
    it->second = now;
    return true;
}

net::Response KeyRefusal() {
    return net::makeResponse(net::http::status::unauthorized, "text/html; charset=utf-8",
                             lib::JsonReturn(-1, kKeyRequired, nlohmann::ordered_json::object()));
}

}  // namespace halden::proxy
