// Test fixture of the proxy ports: the engine runner as a child process (the
// shared EngineProcess), local TCP servers (targets, recording SOCKS5
// upstreams), microsocks, and small blocking clients. Everything listens on
// loopback at ports picked at run time.
#pragma once

#include "support/engine_process.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace halden::test {

// Waits until something accepts TCP connections on 127.0.0.1:port.
bool waitListening(int port, int timeoutMs = 5000);

// A TCP server on all interfaces (IPv4 and IPv6) of a free port; one thread
// per connection runs the handler with the connection's descriptor, which is
// closed after the handler returns. Stop() closes the listener and every open
// connection and joins the threads.
class TcpServer {
public:
    explicit TcpServer(std::function<void(int fd)> handler);
    ~TcpServer();
    int port() const { return port_; }
    void Stop();
    // Connections accepted so far.
    int accepted() const { return accepted_; }

private:
    std::function<void(int)> handler_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<int> accepted_{0};
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::set<int> open_;
    std::vector<std::thread> threads_;
    std::thread acceptThread_;
};

// Blocking I/O helpers (5 s receive time limit on client sockets; connectTo
// is in support/process.h).
bool sendAll(int fd, std::string_view data);
std::string recvExactly(int fd, std::size_t n);
std::string recvUntilClose(int fd, std::size_t limit = 1 << 20);
// Reads until the text contains `marker` (or the peer closes); returns all.
std::string recvUntil(int fd, std::string_view marker);

// Targets: an HTTP server that answers each connection's first request with
// "seen:" + its request line; an echo server.
std::unique_ptr<TcpServer> httpTarget();
std::unique_ptr<TcpServer> echoTarget();

// A SOCKS5 upstream that requires user name/password, records every user
// name and CONNECT target it sees, and then says "upstream\n" and echoes
// (closing when it receives "CLOSE"). Targets in `refused` get the refusal's
// reply code (5, "connection refused", unless given).
class RecordingUpstream {
public:
    RecordingUpstream();
    // Stops the server (and joins its connection threads) before the
    // records they write are destroyed.
    ~RecordingUpstream() { server_.reset(); }
    int port() const { return server_->port(); }
    std::vector<std::string> users();
    std::vector<std::string> targets();
    void refuse(std::set<std::string> targets, unsigned char code = 5);
    // From now on, fails the user name/password step of any other password
    // (the user name is still recorded). Empty: any password.
    void requirePassword(std::string password);
    // From now on, goes silent at a step of the dial until the client
    // leaves: "first byte" (never answers the greeting), "login" (takes the
    // user name and password, never answers), "CONNECT" (takes the request,
    // never answers). Empty: answers every step.
    void stallAt(std::string step);
    void clear();
    // Connections to `target` whose client side has ended (seen as end of
    // stream). Per target, so the engine's own probe connections, which may
    // or may not be seen ending depending on timing, never count.
    int clientClosed(const std::string& target);
    std::unique_ptr<TcpServer> server_;

private:
    void serve(int fd);
    std::mutex mutex_;
    std::vector<std::string> users_, targets_;
    std::set<std::string> refused_;
    unsigned char refusalCode_ = 5;
    std::string requiredPassword_;
    std::string stallAt_;
    std::map<std::string, int> clientClosed_;
};

// A server that accepts and never sends a byte.
std::unique_ptr<TcpServer> silentUpstream();

// The engine runner with the test's account, one start-range port and the
// probe targets of the tests.
struct ProxyEngine {
    static constexpr const char* kUser = "alice";
    static constexpr const char* kPassword = "pw-secret";
    static constexpr const char* kSession = "k9";
    EngineProcess engine;

    // `env` is added to (or overrides) the test's settings.
    explicit ProxyEngine(std::map<std::string, std::string> env = {});
    int startPort() const { return engine.startPort(); }
    bool alive() { return engine.process().wait(std::chrono::milliseconds(0)) == -1; }
    std::string log() { return engine.process().output(); }

    // POSTs a form to the control API; the reply envelope, unscrambled when
    // it came scrambled.
    nlohmann::json post(const std::string& path, const std::map<std::string, std::string>& form);
    // Binds a port to a rotating exit (area "US-Dallas" unless given).
    nlohmann::json bindRotating(int port, const std::string& forward, const std::string& sync,
                                const std::string& area = "US-Dallas");
    nlohmann::json bindStatic(int port, const std::string& forward, const std::string& sync,
                              const std::string& area = "US");
};

// The relay user name the engine composes for bindRotating's defaults.
std::string rotatingRelayName();

// A microsocks child on a free port accepting exactly user/password.
struct Microsocks {
    int port = 0;
    std::unique_ptr<ChildProcess> child;
    Microsocks(const std::string& user, const std::string& password);
};

// SOCKS5 handshake on an open connection to a proxy port: greeting (methods
// 00 and 02), then CONNECT to host:port (type 3, or type 1 for an IPv4
// literal). Returns the 12 bytes the proxy sent back (05 00 + the reply).
std::string socks5Connect(int fd, const std::string& host, int port);

// Runs a shell command; its standard output.
std::string run(const std::string& command);

}  // namespace halden::test
