// The connection handler of a proxy port: sniff the first receive, speak the
// local side of SOCKS5 or read the HTTP proxy head, look up the port's
// binding, dial the upstream with the relay user name and relay both ways.
#include "Proxy/Auth.h"
#include "Proxy/Center.h"
#include "Proxy/ConnectionLog.h"
#include "sps/http/structs.h"
#include "sps/utils/functionsV2.h"
#include "sps/utils/socks5.h"
#include "sps/utils/socks5_client.h"
#include "sps/utils/util.h"

#include "net/conn_deadline.h"
#include "net/connection_cap.h"
#include "util/log.h"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <memory>

namespace halden::proxy {

namespace {

using sps::BufferedConn;

// A time limit in ms from the environment variable `name` when it is set to
// a positive number, else `fallback`.
std::chrono::milliseconds limitFromEnv(const char* name, std::chrono::milliseconds fallback) {
    const char* v = std::getenv(name);
    const long ms = v != nullptr ? std::atol(v) : 0;
    return ms > 0 ? std::chrono::milliseconds(ms) : fallback;
}
// From accept to a complete request (SOCKS5) or head (HTTP): 20 s, or
// HALDEN_FRONT_DEADLINE_MS (read once; tests use a short one).
std::chrono::milliseconds frontDeadline() {
    static const std::chrono::milliseconds limit = limitFromEnv("HALDEN_FRONT_DEADLINE_MS", std::chrono::seconds(20));
    return limit;
}
// The upstream dial of a client connection: sps::kDialLimit (15 s), or
// HALDEN_DIAL_LIMIT_MS (read once; tests use a short one).
std::chrono::milliseconds dialLimit() {
    static const std::chrono::milliseconds limit = limitFromEnv("HALDEN_DIAL_LIMIT_MS", sps::kDialLimit);
    return limit;
}
// Connections in their front at once, in all and from one peer address;
// further ones are closed at once.
constexpr std::size_t kMaxInFront = 1024;
constexpr std::size_t kMaxInFrontPerPeer = 64;
constexpr std::string_view kConnectEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";

asio::awaitable<boost::system::error_code> writeAll(BufferedConn& conn, asio::const_buffer data) {
    boost::system::error_code ec;
    co_await asio::async_write(conn, data, asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
}

// The refusal every client gets, whatever protocol it speaks; then close.
std::string refusalText(const std::string& message) {
    return "HTTP/1.1 401 Unauthorized\nContent-Type: text/plain; charset=utf-8\nWWW-Authenticate: Basic "
           "realm=\"proxy\"\n\nerrorMsg: " +
           message;
}

asio::awaitable<void> refuse(BufferedConn& conn, std::string message) {
    const std::string text = refusalText(message);
    co_await writeAll(conn, asio::buffer(text));
    sps::CloseConn(conn);
}

struct Target {
    std::string addr;        // host:port
    std::string firstChunk;  // sent to the tunnel first: a plain request's rewritten head,
                             // or what came after a CONNECT head or a SOCKS5 request
    ConnProtocol protocol = ConnProtocol::Socks5;
};

// Refusal texts.
const std::string kUnsupported = "Unsupported protocol";
const std::string kBindRefused = "CMD_BIND_ERROR";
const std::string kAssociateRefused = "CMD_ASSOCIATE_ERROR";
const std::string kNoBinding = "No IP selected for this port";
const std::string kEmptyBinding = "The IP specified by the port is not available";
const std::string kNoForward = "Service acquisition failed";
const std::string kHeadTimeout = "http decoder read err:i/o timeout";

// SOCKS5 server side up to the target. Empty result: the client was refused.
asio::awaitable<std::optional<Target>> socks5Front(BufferedConn& conn) {
    std::array<unsigned char, 299> greeting;
    boost::system::error_code ec;
    co_await conn.async_read_some(asio::buffer(greeting), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        const std::string why = ec.message();
        co_await refuse(conn, why);
        co_return std::nullopt;
    }
    static constexpr unsigned char kNoAuth[] = {5, 0};
    const boost::system::error_code written = co_await writeAll(conn, asio::buffer(kNoAuth));
    if (written) {
        sps::CloseConn(conn);
        co_return std::nullopt;
    }
    sps::RequestResult req = co_await sps::NewRequest(conn);
    if (!req.ok()) {
        co_await refuse(conn, req.error);
        co_return std::nullopt;
    }
    const std::string bound = "0.0.0.0:0";
    switch (req.req.Command) {
        case sps::CmdConnect: {
            const auto reply = sps::NewReply(sps::RepSuccess, bound);
            co_await writeAll(conn, asio::buffer(reply));
            break;
        }
        case sps::CmdBind: {
            const auto reply = sps::NewReply(sps::RepBindError, bound);
            co_await writeAll(conn, asio::buffer(reply));
            co_await refuse(conn, kBindRefused);
            co_return std::nullopt;
        }
        case sps::CmdAssociate: {
            const auto reply = sps::NewReply(sps::RepSuccess, bound);
            co_await writeAll(conn, asio::buffer(reply));
            co_await refuse(conn, kAssociateRefused);
            co_return std::nullopt;
        }
        default:
            break;
    }
    // Bytes the client sent right after its request (without waiting for
    // the reply) are the tunnel's first bytes.
    std::string early(req.req.Early.begin(), req.req.Early.end());
    co_return Target{req.req.Addr, std::move(early), ConnProtocol::Socks5};
}

// HTTP proxy front up to the target. Empty result: the client was refused or
// the connection closed.
asio::awaitable<std::optional<Target>> httpFront(BufferedConn& conn) {
    sps::http::HTTPRequestResult head = co_await sps::http::NewHTTPRequest(conn, BufferedConn::kPeekSize);
    if (head.close) co_return std::nullopt;
    if (!head.ok()) {
        co_await refuse(conn, head.error);
        co_return std::nullopt;
    }
    if (head.req.Method == "CONNECT") {
        // The tunnel starts after the head: bytes the client sent along
        // with it (a TLS hello that did not wait for the reply) go through
        // the tunnel first.
        std::string& bytes = head.req.HeadBuf;
        const bool whole = co_await sps::http::ReadRestOfHead(conn, bytes, BufferedConn::kPeekSize);
        if (!whole) {
            sps::CloseConn(conn);
            co_return std::nullopt;
        }
        const boost::system::error_code written = co_await writeAll(conn, asio::buffer(kConnectEstablished));
        if (written) {
            sps::CloseConn(conn);
            co_return std::nullopt;
        }
        co_return Target{head.req.Host, bytes.substr(sps::http::HeadEnd(bytes)), ConnProtocol::Connect};
    }
    // A plain request: the connection goes to this request's host, and so
    // does every later request the client sends on it (relayed unread), so
    // the connection's log entry names the host its requests reach.
    co_return Target{head.req.Host, sps::http::RewriteFirstChunk(head.req.HeadBuf), ConnProtocol::Http};
}

// From accept to a complete SOCKS5 request or HTTP head. `http` tells,
// once sniffed, that the client speaks HTTP.
asio::awaitable<std::optional<Target>> front(BufferedConn& conn, bool& http) {
    co_await conn.Fill();
    const auto prefix = conn.Peeked();
    const bool socks5 = sps::IsSocks5(prefix);
    http = !socks5 && sps::IsHTTP(prefix);
    if (!socks5 && !http) {
        co_await refuse(conn, kUnsupported);
        co_return std::nullopt;
    }
    auto speaking = socks5 ? socks5Front(conn) : httpFront(conn);
    std::optional<Target> target = co_await std::move(speaking);
    co_return target;
}

// Connections still in their front, across the engine and per peer address.
net::ConnectionCap& frontCap() {
    // Never destroyed: connection threads may still run while static
    // destructors do.
    static auto* cap = new std::shared_ptr<net::ConnectionCap>(net::ConnectionCap::create(
        {kMaxInFront, kMaxInFrontPerPeer}, "proxy ports", "are still sending their request"));
    return **cap;
}

// A last word for an HTTP client whose head did not come in time, sent only
// if the socket takes it at once.
void refuseLateHead(BufferedConn& conn) {
    const std::string text = refusalText(kHeadTimeout);
    boost::system::error_code ec;
    conn.non_blocking(true, ec);
    if (!ec) conn.write_some(asio::buffer(text), ec);
}

// What the front's time limit needs when it passes: the connection, and
// whether it has turned out to speak HTTP.
struct FrontExpiry {
    BufferedConn* conn;
    const bool* http;
};
void onFrontExpiry(void* context) {
    const auto* expiry = static_cast<const FrontExpiry*>(context);
    if (*expiry->http) refuseLateHead(*expiry->conn);
}

// What closing a connection from the control API ends: its client socket
// and, once dialled, its tunnel. Touched only on the connection's thread; the
// log reaches it through a weak pointer posted there, so it is gone once the
// handler has ended.
struct Stopper {
    BufferedConn* client = nullptr;
    tcp::socket* tunnel = nullptr;
    bool stopped = false;

    void stop() {
        stopped = true;
        if (tunnel != nullptr) sps::CloseConn(*tunnel);
        sps::CloseConn(*client);
    }
};

std::function<void()> stopperFor(const std::shared_ptr<Stopper>& stopper, const asio::any_io_executor& ex) {
    return [ex, weak = std::weak_ptr<Stopper>(stopper)] {
        asio::post(ex, [weak] {
            if (const std::shared_ptr<Stopper> s = weak.lock()) s->stop();
        });
    };
}

// A connection's entry in the log (none while the log is not kept), ended
// once when the handler ends: "closed" unless a step said otherwise.
class LogEntry {
public:
    explicit LogEntry(std::shared_ptr<LoggedConnection> c) : conn_(std::move(c)) {}
    LogEntry(const LogEntry&) = delete;
    LogEntry& operator=(const LogEntry&) = delete;
    ~LogEntry() {
        if (conn_) Engine::instance().connectionLog().end(*conn_, state_, std::move(error_));
    }
    void endAs(ConnState state, std::string error) {
        state_ = state;
        error_ = std::move(error);
    }
    std::atomic<std::uint64_t>* up() { return conn_ ? &conn_->up : nullptr; }
    std::atomic<std::uint64_t>* down() { return conn_ ? &conn_->down : nullptr; }

private:
    std::shared_ptr<LoggedConnection> conn_;
    ConnState state_ = ConnState::Closed;
    std::string error_;
};

// How a failed dial ends its entry.
ConnState dialEnd(const sps::DialResult& dial) {
    if (dial.timedOut) return ConnState::TimedOut;
    if (dial.targetFailed) return ConnState::Refused;
    return ConnState::Failed;
}

}  // namespace

// A connection of a port from its dial to its end, in the port's figures.
struct OpenConnection {
    PortCounters* counters;
    explicit OpenConnection(PortCounters* c) : counters(c) {
        if (counters == nullptr) return;
        counters->connections.fetch_add(1, std::memory_order_relaxed);
        counters->open.fetch_add(1, std::memory_order_relaxed);
    }
    OpenConnection(const OpenConnection&) = delete;
    OpenConnection& operator=(const OpenConnection&) = delete;
    ~OpenConnection() {
        if (counters != nullptr) counters->open.fetch_sub(1, std::memory_order_relaxed);
    }
};

std::size_t ConnectionsInFront() { return frontCap().held(); }

namespace {
std::atomic<std::int64_t> relaysOpen{0};

// A relay from its dial to its end, in the engine's figure.
struct OpenRelay {
    OpenRelay() { relaysOpen.fetch_add(1, std::memory_order_relaxed); }
    OpenRelay(const OpenRelay&) = delete;
    OpenRelay& operator=(const OpenRelay&) = delete;
    ~OpenRelay() { relaysOpen.fetch_sub(1, std::memory_order_relaxed); }
};
}  // namespace

std::int64_t RelaysOpen() { return relaysOpen.load(std::memory_order_relaxed); }

FrontRefusals FrontRefusalCounts() {
    const net::ConnectionCap::Refusals capped = frontCap().refusals();
    FrontRefusals r;
    r.frontFull = capped.total;
    r.peerFrontFull = capped.perPeer;
    r.outOfDescriptors = Engine::instance().portAccepts().outOfDescriptors.load(std::memory_order_relaxed);
    return r;
}

bool FrontAccepting() {
    if (Engine::instance().portAccepts().backingOff.load(std::memory_order_relaxed) > 0) return false;
    return frontCap().held() < kMaxInFront;
}

asio::awaitable<void> handleHTTPProxy(tcp::socket sock, std::int64_t port) {
    net::ConnectionCap::Slot slot;
    tcp::endpoint peer;
    {
        boost::system::error_code ec;
        peer = sock.remote_endpoint(ec);
        if (!ec) slot = frontCap().take(peer.address());
        if (!slot) {
            sock.close(ec);
            co_return;
        }
    }
    sps::TuneAccepted(sock, kProxyKeepAliveSeconds);
    {
        // Every step of the connection works without blocking (the relay
        // needs it): set once, before Asio would set it for itself.
        boost::system::error_code ec;
        sock.non_blocking(true, ec);
    }
    BufferedConn conn(std::move(sock));
    // One timer for every step of the connection: the front's limit, then
    // the dial's.
    net::ConnDeadline deadline(conn.get_executor());
    bool http = false;
    FrontExpiry expiry{&conn, &http};
    deadline.arm(frontDeadline(), &onFrontExpiry, &expiry);
    deadline.watch(conn.socket());
    std::optional<Target> target = co_await front(conn, http);
    const bool late = deadline.expired();
    deadline.disarm();
    slot.release();
    if (late) {
        // Silent, or too slow to finish its request (an HTTP client has had
        // its last word).
        sps::CloseConn(conn);
        co_return;
    }
    if (!target) co_return;
    // The prefix is no longer needed: keep the buffer only while it still
    // holds bytes the client sent and the relay has not yet read.
    conn.ReleaseWhenDrained();

    // From here on the connection is in the port's log.
    const auto hp = sps::SplitHostPort(target->addr);
    auto stopper = std::make_shared<Stopper>();
    stopper->client = &conn;
    LogEntry logged(Engine::instance().connectionLog().begin(
        {port, peer, hp ? hp->host : target->addr, hp ? hp->port : 0, target->protocol,
         stopperFor(stopper, conn.get_executor())}));

    Engine::Binding found = Engine::instance().lookupWithCounters(port);
    const std::shared_ptr<const Session>& binding = found.session;
    const std::string* refusal = nullptr;
    if (!binding) {
        refusal = &kNoBinding;
    } else if (binding->Sn.empty()) {
        refusal = &kEmptyBinding;
    } else if (binding->ForwardIp.empty() || binding->ForwardPort == 0) {
        refusal = &kNoForward;
    }
    if (refusal != nullptr) {
        logged.endAs(ConnState::Failed, *refusal);
        co_await refuse(conn, *refusal);
        co_return;
    }
    if (!hp) {
        const std::string why = "address " + target->addr + ": missing port in address";
        logged.endAs(ConnState::Failed, why);
        co_await refuse(conn, why);
        co_return;
    }
    // This connection counts for the port as bound now (a rebind starts the
    // port's figures afresh; this connection then counts no more there).
    std::shared_ptr<PortCounters> counters = PortCountersOn() ? found.counters : nullptr;
    OpenConnection counted(counters.get());
    // The credentials of the latest start: a restart with a new password or
    // another account applies to connections of ports opened before it.
    const Auth auth = CurrentAuth();
    const std::string relayUser = RelayUserName(auth.user, *binding);
    deadline.arm(dialLimit());
    deadline.closeWhenGone(conn.socket());
    sps::DialResult dial =
        co_await sps::Socks5Dial(binding->ForwardIp, binding->ForwardPort, relayUser, auth.password, hp->host,
                                 hp->port, deadline);
    const bool gone = deadline.gone();
    deadline.disarm(&conn.socket());
    if (gone || stopper->stopped) {
        // The client left while the dial was in progress (the dial has been
        // ended and its socket closed), or the connection was closed from
        // the control API.
        if (dial.conn) sps::CloseConn(*dial.conn);
        sps::CloseConn(conn);
        co_return;
    }
    // The port's health follows every dial's outcome, counted or not.
    PortCounters* health = found.counters.get();
    if (!dial.conn) {
        if (health != nullptr) health->dialFailed(dial.error, dial.targetFailed);
        logged.endAs(dialEnd(dial), dial.error);
        co_await refuse(conn, dial.error);
        co_return;
    }
    if (health != nullptr) health->dialSucceeded();
    OpenRelay relaying;
    tcp::socket& tunnel = *dial.conn;
    stopper->tunnel = &tunnel;
    if (!target->firstChunk.empty()) {
        boost::system::error_code ec;
        co_await asio::async_write(tunnel, asio::buffer(target->firstChunk),
                                   asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            sps::CloseConn(tunnel);
            sps::CloseConn(conn);
            co_return;
        }
        sps::LiveCount sent{counters ? &counters->up : nullptr, logged.up()};
        sent.add(target->firstChunk.size());
        target->firstChunk = std::string();
    }
    sps::LiveCounts live;
    live.aToB.connection = logged.up();
    live.bToA.connection = logged.down();
    if (counters) {
        live.aToB.port = &counters->up;
        live.bToA.port = &counters->down;
    }
    co_await sps::ioBindV2(conn, tunnel, live);
}

}  // namespace halden::proxy
