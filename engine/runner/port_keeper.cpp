#include "runner/port_keeper.h"

#include "halden/x5go.h"
#include "util/log.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <set>
#include <thread>

namespace halden::runner {

namespace {

using Json = nlohmann::json;

constexpr std::size_t kMaxReply = 16u << 20;

std::chrono::milliseconds fromEnv(const char* name, std::chrono::milliseconds fallback) {
    const char* v = std::getenv(name);
    const long ms = v != nullptr ? std::atol(v) : 0;
    return ms > 0 ? std::chrono::milliseconds(ms) : fallback;
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
    auto* body = static_cast<std::string*>(out);
    if (body->size() + size * count > kMaxReply) return 0;
    body->append(data, size * count);
    return size * count;
}

std::string pct(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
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

std::string extractionQuery(const PortRun& run) {
    std::string q = "/v1/ips?t=json&port=" + std::to_string(run.first) + "&num=" + std::to_string(run.count);
    const std::pair<const char*, const std::string*> filters[] = {{"country", &run.wish.country},
                                                                  {"state", &run.wish.state},
                                                                  {"city", &run.wish.city},
                                                                  {"isp", &run.wish.isp},
                                                                  {"zip", &run.wish.zip}};
    for (const auto& [name, value] : filters) {
        if (!value->empty()) q += std::string("&") + name + "=" + pct(*value);
    }
    return q;
}

std::string lineOf(const PortRun& run) {
    return "ports file line " + std::to_string(run.line) + ": port" + (run.count > 1 ? "s " : " ") +
           PortsText(run.first, run.count);
}

// Waits up to `limit` for SIGHUP; true when it came.
bool hangupWithin(std::chrono::milliseconds limit) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGHUP);
    timespec wait{};
    wait.tv_sec = static_cast<time_t>(limit.count() / 1000);
    wait.tv_nsec = static_cast<long>(limit.count() % 1000) * 1000000L;
    return sigtimedwait(&set, nullptr, &wait) == SIGHUP;
}

}  // namespace

KeeperOptions KeeperOptions::fromEnvironment(std::string path, std::string key) {
    KeeperOptions o;
    o.path = std::move(path);
    o.key = std::move(key);
    o.check = fromEnv("HALDEN_PORTS_CHECK_MS", o.check);
    o.rebind = fromEnv("HALDEN_PORTS_REBIND_MS", o.rebind);
    return o;
}

std::optional<std::string> PortKeeper::get(const std::string& pathAndQuery, std::string& error, long timeoutSeconds) {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        error = "no HTTP client";
        return std::nullopt;
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(apiPort_) + pathAndQuery;
    const std::string keyHeader = "X-Halden-Key: " + options_.key;
    curl_slist* headers = curl_slist_append(nullptr, keyHeader.c_str());
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");  // never through a proxy of the environment
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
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

void PortKeeper::extract(const std::vector<int>& ports, bool freeUnbound) {
    std::map<int, DeclaredPort> declared;
    for (int p : ports) declared[p] = ports_.at(p).declared;
    std::vector<int> unbound;
    for (const PortRun& run : PortRuns(ports, declared)) {
        const auto now = Clock::now();
        for (int p = run.first; p < run.first + run.count; ++p) ports_[p].tried = now;
        std::string error;
        // A few seconds for each port: each is bound and probed in turn.
        const auto reply = get(extractionQuery(run), error, 30 + 2L * run.count);
        const Json json = reply ? Json::parse(*reply, nullptr, false) : Json();
        std::set<int> got;
        if (json.is_object() && json.value("code", 0) == 1 && json.contains("data") && json["data"].is_array()) {
            for (const auto& item : json["data"]) {
                if (item.is_object() && item.contains("port") && item["port"].is_number_integer()) {
                    got.insert(item["port"].get<int>());
                }
            }
        } else if (error.empty()) {
            error = json.is_object() ? json.value("msg", std::string("no exit")) : std::string("no answer");
        }
        for (int p : got) {
            if (ports_.count(p)) ports_[p].bound = now;
        }
        if (static_cast<int>(got.size()) == run.count) {
            logLine(lineOf(run) + ": bound");
            continue;
        }
        logLine(lineOf(run) + ": " + std::to_string(got.size()) + " of " + std::to_string(run.count) + " bound" +
                (error.empty() ? std::string() : " (" + error + ")") + "; the others are tried again later");
        for (int p = run.first; p < run.first + run.count; ++p) {
            if (!got.count(p)) unbound.push_back(p);
        }
    }
    // A port whose line changed must not go on with an exit it no longer wants.
    if (freeUnbound && !unbound.empty()) free(unbound, declared, "no exit of the kind now wanted");
}

void PortKeeper::free(const std::vector<int>& ports, const std::map<int, DeclaredPort>& declared,
                      const std::string& why) {
    for (const PortRun& run : PortRuns(ports, declared)) {
        std::string error;
        const std::string query = "/v1/ips?t=free&port=" + std::to_string(run.first) + "&num=" + std::to_string(run.count);
        const auto reply = get(query, error, 30);
        logLine(lineOf(run) + ": " + why + (reply ? ", freed" : ", could not be freed (" + error + ")"));
    }
}

void PortKeeper::apply(bool reload) {
    std::string error;
    const std::optional<PortsFile> file = ReadPortsFile(options_.path, error);
    if (!file) {
        logLine("ports file: cannot read " + error +
                (reload ? "; the ports declared stay as they are" : "; no port is declared"));
        return;
    }
    for (const std::string& e : file->errors) logLine(e);
    std::map<int, DeclaredPort> before;
    for (const auto& [port, kept] : ports_) before[port] = kept.declared;
    const PortsChange change = ComparePorts(before, file->ports);
    logLine(std::string(reload ? "ports file reloaded: " : "ports file: ") + std::to_string(file->ports.size()) +
            " ports on " + std::to_string(file->lines) + " lines (" + std::to_string(file->errors.size()) +
            " refused); " + std::to_string(change.unchanged.size()) + " unchanged, " +
            std::to_string(change.rebind.size()) + " to bind, " + std::to_string(change.removed.size()) +
            " to free");
    if (!change.removed.empty()) {
        for (int p : change.removed) ports_.erase(p);
        free(change.removed, before, "no longer declared (the line of the earlier file)");
    }
    for (const auto& [port, declared] : file->ports) ports_[port].declared = declared;
    if (!change.rebind.empty()) extract(change.rebind, reload);
}

void PortKeeper::check() {
    std::string error;
    const auto reply = get("/api/port_stats", error, 30);
    const Json json = reply ? Json::parse(*reply, nullptr, false) : Json();
    if (!json.is_object() || !json.contains("data") || !json["data"].contains("ports")) {
        logLine("ports file: cannot read the ports' figures (" + (error.empty() ? "no answer" : error) + ")");
        return;
    }
    std::map<int, std::pair<bool, std::string>> figures;  // port -> bound, health
    for (const auto& p : json["data"]["ports"]) {
        if (!p.is_object() || !p.contains("port") || !p["port"].is_number_integer()) continue;
        figures[p["port"].get<int>()] = {p.value("bound", false), p.value("health", std::string())};
    }
    const auto now = Clock::now();
    std::map<std::string, std::vector<int>> due;  // why -> ports
    std::map<int, DeclaredPort> declared;
    for (const auto& [port, kept] : ports_) {
        if (kept.tried && now - *kept.tried < options_.rebind) continue;
        const auto f = figures.find(port);
        std::string why;
        if (f == figures.end() || !f->second.first) {
            why = kept.bound ? "no longer bound" : "not bound yet";
        } else if (f->second.second == "unhealthy") {
            why = "unhealthy";
        } else if (kept.bound && now - *kept.bound >= std::chrono::hours(kept.declared.wish.hours)) {
            why = "held the exit " + std::to_string(kept.declared.wish.hours) + " hours";
        } else {
            continue;
        }
        due[why].push_back(port);
        declared[port] = kept.declared;
    }
    std::vector<int> all;
    for (const auto& [why, ports] : due) {
        for (const PortRun& run : PortRuns(ports, declared)) logLine(lineOf(run) + ": " + why + "; extracting anew");
        all.insert(all.end(), ports.begin(), ports.end());
    }
    std::sort(all.begin(), all.end());
    if (!all.empty()) extract(all, false);
}

void PortKeeper::run() {
    if (options_.path.empty()) {
        for (;;) {
            if (hangupWithin(std::chrono::hours(1))) logLine("SIGHUP: no ports file (--ports-file) to apply");
        }
    }
    // The control API listens once the engine has started.
    while ((apiPort_ = static_cast<long>(X5ApiPort())) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    apply(false);
    for (;;) {
        if (hangupWithin(options_.check)) apply(true);
        check();
    }
}

}  // namespace halden::runner
