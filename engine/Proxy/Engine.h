// Process-wide engine state: settings, the session table, the listener
// table, the binding lock and the I/O threads.
#pragma once

#include "net/accept.h"
#include "net/peer_filter.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace halden::proxy {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The binding of one local port.
struct Session {
    std::string Sn;         // "sn"
    std::string Server;     // "server"
    std::string Country;    // "country"
    std::string City;       // "city"
    std::string SessionId;  // "session_id"
    std::string IpTime;     // "ip_time"
    std::string ForwardIp;  // "forward_ip"
    std::int64_t ForwardPort = 0;  // "forward_port"
    std::string Deduction;  // "deduction"
    std::string Ip;         // "ip"

    // Kept with a binding that extraction ("/v1/ips") made, so that a
    // replacement can ask for the same kind of exit: the request's filters
    // (empty: any) and the place of the exit it got.
    struct Extraction {
        std::string country, state, city, isp, zip;
        std::string exitCountry;  // the exit's country code (its name when the service gave no code)
        std::string exitCity;     // as the service wrote it, blanks included
    };
    std::optional<Extraction> extraction;

    bool isStatic() const { return Sn == "static"; }
};

// A secret for a log line: its first and last two characters at most.
std::string MaskSecret(const std::string& secret);

// One line describing a binding (for the engine's log); the session id is
// masked.
std::string DumpSession(const Session& s);

// Whether a port's exit works, as its dials tell: unknown until a dial or a
// latency test has told; unhealthy after kUnhealthyAfter failed dials in a
// row (connect, login or time-out at the upstream) or a failed latency test;
// healthy again after a dial or a test that succeeds. A dial the target
// refused (the upstream answered) tells nothing about the exit.
enum class PortHealth : std::uint8_t { Unknown = 0, Healthy = 1, Unhealthy = 2 };
inline constexpr std::uint32_t kUnhealthyAfter = 3;
std::string_view HealthName(PortHealth h);

// What one port carried since it was last bound or freed. Updated on the
// relay path without a lock (atomics); the last failure's text has a small
// lock of its own, taken only when a dial fails.
struct PortCounters {
    PortCounters();

    std::atomic<std::uint64_t> up{0};    // client -> upstream bytes
    std::atomic<std::uint64_t> down{0};  // upstream -> client bytes
    std::atomic<std::int64_t> open{0};   // connections relaying (or dialling) now
    std::atomic<std::uint64_t> connections{0};
    std::atomic<std::uint64_t> exitFailures{0};    // dials the upstream failed
    std::atomic<std::uint64_t> targetRefusals{0};  // dials the target refused

    void dialSucceeded();
    // `targetFault`: the upstream answered and the target refused.
    void dialFailed(const std::string& why, bool targetFault);
    void latencyTested(bool answered);
    std::string lastFailure() const;

    struct Health {
        PortHealth state = PortHealth::Unknown;
        std::int64_t since = 0;  // Unix time, seconds
    };
    Health health() const;

private:
    void setHealth(PortHealth state);

    mutable std::mutex failureMutex_;
    std::string lastFailure_;
    std::atomic<std::uint32_t> failuresInRow_{0};
    // The state in the low two bits, the Unix time it began above them:
    // both change together, without a lock.
    std::atomic<std::uint64_t> health_{0};
};

// One port's counters, read at one moment.
struct PortCountersSnapshot {
    std::int64_t port = 0;
    bool bound = false;
    std::uint64_t up = 0, down = 0, connections = 0, exitFailures = 0, targetRefusals = 0;
    std::int64_t open = 0;
    std::string lastFailure;
    PortCounters::Health health;
    std::shared_ptr<const Session> binding;  // null while the port is free
};

// Whether ports keep counters (HALDEN_PORT_COUNTERS=0, read once, turns them
// off; the benchmark compares both).
bool PortCountersOn();

struct Settings {
    std::string userName;
    std::string userPassword;
    std::string serverHost;
    std::string platform;
    std::string apiForwardAddr;
    std::string resourceBaseUrl;
    std::string accountBaseUrl;
};

class BindGuard;

class Engine {
public:
    static Engine& instance();

    // The engine's I/O context; its threads start on first use and run for
    // the life of the process.
    asio::io_context& io();

    // The context that serves the next proxy connection: one of a few
    // contexts each run by a single thread of its own, taken in turn. All of
    // one connection (handler, upstream, both relay directions) runs there,
    // so it needs no strand and its steps never wait for another thread.
    asio::io_context& connectionIo();

    // Settings, guarded by their own lock.
    Settings settings() const;
    void setSettings(Settings s);
    void setResourceBaseUrl(const std::string& url);

    std::atomic<bool> countryCheckPending{true};

    // Session table (session lock; held only to change or copy entries).
    std::optional<Session> lookup(std::int64_t port) const;
    // The binding and the port's counters, in one look. Counters start
    // afresh whenever the port is bound (store) or freed (erase, clear).
    // The binding is shared, never copied: a connection keeps the one it
    // found even when the port is bound anew meanwhile.
    struct Binding {
        std::shared_ptr<const Session> session;
        std::shared_ptr<PortCounters> counters;
    };
    Binding lookupWithCounters(std::int64_t port) const;
    // The figures of the ports of the started range and of the ports bound
    // now; a port outside the range is forgotten once it is freed.
    std::vector<PortCountersSnapshot> countersSnapshot() const;
    // How many ports are bound now, and how many of them are unhealthy.
    struct HealthCount {
        std::size_t bound = 0;
        std::size_t unhealthy = 0;
    };
    HealthCount healthCount() const;
    void store(std::int64_t port, Session s);
    void erase(std::int64_t port);
    void eraseRange(std::int64_t first, std::int64_t count);
    void clearSessions();
    std::string engineSessionId() const;
    void setEngineSessionId(std::string id);

    // Listener table (listener lock).
    // The range opened by the latest start; listeners outside it count as
    // extra (opened by bindings or extraction), and their number is bounded.
    void setStartedRange(std::int64_t first, std::int64_t count);
    bool inStartedRange(std::int64_t port) const;
    std::size_t extraListeners() const;
    // Ports outside the started range whose listener serves no binding now
    // (freed, or extracted and freed): the first to close when room is needed.
    std::vector<std::int64_t> idleExtraListeners() const;
    bool hasListener(std::int64_t port) const;
    void setListener(std::int64_t port, std::shared_ptr<tcp::acceptor> acceptor);
    std::shared_ptr<tcp::acceptor> listener(std::int64_t port) const;
    // Forgets the port's listener if it is still `acceptor` (a listener that
    // ended on its own); a newer listener of the port stays.
    void removeListener(std::int64_t port, const std::shared_ptr<tcp::acceptor>& acceptor);
    // Closes and forgets the port's listener, if any.
    asio::awaitable<void> closeListener(std::int64_t port);

    // Serialises the binding routes. Held across a synchronous probe; the
    // session lock is never held while waiting on the network.
    asio::awaitable<BindGuard> lockBinding();
    void unlockBinding();

    // Whom the proxy ports serve, and whom the control API serves.
    const net::PeerFilter& peers() const { return peers_; }
    const net::PeerFilter& apiPeers() const { return apiPeers_; }
    // The accept loops of the proxy ports, together.
    net::AcceptFigures& portAccepts() { return portAccepts_; }

private:
    Engine();

    struct BindLock;
    struct PortRange {
        std::int64_t first = 0;
        std::int64_t count = 0;
        bool contains(std::int64_t port) const { return port >= first && port - first < count; }
    };
    using CounterMap = std::map<std::int64_t, std::shared_ptr<PortCounters>>;
    PortRange startedRange() const;
    // A freed port's counters (session lock held): afresh in the started
    // range, forgotten outside it. Returns the next entry.
    CounterMap::iterator freeCounters(CounterMap::iterator it, const PortRange& range);

    mutable std::shared_mutex settingsMutex_;
    Settings settings_;

    mutable std::mutex sessionMutex_;
    std::map<std::int64_t, std::shared_ptr<const Session>> sessions_;
    CounterMap counters_;
    std::string engineSessionId_;

    mutable std::mutex listenerMutex_;
    std::map<std::int64_t, std::shared_ptr<tcp::acceptor>> listeners_;
    std::int64_t rangeFirst_ = 0;
    std::int64_t rangeCount_ = 0;

    std::mutex ioMutex_;
    std::unique_ptr<asio::io_context> io_;
    std::vector<std::unique_ptr<asio::io_context>> connectionIo_;
    std::atomic<std::size_t> nextConnectionIo_{0};

    std::shared_ptr<BindLock> bindLock_;
    net::PeerFilter peers_;
    net::PeerFilter apiPeers_;
    net::AcceptFigures portAccepts_;
};

// Releases the binding lock when it goes out of scope.
class BindGuard {
public:
    explicit BindGuard(Engine* e) : engine_(e) {}
    BindGuard(BindGuard&& o) noexcept : engine_(o.engine_) { o.engine_ = nullptr; }
    BindGuard& operator=(BindGuard&&) = delete;
    ~BindGuard() {
        if (engine_) engine_->unlockBinding();
    }

private:
    Engine* engine_;
};

}  // namespace halden::proxy
