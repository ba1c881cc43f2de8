#include "upstream.h"

#include "net/accept.h"
#include "net/peer_filter.h"
#include "net/spawn.h"
#include "sps/utils/functionsV2.h"
#include "sps/utils/socks5.h"
#include "sps/utils/util.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <memory>
#include <stdexcept>
#include <vector>

namespace halden::sim {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// SOCKS5 reply codes (RFC 1928, section 6).
constexpr std::uint8_t kSucceeded = 0x00;
constexpr std::uint8_t kNotAllowed = 0x02;
constexpr std::uint8_t kHostUnreachable = 0x04;
constexpr std::uint8_t kRefused = 0x05;
constexpr std::uint8_t kCommandNotSupported = 0x07;
constexpr std::uint8_t kAddressNotSupported = 0x08;

asio::awaitable<bool> ReadExact(tcp::socket& s, void* data, std::size_t n) {
    boost::system::error_code ec;
    co_await asio::async_read(s, asio::buffer(data, n), asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
}

// The bytes are taken by value: a temporary bound to a reference parameter
// would have to live across the suspension, which g++ 12 gets wrong.
asio::awaitable<bool> WriteAll(tcp::socket& s, std::vector<std::uint8_t> bytes) {
    boost::system::error_code ec;
    co_await asio::async_write(s, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
}

// Two-byte answers of the method choice and the authentication.
std::vector<std::uint8_t> Pair(std::uint8_t a, std::uint8_t b) {
    std::vector<std::uint8_t> v(2);
    v[0] = a;
    v[1] = b;
    return v;
}

std::vector<std::uint8_t> Reply(std::uint8_t code, std::string_view bound = "0.0.0.0:0") {
    const auto bytes = sps::NewReply(code, std::string(bound));
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// A reply with the given code and the bound address 0.0.0.0:0.
asio::awaitable<bool> ReplyCode(tcp::socket& s, std::uint8_t code) {
    std::vector<std::uint8_t> bytes = Reply(code);
    const bool sent = co_await WriteAll(s, std::move(bytes));
    co_return sent;
}

// Waits as long as the admin interface asks before a CONNECT is answered
// (a slow exit).
asio::awaitable<void> ReplyDelay(tcp::socket& s, const Sim& sim) {
    const auto delay = sim.ReplyDelay();
    if (delay.count() == 0) co_return;
    asio::steady_timer timer(s.get_executor());
    timer.expires_after(delay);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// Reads and discards until the client closes.
asio::awaitable<void> DrainUntilClosed(tcp::socket& s) {
    boost::system::error_code ec;
    std::array<char, 512> sink;
    while (!ec) {
        co_await s.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
    }
}

asio::awaitable<void> Session(tcp::socket client, Sim& sim) {
    boost::system::error_code ec;
    if (sim.Mode() == UpstreamMode::Drop) {
        client.close(ec);
        co_return;
    }
    if (sim.Mode() == UpstreamMode::Stall) {
        // Takes what the client sends and answers nothing; the session ends
        // when the client gives up.
        co_await DrainUntilClosed(client);
        co_return;
    }
    // Greeting: version 5, the offered methods; 02 (user name and
    // password) is the only one accepted.
    std::array<std::uint8_t, 2> greet{};
    const bool greeted = co_await ReadExact(client, greet.data(), greet.size());
    if (!greeted || greet[0] != 0x05) co_return;
    std::vector<std::uint8_t> methods(greet[1]);
    if (!methods.empty()) {
        const bool read = co_await ReadExact(client, methods.data(), methods.size());
        if (!read) co_return;
    }
    if (std::find(methods.begin(), methods.end(), 0x02) == methods.end()) {
        std::vector<std::uint8_t> noMethod = Pair(0x05, 0xFF);
        co_await WriteAll(client, std::move(noMethod));
        co_return;
    }
    std::vector<std::uint8_t> chosen = Pair(0x05, 0x02);
    const bool choiceSent = co_await WriteAll(client, std::move(chosen));
    if (!choiceSent) co_return;

    // RFC 1929: version 1, user name, password.
    std::array<std::uint8_t, 2> authHead{};
    const bool headRead = co_await ReadExact(client, authHead.data(), authHead.size());
    if (!headRead || authHead[0] != 0x01) co_return;
    std::string user(authHead[1], '\0');
    if (!user.empty()) {
        const bool read = co_await ReadExact(client, user.data(), user.size());
        if (!read) co_return;
    }
    std::uint8_t plen = 0;
    const bool lenRead = co_await ReadExact(client, &plen, 1);
    if (!lenRead) co_return;
    std::string password(plen, '\0');
    if (plen > 0) {
        const bool read = co_await ReadExact(client, password.data(), password.size());
        if (!read) co_return;
    }

    // A dead exit: the upstream cannot reach it and gives up on the
    // connection, or waits on it for ever.
    const ExitFault fault = sim.FaultOf(user);
    if (fault == ExitFault::Drop) {
        client.close(ec);
        co_return;
    }
    if (fault == ExitFault::Stall) {
        co_await DrainUntilClosed(client);
        co_return;
    }
    UpstreamVerdict verdict;
    if (sim.Mode() == UpstreamMode::Refuse) verdict.reason = "refused by the admin interface";
    else verdict = sim.CheckUpstream(user, password);
    if (!verdict.ok) {
        sim.RecordUpstream(user, verdict, "");
        std::vector<std::uint8_t> failed = Pair(0x01, 0x01);
        co_await WriteAll(client, std::move(failed));
        co_return;
    }
    std::vector<std::uint8_t> accepted = Pair(0x01, 0x00);
    const bool acceptSent = co_await WriteAll(client, std::move(accepted));
    if (!acceptSent) co_return;

    const sps::RequestResult request = co_await sps::NewRequest(client);
    if (!request.ok()) {
        co_await ReplyCode(client, kAddressNotSupported);
        co_return;
    }
    const std::uint8_t command = request.req.Command;
    long port = 0;
    try {
        port = std::stol(request.req.Port);
    } catch (const std::exception&) {
    }
    if (port <= 0 || port > 65535 || request.req.Host.empty()) {
        co_await ReplyCode(client, kAddressNotSupported);
        co_return;
    }
    const std::string targetHost = request.req.Host;
    const std::uint16_t targetPort = static_cast<std::uint16_t>(port);
    sim.RecordUpstream(user, verdict, request.req.Addr);
    if (command != 0x01) {
        co_await ReplyCode(client, kCommandNotSupported);
        co_return;
    }
    if (verdict.probe) {
        // Probes only check the name; the probe hosts are answered here and
        // nothing leaves the machine.
        if (!sim.IsProbeHost(targetHost) || targetPort != 443) {
            co_await ReplyCode(client, kNotAllowed);
            co_return;
        }
        co_await ReplyDelay(client, sim);
        const bool sent = co_await ReplyCode(client, kSucceeded);
        if (!sent) co_return;
        co_await DrainUntilClosed(client);
        co_return;
    }

    // Relay: this machine plays the exit.
    const auto mapped = sim.MapTarget(targetHost, targetPort);
    const std::string host = mapped.first;
    const std::uint16_t mappedPort = mapped.second;
    tcp::resolver resolver(client.get_executor());
    const std::string service = std::to_string(mappedPort);
    auto endpoints = co_await resolver.async_resolve(host, service, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        co_await ReplyCode(client, kHostUnreachable);
        co_return;
    }
    tcp::socket remote(client.get_executor());
    co_await asio::async_connect(remote, endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        co_await ReplyCode(client, kRefused);
        co_return;
    }
    co_await ReplyDelay(client, sim);
    const tcp::endpoint bound = remote.local_endpoint(ec);
    std::vector<std::uint8_t> success = Reply(kSucceeded, bound.address().to_string() + ":" + std::to_string(bound.port()));
    const bool sent = co_await WriteAll(client, std::move(success));
    if (!sent) co_return;
    // Both sockets live on this session's strand, as the relay requires.
    co_await sps::ioBindV2(client, remote);
}

struct UpstreamHolder {
    tcp::acceptor acceptor;
    net::PeerFilter peers;
};

void StartSession(tcp::socket s, Sim& sim) {
    auto ex = s.get_executor();
    net::spawnLogged(ex, Session(std::move(s), sim), "upstream session");
}

asio::awaitable<void> Accept(std::shared_ptr<UpstreamHolder> h, Sim& sim) {
    net::AcceptOptions options;
    options.tag = "UPSTREAM";
    options.peers = &h->peers;
    // Each connection gets a strand of its own: the relay's two directions
    // close each other's sockets.
    auto base = h->acceptor.get_executor();
    options.nextExecutor = [base]() -> asio::any_io_executor { return asio::make_strand(base); };
    net::OnConnection onConnection = [&sim](tcp::socket s) { StartSession(std::move(s), sim); };
    co_await net::acceptLoop(h->acceptor, std::move(options), std::move(onConnection));
}

}  // namespace

unsigned short StartUpstream(asio::io_context& io, Sim& sim, const std::string& bindAddress, unsigned short port,
                             const std::string& peers) {
    auto h = std::make_shared<UpstreamHolder>(UpstreamHolder{tcp::acceptor(io), net::PeerFilter::parse(peers)});
    const tcp::endpoint ep(asio::ip::make_address(bindAddress), port);
    h->acceptor.open(ep.protocol());
    h->acceptor.set_option(asio::socket_base::reuse_address(true));
    h->acceptor.bind(ep);
    h->acceptor.listen(asio::socket_base::max_listen_connections);
    const unsigned short bound = h->acceptor.local_endpoint().port();
    net::spawnLogged(io.get_executor(), Accept(h, sim), "upstream listener");
    return bound;
}

}  // namespace halden::sim
