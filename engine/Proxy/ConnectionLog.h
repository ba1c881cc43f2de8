// The connection log: per port, the last connections the port served (who
// connected, where to, how much went each way, how it ended). Memory only,
// for this run of the engine; bounded per port and in all, the oldest entry
// dropped first.
//
// A connection enters the log once its client has named its target and
// leaves the open state once: when its relay ends, or when the front
// refuses it or its upstream dial fails. While it relays, the relay counts
// its bytes into the entry's atomics (no lock); the log's lock is taken
// only when an entry begins or ends, and by the readers.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halden::proxy {

enum class ConnProtocol : std::uint8_t { Socks5, Connect, Http };
std::string_view ProtocolName(ConnProtocol p);

// "open" while it relays or dials; then how it ended: "closed" (either side
// ended, or the connection was closed from the control API), "failed" (the
// upstream dial failed, or the port could not serve it), "refused" (the
// upstream reached the target, which refused or could not be reached),
// "timed out" (the dial ran out of time).
enum class ConnState : std::uint8_t { Open, Closed, Failed, Refused, TimedOut };
std::string_view StateName(ConnState s);

// A client's address as the log lists it: "127.0.0.1:51234", "[::1]:51234".
std::string EndpointText(const boost::asio::ip::tcp::endpoint& peer);

// What a connection is, fixed when it begins, and the bytes its relay has
// carried so far. Shared by the log and the connection.
struct LoggedConnection {
    std::uint64_t id = 0;
    std::int64_t port = 0;
    std::int64_t startUnixMs = 0;
    std::chrono::steady_clock::time_point started;
    boost::asio::ip::tcp::endpoint client;  // written out only when listed
    std::string host;                       // as the client named it
    std::int64_t targetPort = 0;
    ConnProtocol protocol = ConnProtocol::Socks5;
    std::atomic<std::uint64_t> up{0};    // client -> target
    std::atomic<std::uint64_t> down{0};  // target -> client
};

class ConnectionLog {
public:
    static constexpr std::size_t kPerPort = 500;
    static constexpr std::size_t kInAll = 20000;

    explicit ConnectionLog(std::size_t perPort = kPerPort, std::size_t inAll = kInAll);
    ConnectionLog(const ConnectionLog&) = delete;
    ConnectionLog& operator=(const ConnectionLog&) = delete;

    struct Start {
        std::int64_t port = 0;
        boost::asio::ip::tcp::endpoint client;
        std::string host;
        std::int64_t targetPort = 0;
        ConnProtocol protocol = ConnProtocol::Socks5;
        // Ends the connection from another thread (close by id): must only
        // post the work to the connection's own executor. May be empty.
        std::function<void()> stop;
    };
    // A new open entry; null while the log is not kept.
    std::shared_ptr<LoggedConnection> begin(Start s);
    // The connection ended; nothing when its entry has been dropped or
    // cleared meanwhile. Only the first end of an entry counts.
    void end(const LoggedConnection& c, ConnState state, std::string error = {});
    // Ends an open connection (its stop runs, outside the lock). False when
    // no open entry has that id.
    bool close(std::uint64_t id);

    struct Row {
        std::uint64_t id = 0;
        std::int64_t port = 0;
        std::int64_t startUnixMs = 0;
        std::string client;  // address:port; IPv6 in brackets, IPv4 in IPv6 form as IPv4
        std::string host;
        std::int64_t targetPort = 0;
        ConnProtocol protocol = ConnProtocol::Socks5;
        std::uint64_t up = 0, down = 0;
        std::int64_t durationMs = 0;  // so far, while open
        ConnState state = ConnState::Open;
        std::string error;
    };
    struct Listing {
        bool keep = true;
        std::uint64_t rev = 0;
        std::vector<Row> rows;  // oldest first
    };
    // The entries of `port` (0: every port). With `since`, only those that
    // began or ended after that revision, and every open one.
    Listing list(std::int64_t port, std::optional<std::uint64_t> since) const;

    // Whether new connections are recorded (true at start). Turning it off
    // clears every ring.
    bool keep() const;
    void setKeep(bool keep);
    void clear();

private:
    struct Entry {
        std::shared_ptr<LoggedConnection> conn;
        ConnState state = ConnState::Open;
        std::string error;
        std::int64_t durationMs = 0;  // once ended
        std::uint64_t changed = 0;    // the revision it began or ended at
        std::function<void()> stop;   // while open
    };
    // With the lock held.
    void dropOldest();
    void dropFromRing(std::int64_t port);
    void clearLocked(std::map<std::uint64_t, Entry>& dropped);
    Row rowOf(const Entry& e, std::chrono::steady_clock::time_point now) const;

    const std::size_t perPort_;
    const std::size_t inAll_;
    mutable std::mutex mutex_;
    bool keep_ = true;
    std::uint64_t nextId_ = 1;
    std::uint64_t rev_ = 0;
    // Every entry kept, by id (the order they began in), and each port's
    // ids, oldest first.
    std::map<std::uint64_t, Entry> entries_;
    std::map<std::int64_t, std::deque<std::uint64_t>> rings_;
};

}  // namespace halden::proxy
