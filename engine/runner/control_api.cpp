/*
 * Fetches replies of the engine's control API over loopback and turns a port list into plain
 * structs. waitUntilListening has to run first, because get builds its URL from the port found
 * there. A failed transfer or a status other than 200 comes back as nullopt with a reason, and
 * ParsePortStats likewise gives nullopt for a body of the wrong shape.
 */
#include "runner/control_api.h"

#include "halden/x5go.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <chrono>
#include <thread>

namespace halden::runner {

namespace {

constexpr std::size_t kMaxReply = 16u << 20;

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
    auto* body = static_cast<std::string*>(out);
    // Returning fewer bytes than were handed in makes libcurl abort the transfer with a write
    // error, so a reply above 16777216 bytes ends as nullopt in get.
    if (body->size() + size * count > kMaxReply) return 0;
    body->append(data, size * count);
    return size * count;
}

// A field that is missing, null or of another type reads as empty, so one odd field does not throw
// away the whole list.
std::string text(const nlohmann::json& o, const char* name) {
    const auto it = o.find(name);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool flag(const nlohmann::json& o, const char* name) {
    const auto it = o.find(name);
    return it != o.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

std::optional<std::vector<PortView>> ParsePortStats(const std::string& body) {
    // With exceptions off, invalid JSON yields a discarded value, which fails the is_object test
    // below.
    const nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
    if (!json.is_object() || !json.contains("data") || !json["data"].is_object() || !json["data"].contains("ports") ||
        !json["data"]["ports"].is_array()) {
        return std::nullopt;
    }
    std::vector<PortView> out;
    for (const auto& p : json["data"]["ports"]) {
        if (!p.is_object() || !p.contains("port") || !p["port"].is_number_integer()) continue;
        PortView v;
        v.port = p["port"].get<int>();
        v.bound = flag(p, "bound");
        v.health = text(p, "health");
        v.exit = text(p, "exit");
        v.isStatic = flag(p, "static");
        v.lastFailure = text(p, "last_failure");
        // Left unset unless it is an object; the healer takes an unset extraction as a port it
        // must not replace.
        if (const auto e = p.find("extraction"); e != p.end() && e->is_object()) {
            v.extraction = PortView::Extraction{text(*e, "country"),  text(*e, "state"),       text(*e, "city"),
                                                text(*e, "isp"),      text(*e, "zip"),         text(*e, "exit_country"),
                                                text(*e, "exit_city")};
        }
        out.push_back(std::move(v));
    }
    return out;
}

std::string QueryValue(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Read as unsigned so that c >> 4 stays within 0 to 15 for bytes above 127. A space (0x20)
    // becomes %20.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

// Polls every 50 ms with no time limit, and keeps the port found for later calls of get.
void ControlApi::waitUntilListening() {
    // The control API listens once the engine has started.
    while ((port_ = static_cast<long>(X5ApiPort())) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

std::optional<std::string> ControlApi::get(const std::string& pathAndQuery, std::string& error,
                                           long timeoutSeconds) const {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        error = "no HTTP client";
        return std::nullopt;
    }
    // The path is inserted as it stands, so callers have to encode query values with QueryValue
    // beforehand.
    const std::string url = "http://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
    const std::string keyHeader = "X-Halden-Key: " + key_;
    curl_slist* headers = curl_slist_append(nullptr, keyHeader.c_str());
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");  // never through a proxy of the environment
    // Keeps libcurl from using signals for its timeouts, which would be unsound in a process with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // libcurl does not copy the header list, so it may be freed only after the transfer.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) {
        error = curl_easy_strerror(rc);
        return std::nullopt;
    }
    if (status != 200) {
        error = "control API answered " + std::to_string(status) + ": " + body.substr(0, 200);
        return std::nullopt;
    }
    return body;
}

}  // namespace halden::runner
