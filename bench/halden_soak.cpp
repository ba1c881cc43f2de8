// Soak bench (bench/run.sh --soak, through bench/soak.sh): an engine with a
// range of bound ports in front of haldensim's upstream, under steady use for
// a bounded number of minutes.
//
// - Relays: a steady rate of downloads from a target of our own through the
//   bound ports, SOCKS5, CONNECT and plain HTTP in turn, sizes from 1 KiB to
//   64 MiB (large ones rare); every body byte is checked against the pattern
//   the target sent.
// - Churn: bindings rebound, freed and bound again through the control API,
//   and "/v1/ips" extraction (with a relay through each extracted port) and
//   its free.
// - Faults in turns through haldensim's admin interface: slow services, an
//   upstream that refuses, one that drops connections, one that stalls, and
//   exits that die one after another.
// - Healed ports: five more ports bound by extraction, a small relay through
//   each every second. The runner (started with --heal) replaces an exit
//   that dies; every relay through the port from the replacement window
//   after the death on must come through, and every dead exit must be
//   replaced within that window.
// - Every minute one line of the engine's figures; at the end a verdict:
//   "held", "failed (why)", or "too short" (the relays held, but the run is
//   too short to judge memory and descriptors: exit status 3).
#include "bench_net.h"
#include "util/config.h"
#include "util/util.h"

#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace bench;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

// ---------------------------------------------------------------- pattern

// Body byte i of download `seed`: any stretch can be produced on its own, so
// the target and the client agree without keeping the bytes.
std::uint64_t mix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

void fillPattern(std::uint64_t seed, std::uint64_t offset, char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t at = offset + i;
        p[i] = static_cast<char>(mix(seed ^ (at >> 3)) >> (8 * (at & 7)));
    }
}

// ---------------------------------------------------------------- target

// Answers "GET /data/SIZE/SEED" (origin form or absolute) with SIZE pattern
// bytes; one thread per connection.
class Target {
public:
    Target() : port_(serveLoopback(serve)) {}
    int port() const { return port_; }

private:
    static void serve(int c) {
        timeval tv{30, 0};
        ::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        const std::string head = recvHead(c);
        const auto at = head.find("/data/");
        unsigned long long size = 0, seed = 0;
        if (at != std::string::npos && std::sscanf(head.c_str() + at, "/data/%llu/%llu", &size, &seed) == 2) {
            sendAll(c, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\nConnection: close\r\n\r\n");
            std::vector<char> chunk(256 * 1024);
            for (std::uint64_t off = 0; off < size;) {
                const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - off));
                fillPattern(seed, off, chunk.data(), k);
                if (!sendAll(c, std::string_view(chunk.data(), k))) break;
                off += k;
            }
        } else {
            sendAll(c, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        }
        ::shutdown(c, SHUT_WR);
        char b[256];
        while (::recv(c, b, sizeof b, 0) > 0) {
        }
        ::close(c);
    }
    int port_ = 0;
};

// ---------------------------------------------------------------- one relay

enum class Proto { Socks5, Connect, Http };
const char* protoName(Proto p) { return p == Proto::Socks5 ? "SOCKS5" : p == Proto::Connect ? "CONNECT" : "HTTP"; }

// What went wrong with a relay: "" (nothing), "open" (the proxy did not
// give a relay, or no reply head came), "short" (the body ended early) or
// "corrupt" (a body byte differed from what the target sent).
struct RelayResult {
    std::string failure;
    std::uint64_t bytes = 0;
    std::string why;  // for "open": how far the relay came
};

// `binding` (if any) is held shared until the reply head has come: its
// binding does not change while the relay opens.
RelayResult relay(int proxyPort, int targetPort, Proto proto, std::uint64_t size, std::uint64_t seed,
                  std::shared_mutex* binding = nullptr) {
    RelayResult r{"open", 0, {}};
    std::shared_lock<std::shared_mutex> hold;
    if (binding != nullptr) hold = std::shared_lock(*binding);
    const int fd = connectLoopback(proxyPort);
    if (fd < 0) {
        r.why = "nothing listens";
        return r;
    }
    const std::string hostPort = "127.0.0.1:" + std::to_string(targetPort);
    const std::string path = "/data/" + std::to_string(size) + "/" + std::to_string(seed);
    char buf[16];
    bool opened = true;
    if (proto == Proto::Socks5) {
        std::string req("\x05\x01\x00\x01\x7f\x00\x00\x01", 8);
        req += static_cast<char>(targetPort >> 8);
        req += static_cast<char>(targetPort & 0xff);
        opened = sendAll(fd, std::string("\x05\x01\x00", 3)) && recvExactly(fd, buf, 2) && sendAll(fd, req) &&
                 recvExactly(fd, buf, 10);
        if (!opened) r.why = "no SOCKS5 reply";
        else if (buf[1] != 0) r.why = "SOCKS5 reply " + std::to_string(static_cast<int>(buf[1]));
        opened = opened && buf[1] == 0;
    } else if (proto == Proto::Connect) {
        const std::string reply =
            sendAll(fd, "CONNECT " + hostPort + " HTTP/1.1\r\nHost: " + hostPort + "\r\n\r\n") ? recvHead(fd) : "";
        opened = reply.starts_with("HTTP/1.1 200");
        if (!opened) r.why = reply.empty() ? "no CONNECT reply" : reply.substr(0, reply.find('\r'));
    }
    const std::string target = proto == Proto::Http ? "http://" + hostPort + path : path;
    std::string head;
    if (opened && sendAll(fd, "GET " + target + " HTTP/1.1\r\nHost: " + hostPort + "\r\nConnection: close\r\n\r\n")) {
        head = recvHead(fd);
        if (!head.starts_with("HTTP/1.1 200")) r.why = head.empty() ? "no reply head" : head.substr(0, head.find('\r'));
    }
    if (hold.owns_lock()) hold.unlock();
    if (head.starts_with("HTTP/1.1 200")) {
        r.failure.clear();
        r.why.clear();
        static thread_local std::vector<char> got(256 * 1024), want(256 * 1024);
        while (r.bytes < size) {
            const ssize_t n = ::recv(fd, got.data(), std::min<std::uint64_t>(got.size(), size - r.bytes), 0);
            if (n <= 0) {
                r.failure = "short";
                break;
            }
            fillPattern(seed, r.bytes, want.data(), static_cast<std::size_t>(n));
            if (std::memcmp(got.data(), want.data(), static_cast<std::size_t>(n)) != 0) {
                r.failure = "corrupt";
                break;
            }
            r.bytes += static_cast<std::uint64_t>(n);
        }
    }
    ::close(fd);
    return r;
}

// Mostly small, some up to 2 MiB, a few up to 16 MiB, rarely 64 MiB.
std::uint64_t pickSize(std::mt19937_64& rng) {
    const int roll = static_cast<int>(rng() % 1000);
    auto between = [&](std::uint64_t lo, std::uint64_t hi) { return lo + rng() % (hi - lo + 1); };
    if (roll < 700) return between(1024, 64 * 1024);
    if (roll < 960) return between(64 * 1024, 2 << 20);
    if (roll < 997) return between(2 << 20, 16 << 20);
    return 64 << 20;
}

// ---------------------------------------------------------------- engine figures

struct Sample {
    double minute = 0;
    long rssKiB = 0;
    int fds = 0, pipes = 0, sockets = 0, threads = 0;
};

Sample sampleOf(int pid, double minute) {
    Sample s;
    s.minute = minute;
    s.rssKiB = rssKiB(pid);
    const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* d = ::opendir(fdDir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.') continue;
            ++s.fds;
            char link[64];
            const ssize_t n = ::readlink((fdDir + "/" + e->d_name).c_str(), link, sizeof link - 1);
            const std::string_view target(link, n > 0 ? static_cast<std::size_t>(n) : 0);
            if (target.starts_with("pipe:")) ++s.pipes;
            if (target.starts_with("socket:")) ++s.sockets;
        }
        ::closedir(d);
    }
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("Threads:")) s.threads = std::stoi(line.substr(8));
    }
    return s;
}

// Least-squares slope of y over x.
double slope(const std::vector<double>& x, const std::vector<double>& y) {
    const double n = static_cast<double>(x.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        sxy += x[i] * y[i];
    }
    const double d = n * sxx - sx * sx;
    return d == 0 ? 0 : (n * sxy - sx * sy) / d;
}

// ---------------------------------------------------------------- the run

// A failure and when its attempt ran (seconds from the start).
struct Failure {
    std::string kind, what;
    double from = 0, to = 0;
    int port = 0;  // a healed port's, else 0
};

// How long the runner may take to replace a dead exit: three failed relays
// (one a second), its next check (1 s in soak.sh) and the extraction.
constexpr double kReplacementWindow = 10;
// The engine's limit on one upstream dial (connect and SOCKS5 handshake).
constexpr double kDialLimit = 15;
constexpr int kHealPorts = 5;

// An exit that haldensim made drop on a healed port, and when.
struct Death {
    int port = 0;
    std::string exit;
    double at = 0;
};

// A fault turn: [from, to) seconds from the start.
struct Turn {
    std::string fault;
    double from = 0, to = 0;
};

class Soak {
public:
    int enginePid = 0, apiPort = 0, simAdminPort = 0, simResourcePort = 0;
    int firstPort = 0, portCount = 50, extractPort = 0, healPort = 0;
    double minutes = 30, rate = 10;
    std::string user, pwd, session, samplesPath;

    int run();

private:
    double now() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }
    bool running() const { return now() < minutes * 60; }
    void fail(std::string kind, std::string what, double from, int port = 0) {
        std::lock_guard lock(mutex_);
        failures_.push_back(Failure{std::move(kind), std::move(what), from, now(), port});
    }
    bool bindPort(int port, const Json& line);
    bool fetchLines();
    void relays();
    void churn();
    void faults();
    bool extractHealPorts();
    void healRelays(int port);
    void healWatch();
    void killExits(double from, double turn);
    bool explained(const Failure& f) const;
    int replacedInTime() const;
    std::string adminPost(const std::string& path, const Json& body) {
        return httpExchange(simAdminPort, "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                      "Content-Type: application/json\r\nContent-Length: " +
                                          std::to_string(body.dump().size()) + "\r\n\r\n" + body.dump());
    }

    Clock::time_point start_ = Clock::now();
    Target target_;
    std::vector<Json> lines_;               // exits of the line list
    std::vector<std::shared_mutex> ports_;  // shared: a relay opening; exclusive: its binding changing
    std::mutex mutex_;                      // guards what follows
    std::vector<Failure> failures_;
    std::vector<Turn> turns_;
    std::map<std::string, long> served_;  // relays whose every byte arrived, by protocol
    long extractions_ = 0, rebinds_ = 0, frees_ = 0, healServed_ = 0;
    std::uint64_t bytes_ = 0;
    std::map<int, std::string> healExits_;                // healed port -> its exit now
    std::vector<Death> deaths_;
    std::vector<std::pair<int, double>> replacements_;  // healed port, when its exit changed
};

// Binds the healed ports by extraction, all of the first line's city.
bool Soak::extractHealPorts() {
    const Json& line = lines_.front();
    const std::string reply = apiGet(apiPort, "/v1/ips?t=json&port=" + std::to_string(healPort) + "&num=" +
                                                  std::to_string(kHealPorts) + "&country=" +
                                                  urlEncode(line.value("code", "")) + "&city=" +
                                                  urlEncode(line.value("city", "")));
    const Json j = Json::parse(reply, nullptr, false);
    if (!j.is_object() || j.value("code", 0) != 1 || !j["data"].is_array()) return false;
    for (const Json& item : j["data"]) healExits_[item.value("port", 0)] = item.value("out_ip", "");
    return static_cast<int>(healExits_.size()) == kHealPorts;
}

// One small relay a second through the port.
void Soak::healRelays(int port) {
    std::mt19937_64 rng(static_cast<std::uint64_t>(port));
    while (running()) {
        const double from = now();
        const RelayResult r = relay(port, target_.port(), Proto::Socks5, 4096, rng());
        if (r.failure.empty()) {
            std::lock_guard lock(mutex_);
            ++healServed_;
        } else {
            fail("heal", "relay through healed port " + std::to_string(port) + (r.why.empty() ? "" : " (" + r.why + ")"),
                 from, port);
        }
        std::this_thread::sleep_until(start_ + std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double>(from + 1)));
    }
}

// Follows the healed ports' exits: a change is a replacement.
void Soak::healWatch() {
    while (running()) {
        const Json stats = Json::parse(apiGet(apiPort, "/api/port_stats"), nullptr, false);
        if (stats.is_object() && stats.contains("data") && stats["data"].contains("ports")) {
            for (const Json& p : stats["data"]["ports"]) {
                const int port = p.value("port", 0);
                const std::string exit = p.value("exit", "");
                std::lock_guard lock(mutex_);
                auto it = healExits_.find(port);
                if (it == healExits_.end() || exit.empty() || exit == it->second) continue;
                it->second = exit;
                replacements_.emplace_back(port, now());
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

// The healed ports' exits die one after another over the turn; none so
// late that its replacement window would outlast the run.
//
// Not before the dials an upstream fault left hanging have run out (the
// engine's dial limit after the fault's end): until then the healed ports'
// new exits still fail by the earlier fault, and the replacement of a dead
// exit cannot be told apart from those.
void Soak::killExits(double from, double turn) {
    double settled = 0;
    {
        std::lock_guard lock(mutex_);
        for (const Turn& t : turns_) {
            if (t.fault.rfind("upstream", 0) == 0) settled = std::max(settled, t.to + kDialLimit);
        }
    }
    for (int k = 0; k < kHealPorts; ++k) {
        const int port = healPort + k;
        const double at = std::max(from + turn * k / kHealPorts, settled);
        while (running() && now() < at) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (now() + kReplacementWindow >= minutes * 60) return;
        std::string exit;
        {
            std::lock_guard lock(mutex_);
            exit = healExits_[port];
        }
        adminPost("/admin/exits/fault", Json{{"ips", {exit}}, {"mode", "drop"}});
        std::lock_guard lock(mutex_);
        deaths_.push_back(Death{port, exit, now()});
    }
}

// Dead exits whose port got another exit within the window.
int Soak::replacedInTime() const {
    return static_cast<int>(std::count_if(deaths_.begin(), deaths_.end(), [&](const Death& d) {
        return std::any_of(replacements_.begin(), replacements_.end(), [&](const std::pair<int, double>& r) {
            return r.first == d.port && r.second > d.at && r.second <= d.at + kReplacementWindow;
        });
    }));
}

bool Soak::fetchLines() {
    const std::string body = "user=" + urlEncode(halden::util::TvEncode(user, halden::config().codecKey)) +
                             "&pwd=" + urlEncode(pwd) + "&num=100";
    const std::string reply = httpExchange(simResourcePort, "POST /api/get_line_list HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                        "Connection: close\r\nContent-Type: application/"
                                                        "x-www-form-urlencoded\r\nContent-Length: " +
                                                            std::to_string(body.size()) + "\r\n\r\n" + body);
    const Json j = Json::parse(reply, nullptr, false);
    if (!j.is_object() || !j.contains("data") || !j["data"].is_array()) return false;
    for (const Json& l : j["data"]) lines_.push_back(l);
    return lines_.size() >= 2;
}

bool Soak::bindPort(int port, const Json& line) {
    std::string area = line.value("code", "") + "-" + line.value("city", "");
    area.erase(std::remove(area.begin(), area.end(), ' '), area.end());
    const std::string reply = apiPost(apiPort, "/api/set_port_session",
                                      {{"user_session", halden::util::TvEncode(user, halden::config().codecKey)},
                                       {"sn", line.value("sn", "")},
                                       {"server", line.value("server", "")},
                                       {"area", area},
                                       {"port", std::to_string(port)},
                                       {"session_id", session},
                                       {"forward", line.value("forward", "")},
                                       {"ip", line.value("ip", "")},
                                       {"sync", "0"}});
    return halden::util::TvDecode(reply, halden::config().codecKey).find("\"code\":0") != std::string::npos;
}

// Workers take evenly spaced start times; a relay that comes while its
// port's binding changes waits for the change.
void Soak::relays() {
    std::atomic<long> next{0};
    auto worker = [&](int id) {
        std::mt19937_64 rng(0x5eed + id);
        for (;;) {
            const long n = next++;
            const double at = static_cast<double>(n) / rate;
            if (at >= minutes * 60) return;
            std::this_thread::sleep_until(start_ + std::chrono::duration_cast<Clock::duration>(
                                                       std::chrono::duration<double>(at)));
            const Proto proto = static_cast<Proto>(n % 3);
            const int port = firstPort + static_cast<int>(rng() % static_cast<std::uint64_t>(portCount));
            const std::uint64_t size = pickSize(rng);
            const double from = now();
            const RelayResult r =
                relay(port, target_.port(), proto, size, rng(), &ports_[static_cast<std::size_t>(port - firstPort)]);
            if (!r.failure.empty()) {
                fail(r.failure, std::string(protoName(proto)) + " port " + std::to_string(port) + " " +
                                    std::to_string(size) + " bytes, " + std::to_string(r.bytes) + " arrived" +
                                    (r.why.empty() ? "" : " (" + r.why + ")"),
                     from);
                continue;
            }
            std::lock_guard lock(mutex_);
            ++served_[protoName(proto)];
            bytes_ += r.bytes;
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 12; ++i) threads.emplace_back(worker, i);
    for (auto& t : threads) t.join();
}

// One change every two seconds, in turn: rebind a port to another exit, free
// a port and bind it again, extract three ports and free them.
void Soak::churn() {
    std::mt19937_64 rng(7);
    for (long step = 0; running(); ++step) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const double from = now();
        const int port = firstPort + static_cast<int>(rng() % static_cast<std::uint64_t>(portCount));
        const Json& line = lines_[rng() % lines_.size()];
        auto& lock = ports_[static_cast<std::size_t>(port - firstPort)];
        if (step % 3 == 0) {
            std::unique_lock hold(lock);
            if (!bindPort(port, line)) fail("control", "rebinding port " + std::to_string(port), from);
            std::lock_guard g(mutex_);
            ++rebinds_;
        } else if (step % 3 == 1) {
            std::unique_lock hold(lock);
            const std::string freed = apiPost(apiPort, "/api/del_port_session", {{"port", std::to_string(port)}});
            if (freed.find("\"code\":0") == std::string::npos) {
                fail("control", "freeing port " + std::to_string(port) + ": " + freed, from);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            if (!bindPort(port, line)) fail("control", "binding port " + std::to_string(port) + " again", from);
            std::lock_guard g(mutex_);
            ++frees_;
        } else {
            const std::string q = "/v1/ips?port=" + std::to_string(extractPort) + "&num=3";
            const std::string list = apiGet(apiPort, q + "&t=txt");
            int ok = 0;
            for (int p = extractPort; p < extractPort + 3; ++p) {
                if (list.find(":" + std::to_string(p) + "\r\n") == std::string::npos) continue;
                const RelayResult r = relay(p, target_.port(), Proto::Socks5, 4096, rng());
                if (r.failure.empty()) ++ok;
                else fail(r.failure == "open" ? "extract" : r.failure,
                          "relay through extracted port " + std::to_string(p) + (r.why.empty() ? "" : " (" + r.why + ")"),
                          from);
            }
            if (ok == 0 && list.find(":" + std::to_string(extractPort) + "\r\n") == std::string::npos) {
                fail("extract", "extraction: " + list.substr(0, 120), from);
            }
            if (apiGet(apiPort, q + "&t=free") != "success") fail("control", "freeing the extracted ports", from);
            std::lock_guard g(mutex_);
            ++extractions_;
        }
    }
}

// Turns of equal length, a quiet one before each fault; the last turn of the
// run is quiet.
void Soak::faults() {
    const double turn = std::clamp(minutes * 60 / 17, 5.0, 60.0);
    const char* order[] = {"slow services", "upstream refuses", "upstream drops", "upstream stalls", "exits die"};
    for (int i = 0; running(); ++i) {
        const double from = now();
        const bool last = from + 2 * turn > minutes * 60 + 1;
        const std::string fault = i % 2 == 0 || last ? "" : order[(i / 2) % 5];
        if (fault == "slow services") {
            for (const char* path : {"/api/socks_ip", "/api/get_line_list", "/api/put_tl", "/v2/log/tiqu"}) {
                adminPost("/admin/fault", Json{{"path", path}, {"delay_ms", 3000}});
            }
        } else if (fault == "exits die") {
            killExits(from, turn);
        } else if (!fault.empty()) {
            const char* mode = fault == "upstream refuses" ? "refuse" : fault == "upstream drops" ? "drop" : "stall";
            adminPost("/admin/upstream", Json{{"mode", mode}});
        }
        while (running() && now() < from + turn) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        adminPost("/admin/fault/clear", Json::object());
        adminPost("/admin/upstream", Json{{"mode", "accept"}});
        adminPost("/admin/exits/fault", Json{{"mode", "none"}});
        if (!fault.empty()) {
            std::lock_guard lock(mutex_);
            turns_.push_back(Turn{fault, from, now()});
        }
    }
}

// A relay that could not be opened, or an extraction, during an upstream
// fault (or within two seconds of its end) is explained by it. A relay
// through a healed port is explained by its exit's death, or an upstream
// fault, up to the replacement window after it (the runner replaces exits
// that the upstream fault made look dead too).
bool Soak::explained(const Failure& f) const {
    if (f.kind == "heal") {
        const bool died = std::any_of(deaths_.begin(), deaths_.end(), [&](const Death& d) {
            return d.port == f.port && f.to >= d.at && f.from <= d.at + kReplacementWindow;
        });
        return died || std::any_of(turns_.begin(), turns_.end(), [&](const Turn& t) {
                   return t.fault.starts_with("upstream") && f.from <= t.to + kReplacementWindow && f.to >= t.from;
               });
    }
    if (f.kind != "open" && f.kind != "extract") return false;
    return std::any_of(turns_.begin(), turns_.end(), [&](const Turn& t) {
        return t.fault.starts_with("upstream") && f.from <= t.to + 2 && f.to >= t.from;
    });
}

int Soak::run() {
    ports_ = std::vector<std::shared_mutex>(static_cast<std::size_t>(portCount));
    if (!fetchLines()) {
        std::fprintf(stderr, "haldensim's line list is empty\n");
        return 2;
    }
    adminPost("/admin/balance", Json{{"user", user}, {"ip_num", 100000000}});
    for (int i = 0; i < portCount; ++i) {
        if (!bindPort(firstPort + i, lines_[static_cast<std::size_t>(i) % lines_.size()])) {
            std::fprintf(stderr, "binding port %d failed\n", firstPort + i);
            return 2;
        }
    }
    if (!extractHealPorts()) {
        std::fprintf(stderr, "extracting the healed ports failed\n");
        return 2;
    }
    const Sample before = sampleOf(enginePid, 0);
    std::printf("soak: %.0f min, %d bound ports and %d healed ones, %.0f relays/s, engine pid %d\n", minutes,
                portCount, kHealPorts, rate, enginePid);
    std::fflush(stdout);
    start_ = Clock::now();

    std::thread relayThread([this] { relays(); });
    std::thread churnThread([this] { churn(); });
    std::thread faultThread([this] { faults(); });
    std::thread watchThread([this] { healWatch(); });
    std::vector<std::thread> healThreads;
    for (int i = 0; i < kHealPorts; ++i) healThreads.emplace_back([this, i] { healRelays(healPort + i); });

    std::vector<Sample> samples;
    std::FILE* csv = samplesPath.empty() ? nullptr : std::fopen(samplesPath.c_str(), "w");
    if (csv != nullptr) std::fprintf(csv, "# minute rss_mib descriptors pipes threads\n");
    auto report = [&](const Sample& s) {
        std::lock_guard lock(mutex_);
        long served = 0;
        for (auto& [k, v] : served_) served += v;
        std::map<std::string, int> kinds;
        for (const Failure& f : failures_) ++kinds[f.kind];
        std::string byKind;
        for (auto& [k, v] : kinds) byKind += " " + k + " " + std::to_string(v);
        std::printf("minute %.0f: rss %.1f MiB, descriptors %d, threads %d, pipes %d, relays served %ld "
                    "(%.0f MiB), failures%s\n",
                    s.minute, s.rssKiB / 1024.0, s.fds, s.threads, s.pipes, served,
                    static_cast<double>(bytes_) / (1 << 20), byKind.empty() ? " none" : byKind.c_str());
        std::fflush(stdout);
    };
    // A sample every 5 s; one line a minute.
    for (int tick = 1;; ++tick) {
        std::this_thread::sleep_until(start_ + std::chrono::seconds(5 * tick));
        const Sample s = sampleOf(enginePid, 5.0 * tick / 60);
        if (s.rssKiB == 0) {
            fail("engine", "the engine is gone", now());
            break;
        }
        samples.push_back(s);
        if (csv != nullptr) {
            std::fprintf(csv, "%.3f %.2f %d %d %d\n", s.minute, s.rssKiB / 1024.0, s.fds, s.pipes, s.threads);
            std::fflush(csv);
        }
        if (tick % 12 == 0) report(s);
        if (!running()) break;
    }
    relayThread.join();
    churnThread.join();
    faultThread.join();
    watchThread.join();
    for (auto& t : healThreads) t.join();
    if (csv != nullptr) std::fclose(csv);

    // The verdict.
    std::vector<std::string> reasons;
    std::map<std::string, int> explainedBy, unexplained;
    for (const Failure& f : failures_) {
        const bool why = explained(f);
        const int seen = why ? ++explainedBy[f.kind] : ++unexplained[f.kind];
        if (seen <= 3) {
            std::printf("failure (%s%s) at %.1f s: %s\n", f.kind.c_str(), why ? ", explained" : "", f.from,
                        f.what.c_str());
        }
    }
    for (auto& [k, v] : unexplained) reasons.push_back(std::to_string(v) + " " + k + " failures the faults do not explain");
    std::printf("relays served:");
    for (auto& [k, v] : served_) std::printf(" %s %ld", k.c_str(), v);
    std::printf("; %.0f MiB checked; %ld rebinds, %ld frees, %ld extractions; fault turns %zu\n",
                static_cast<double>(bytes_) / (1 << 20), rebinds_, frees_, extractions_, turns_.size());
    const int replacedSoon = replacedInTime();
    std::printf("healed ports: %ld relays served; %zu exits died, %d replaced within %.0f s; %zu replacements in all\n",
                healServed_, deaths_.size(), replacedSoon, kReplacementWindow, replacements_.size());
    if (replacedSoon < static_cast<int>(deaths_.size())) {
        reasons.push_back(std::to_string(deaths_.size() - static_cast<std::size_t>(replacedSoon)) +
                          " dead exits not replaced within " + std::to_string(static_cast<int>(kReplacementWindow)) +
                          " s");
    }
    std::printf("failures explained by the faults:");
    for (auto& [k, v] : explainedBy) std::printf(" %s %d", k.c_str(), v);
    std::printf("%s\n", explainedBy.empty() ? " none" : "");

    // At rest again: every relay's sockets closed, so no more than the
    // extraction's listeners (3) beside those of the start (waiting out the
    // engine's 15 s dial limit for relays to a stalled upstream).
    Sample after = sampleOf(enginePid, now() / 60);
    for (int i = 0; i < 25 && after.sockets > before.sockets + 3; ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        after = sampleOf(enginePid, now() / 60);
    }
    std::printf("at rest: %d sockets before the run, %d after (%d pipes, %.1f MiB resident)\n", before.sockets,
                after.sockets, after.pipes, after.rssKiB / 1024.0);
    if (after.sockets > before.sockets + 3) reasons.push_back("sockets left open after the run");

    // Flat after warm-up: the slope of a linear fit over the samples after
    // the first fifth of the run (at least one minute), once they cover at
    // least five minutes. Samples taken during a fault turn or in the 20 s
    // after it are left out: relays waiting for a stalled upstream hold
    // their connections until the 15 s dial limit.
    const double warm = std::max(1.0, minutes / 5);
    auto quiet = [&](const Sample& x) {
        const double at = x.minute * 60;
        return std::none_of(turns_.begin(), turns_.end(),
                            [&](const Turn& t) { return at >= t.from - 1 && at <= t.to + 20; });
    };
    // Per minute the lowest figure of those samples: relays in flight come
    // and go, what leaks stays in the floor.
    std::map<int, Sample> floors;
    for (const Sample& x : samples) {
        if (x.minute < warm || !quiet(x)) continue;
        const auto it = floors.try_emplace(static_cast<int>(x.minute), x).first;
        it->second.rssKiB = std::min(it->second.rssKiB, x.rssKiB);
        it->second.fds = std::min(it->second.fds, x.fds);
    }
    std::vector<double> t, rss, fds;
    for (const auto& [minute, x] : floors) {
        t.push_back(minute + 0.5);
        rss.push_back(x.rssKiB / 1024.0);
        fds.push_back(x.fds);
    }
    constexpr double kRssLimit = 0.25;  // MiB per minute (15 MiB an hour)
    constexpr double kFdLimit = 0.5;    // descriptors per minute
    if (t.size() >= 5) {
        const double rssSlope = slope(t, rss), fdSlope = slope(t, fds);
        std::printf("after %.1f min of warm-up, the floors of %zu minutes outside the fault turns: resident memory "
                    "%+.3f MiB/min "
                    "(limit %.2f), descriptors %+.3f/min (limit %.1f)\n",
                    warm, t.size(), rssSlope, kRssLimit, fdSlope, kFdLimit);
        if (rssSlope > kRssLimit) reasons.push_back("resident memory grows");
        if (fdSlope > kFdLimit) reasons.push_back("descriptors grow");
    }
    const bool judged = t.size() >= 5;
    if (served_.size() < 3) reasons.push_back("not every protocol relayed");
    std::string why;
    for (const auto& r : reasons) why += (why.empty() ? "" : "; ") + r;
    const std::string healed = std::to_string(replacements_.size()) + " exits replaced";
    if (!reasons.empty()) {
        std::printf("soak verdict: failed (%s; %s)\n", why.c_str(), healed.c_str());
        return 1;
    }
    // The relays held, but memory and descriptors were not judged: that is
    // no verdict of "held".
    if (!judged) {
        std::printf("soak verdict: too short (the relays held and %s, but memory and descriptors need 5 minutes "
                    "of samples outside the fault turns after warm-up)\n",
                    healed.c_str());
        return 3;
    }
    std::printf("soak verdict: held (%s)\n", healed.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Soak soak;
    soak.enginePid = arg(argc, argv, "--engine-pid");
    soak.apiPort = arg(argc, argv, "--api-port");
    soak.simAdminPort = arg(argc, argv, "--sim-admin-port");
    soak.simResourcePort = arg(argc, argv, "--sim-resource-port");
    soak.firstPort = arg(argc, argv, "--start-port");
    soak.portCount = arg(argc, argv, "--ports");
    soak.extractPort = arg(argc, argv, "--extract-port");
    soak.healPort = arg(argc, argv, "--heal-port");
    soak.user = arg2(argc, argv, "--user");
    soak.pwd = arg2(argc, argv, "--pwd");
    soak.session = arg2(argc, argv, "--session");
    soak.minutes = std::atof(arg2(argc, argv, "--minutes"));
    if (const char* r = strArg(argc, argv, "--rate")) soak.rate = std::atof(r);
    if (const char* f = strArg(argc, argv, "--samples")) soak.samplesPath = f;
    if (soak.minutes <= 0 || soak.minutes > 24 * 60 || soak.portCount < 1 || soak.rate <= 0 || soak.rate > 1000) {
        std::fprintf(stderr, "--minutes must be within 1 day, --ports at least 1, --rate within 1000\n");
        return 2;
    }
    return soak.run();
}
