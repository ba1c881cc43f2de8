/*
 * Runs the far ends of a proxy connection inside the test process and drives the engine between
 * them. TcpServer accepts on one thread and gives each connection its own thread; the targets and
 * the SOCKS5 upstream are handlers on top of it. A test binds an engine port to an upstream
 * through the control API, connects with socks5Connect, and then reads what the upstream recorded.
 * Those records and the upstream's settings are shared between the test and the connection
 * threads, so a mutex guards them, and it is not held during socket calls in serve().
 */
#include "proxy_fixture.h"

#include "util/util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace halden::test {

namespace {

int listenAny(int port) {
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    int off = 0, on = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 512) != 0) {
        ::close(fd);
        throw std::runtime_error("bind/listen");
    }
    return fd;
}

// Needed after binding to port 0, where the kernel picks the port and only the socket knows which
// one it got.
int boundPort(int fd) {
    sockaddr_in6 a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin6_port);
}

}  // namespace

// Tries a real connection every 10 ms until one succeeds or the time is up. The successful try
// reaches the server as an ordinary connection that closes without sending anything.
bool waitListening(int port, int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until) {
        int fd = connectTo(port);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool sendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed peer into an error return; without it SIGPIPE would end the whole test program.
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// A result shorter than n means that the peer closed, the receive time ran out or an error
// occurred, so callers check the size before they index into it.
std::string recvExactly(int fd, std::size_t n) {
    std::string out(n, '\0');
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = ::recv(fd, out.data() + got, n - got, 0);
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    out.resize(got);
    return out;
}

std::string recvUntilClose(int fd, std::size_t limit) {
    std::string out;
    char buf[4096];
    // The limit is tested before each read, so the result can exceed it by up to 4095 bytes.
    while (out.size() < limit) {
        ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        if (r <= 0) break;
        out.append(buf, static_cast<std::size_t>(r));
    }
    return out;
}

std::string recvUntil(int fd, std::string_view marker) {
    std::string out;
    char buf[4096];
    // Searching the whole text each time finds a marker that was split across two reads. The
    // result may also hold bytes that came after the marker.
    while (out.find(marker) == std::string::npos) {
        ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        if (r <= 0) break;
        out.append(buf, static_cast<std::size_t>(r));
    }
    return out;
}

TcpServer::TcpServer(std::function<void(int)> handler) : handler_(std::move(handler)) {
    listenFd_ = listenAny(0);
    port_ = boundPort(listenFd_);
    acceptThread_ = std::thread([this] {
        for (;;) {
            int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            // Stop() sets stopping_ before it shuts the listener down, so the failure it causes
            // here ends the thread. Any other accept error is retried.
            if (fd < 0) {
                if (stopping_) return;
                continue;
            }
            ++accepted_;
            // Held until the thread is stored, so a handler that returns at once cannot erase its
            // descriptor before it was inserted, and Stop() finds the descriptor and the thread
            // together.
            std::lock_guard lock(mutex_);
            if (stopping_) {
                ::close(fd);
                return;
            }
            open_.insert(fd);
            threads_.emplace_back([this, fd] {
                handler_(fd);
                // Erasing and closing happen under one lock. Otherwise the number could be reused
                // after the close while still listed, and Stop() would shut down an unrelated
                // descriptor. Handlers must therefore not close fd themselves.
                std::lock_guard l(mutex_);
                open_.erase(fd);
                ::close(fd);
            });
        }
    });
}

void TcpServer::Stop() {
    // The exchange lets one call do the work, so the destructor does nothing more after an
    // explicit Stop().
    if (stopping_.exchange(true)) return;
    ::shutdown(listenFd_, SHUT_RDWR);
    // The shutdown wakes the blocked accept. The listener is closed only after the join, so the
    // accept thread cannot use a descriptor number that has been given away, and from here on no
    // connection is added.
    acceptThread_.join();
    ::close(listenFd_);
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
        // The threads are moved out and joined without the lock, because each one needs the mutex
        // to finish; joining them while holding it would deadlock.
        threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
}

TcpServer::~TcpServer() { Stop(); }

std::unique_ptr<TcpServer> httpTarget() {
    return std::make_unique<TcpServer>([](int fd) {
        timeval tv{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        const std::string head = recvUntil(fd, "\r\n\r\n");
        // The body is the request line alone: for "GET /a HTTP/1.1" the client gets "seen:GET /a
        // HTTP/1.1".
        const std::string body = "seen:" + head.substr(0, head.find("\r\n"));
        sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n" + body);
        ::shutdown(fd, SHUT_WR);
        // Reading on until the client closes matters because closing a socket with unread input
        // can send a reset, which may destroy the reply before the client has read it.
        recvUntilClose(fd);
    });
}

std::unique_ptr<TcpServer> echoTarget() {
    return std::make_unique<TcpServer>([](int fd) {
        char buf[16384];
        for (;;) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0 || !sendAll(fd, std::string_view(buf, static_cast<std::size_t>(n)))) return;
        }
    });
}

std::unique_ptr<TcpServer> silentUpstream() {
    return std::make_unique<TcpServer>([](int fd) { recvUntilClose(fd); });
}

RecordingUpstream::RecordingUpstream() {
    server_ = std::make_unique<TcpServer>([this](int fd) { serve(fd); });
}

// Plays the server side of a SOCKS5 dial in strict order: greeting, login, CONNECT, then echo.
// Returning at any point makes TcpServer close the connection, which is how malformed or cut-off
// input ends. The settings are read when their step is reached, so a change also affects
// connections that have not got that far.
void RecordingUpstream::serve(int fd) {
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Says nothing more from `step` on, until the client leaves.
    auto stallsAt = [&](const char* step) {
        std::lock_guard lock(mutex_);
        return stallAt_ == step;
    };
    if (stallsAt("first byte")) {
        recvUntilClose(fd);
        return;
    }
    std::string g = recvExactly(fd, 2);
    if (g.size() != 2 || g[0] != 5) return;
    recvExactly(fd, static_cast<unsigned char>(g[1]));
    // Method 2, user name and password, is chosen whatever the client offered. The explicit
    // length, here and below, keeps zero bytes that a plain literal would end at.
    sendAll(fd, std::string("\x05\x02", 2));
    std::string a = recvExactly(fd, 2);
    if (a.size() != 2) return;
    const std::string user = recvExactly(fd, static_cast<unsigned char>(a[1]));
    const std::string plen = recvExactly(fd, 1);
    if (plen.size() != 1) return;
    const std::string password = recvExactly(fd, static_cast<unsigned char>(plen[0]));
    // This comes before the name is stored, so a login that stalls leaves no entry in users(). A
    // stalled CONNECT does appear in targets().
    if (stallsAt("login")) {
        recvUntilClose(fd);
        return;
    }
    bool accepted = true;
    {
        std::lock_guard lock(mutex_);
        users_.push_back(user);
        accepted = requiredPassword_.empty() || password == requiredPassword_;
    }
    if (!accepted) {
        sendAll(fd, std::string("\x01\x01", 2));
        return;
    }
    sendAll(fd, std::string("\x01\x00", 2));
    // The four bytes are version, command, a reserved byte and the address type. Type 1 is IPv4
    // and type 3 a name with a length byte in front; anything else is read as a 16-byte IPv6
    // address.
    std::string h = recvExactly(fd, 4);
    if (h.size() != 4) return;
    std::string host;
    if (h[3] == 1) {
        std::string b = recvExactly(fd, 4);
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, b.data(), text, sizeof text);
        host = text;
    } else if (h[3] == 3) {
        std::string len = recvExactly(fd, 1);
        // If the length byte never came, len[0] is the string's terminating zero, the host stays
        // empty and the port check below ends the connection.
        host = recvExactly(fd, static_cast<unsigned char>(len[0]));
    } else {
        std::string b = recvExactly(fd, 16);
        char text[INET6_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET6, b.data(), text, sizeof text);
        host = text;
    }
    std::string p = recvExactly(fd, 2);
    if (p.size() != 2) return;
    // The port arrives high byte first: 01 BB gives 256 + 187 = 443. Without the unsigned casts BB
    // could turn negative. IPv6 hosts get no brackets, so refuse() and clientClosed() must be
    // given the same plain form.
    const std::string target =
        host + ":" + std::to_string((static_cast<unsigned char>(p[0]) << 8) | static_cast<unsigned char>(p[1]));
    bool refused = false;
    char refusal = 0;
    {
        std::lock_guard lock(mutex_);
        targets_.push_back(target);
        refused = refused_.count(target) != 0;
        refusal = static_cast<char>(refusalCode_);
    }
    if (stallsAt("CONNECT")) {
        recvUntilClose(fd);
        return;
    }
    // The reply is ten bytes: version, result code, a reserved zero, address type 1, and an
    // all-zero IPv4 address and port.
    sendAll(fd, std::string{'\x05', refused ? refusal : '\x00'} + std::string("\x00\x01\0\0\0\0\0\0", 8));
    if (refused) return;
    sendAll(fd, "upstream\n");
    char buf[4096];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // Only an orderly end of stream counts. A reset or ten seconds without data gives a
        // negative n and ends the connection uncounted.
        if (n == 0) {
            std::lock_guard lock(mutex_);
            ++clientClosed_[target];
        }
        if (n <= 0) return;
        std::string_view chunk(buf, static_cast<std::size_t>(n));
        // The chunk with CLOSE is not echoed, and because this side ends the connection,
        // clientClosed_ stays as it is.
        if (chunk.find("CLOSE") != std::string_view::npos) return;
        if (!sendAll(fd, chunk)) return;
    }
}

std::vector<std::string> RecordingUpstream::users() {
    std::lock_guard lock(mutex_);
    return users_;
}

int RecordingUpstream::clientClosed(const std::string& target) {
    std::lock_guard lock(mutex_);
    const auto it = clientClosed_.find(target);
    return it == clientClosed_.end() ? 0 : it->second;
}

std::vector<std::string> RecordingUpstream::targets() {
    std::lock_guard lock(mutex_);
    return targets_;
}

void RecordingUpstream::refuse(std::set<std::string> targets, unsigned char code) {
    std::lock_guard lock(mutex_);
    // Replaces the earlier set and its code, so a call with an empty set lifts all refusals.
    refused_ = std::move(targets);
    refusalCode_ = code;
}

void RecordingUpstream::requirePassword(std::string password) {
    std::lock_guard lock(mutex_);
    requiredPassword_ = std::move(password);
}

void RecordingUpstream::stallAt(std::string step) {
    std::lock_guard lock(mutex_);
    stallAt_ = std::move(step);
}

// Empties only the recorded names and targets. Refusals, the required password, the stall step and
// the clientClosed counts stay in force.
void RecordingUpstream::clear() {
    std::lock_guard lock(mutex_);
    users_.clear();
    targets_.clear();
}

ProxyEngine::ProxyEngine(std::map<std::string, std::string> env)
    : engine([&env] {
          EngineOptions o;
          o.username = kUser;
          o.password = kPassword;
          o.session = kSession;
          o.portNum = 1;
          o.env = {{"HALDEN_PROBE_HOSTS", "probe-first.test,probe-rotating.test,probe-static.test"},
                   {"HALDEN_ALLOWED_PEERS", "127.0.0.0/8,::1/128"}};
          // Applied after the defaults, so a caller's entry with the same name replaces the
          // default.
          for (auto& [k, v] : env) o.env[k] = v;
          return o;
      }()) {}

// Throws on any HTTP status but 200. An error reported inside the envelope is not checked here, so
// the caller has to look at the returned JSON.
nlohmann::json ProxyEngine::post(const std::string& path, const std::map<std::string, std::string>& form) {
    const HttpReply r = engine.post(path, form);
    if (r.status != 200) throw std::runtime_error("control API: " + std::to_string(r.status) + " " + r.error);
    // A plain reply is recognised by its opening brace; any other body is unscrambled before
    // parsing.
    if (r.body.starts_with("{")) return nlohmann::json::parse(r.body);
    return nlohmann::json::parse(unscramble(r.body));
}

nlohmann::json ProxyEngine::bindRotating(int port, const std::string& forward, const std::string& sync,
                                           const std::string& area) {
    return post("/api/set_port_session", {{"user_session", scramble(kUser)},
                                          {"sn", scramble("7f3a")},
                                          {"server", scramble("s12")},
                                          {"area", area},
                                          {"port", std::to_string(port)},
                                          {"session_id", kSession},
                                          {"forward", scramble(forward)},
                                          {"ip", "203.0.113.5"},
                                          {"sync", sync}});
}

nlohmann::json ProxyEngine::bindStatic(int port, const std::string& forward, const std::string& sync,
                                         const std::string& area) {
    return post("/api/set_static_port", {{"user_session", scramble(kUser)},
                                         {"area", area},
                                         {"port", std::to_string(port)},
                                         {"session_id", kSession},
                                         {"forward", scramble(forward)},
                                         {"ip", "203.0.113.5"},
                                         {"sync", sync}});
}

std::string rotatingRelayName() { return "alice-US-Dallas-7f3a-s12-k9-21600-203.0.113.5-1"; }

namespace {
// The program's path found through PATH (ChildProcess does not search it).
std::string onPath(const std::string& name) {
    std::istringstream dirs(std::getenv("PATH") ? std::getenv("PATH") : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    // With no executable found, the bare name is passed on unchanged.
    return name;
}
}  // namespace

Microsocks::Microsocks(const std::string& user, const std::string& password) {
    port = freePort();
    child = std::make_unique<ChildProcess>(
        onPath("microsocks"), std::vector<std::string>{"-i", "127.0.0.1", "-p", std::to_string(port), "-u", user, "-P", password});
    // The child needs time to open its port, and without this wait the first connection of a test
    // could be refused.
    if (!waitListening(port)) throw std::runtime_error("microsocks did not start");
}

std::string socks5Connect(int fd, const std::string& host, int port) {
    sendAll(fd, std::string("\x05\x02\x00\x02", 4));
    std::string out = recvExactly(fd, 2);
    std::string req("\x05\x01\x00", 3);
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        req += '\x01';
        req.append(reinterpret_cast<const char*>(&v4), 4);
    } else {
        req += '\x03';
        // The length is a single byte, so a host name can have at most 255 characters.
        req += static_cast<char>(host.size());
        req += host;
    }
    req += static_cast<char>((port >> 8) & 0xff);
    req += static_cast<char>(port & 0xff);
    sendAll(fd, req);
    // Ten bytes is the length of a reply that carries an IPv4 address. Reading exactly that many
    // leaves whatever the target sends next, such as "upstream\n", for the caller.
    return out + recvExactly(fd, 10);
}

// An empty result can mean no output or that popen failed. The exit status is dropped, and
// standard error is not captured unless the command redirects it.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

}  // namespace halden::test
