#include "upstream.h"

#include "net/peer_filter.h"
#include "sps/utils/functionsV2.h"
#include "sps/utils/socks5.h"
#include "sps/utils/util.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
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

asio::awaitable<void> Session(tcp::socket client, Sim& sim) {
    boost::system::error_code ec;
    if (sim.Mode() == UpstreamMode::Drop) {
        client.close(ec);
        co_return;
    }
    // Greeting: version 5, the offered methods; 02 (user name and
    // password) is the only one accepted.
    std::array<std::uint8_t, 2> greet{};
    if (!co_await ReadExact(client, greet.data(), greet.size()) || greet[0] != 0x05) co_return;
    std::vector<std::uint8_t> methods(greet[1]);
    if (!methods.empty() && !co_await ReadExact(client, methods.data(), methods.size())) co_return;
    if (std::find(methods.begin(), methods.end(), 0x02) == methods.end()) {
        co_await WriteAll(client, Pair(0x05, 0xFF));
        co_return;
    }
    if (!co_await WriteAll(client, Pair(0x05, 0x02))) co_return;

    // RFC 1929: version 1, user name, password.
    std::array<std::uint8_t, 2> authHead{};
    if (!co_await ReadExact(client, authHead.data(), authHead.size()) || authHead[0] != 0x01) co_return;
    std::string user(authHead[1], '\0');
    if (!user.empty() && !co_await ReadExact(client, user.data(), user.size())) co_return;
    std::uint8_t plen = 0;
    if (!co_await ReadExact(client, &plen, 1)) co_return;
    std::string password(plen, '\0');
    if (plen > 0 && !co_await ReadExact(client, password.data(), password.size())) co_return;

    UpstreamVerdict verdict;
    if (sim.Mode() == UpstreamMode::Refuse) verdict.reason = "refused by the admin interface";
    else verdict = sim.CheckUpstream(user, password);
    if (!verdict.ok) {
        sim.RecordUpstream(user, verdict, "");
        co_await WriteAll(client, Pair(0x01, 0x01));
        co_return;
    }
    if (!co_await WriteAll(client, Pair(0x01, 0x00))) co_return;

    const sps::RequestResult request = co_await sps::NewRequest(client);
    if (!request.ok()) {
        co_await WriteAll(client, Reply(kAddressNotSupported));
        co_return;
    }
    const std::uint8_t command = request.req.Command;
    long port = 0;
    try {
        port = std::stol(request.req.Port);
    } catch (const std::exception&) {
    }
    if (port <= 0 || port > 65535 || request.req.Host.empty()) {
        co_await WriteAll(client, Reply(kAddressNotSupported));
        co_return;
    }
    const std::string targetHost = request.req.Host;
    const std::uint16_t targetPort = static_cast<std::uint16_t>(port);
    sim.RecordUpstream(user, verdict, request.req.Addr);
    if (command != 0x01) {
        co_await WriteAll(client, Reply(kCommandNotSupported));
        co_return;
    }
    if (verdict.probe) {
        // Probes only check the name; the probe hosts are answered here and
        // nothing leaves the machine.
        if (!sim.IsProbeHost(targetHost) || targetPort != 443) {
            co_await WriteAll(client, Reply(kNotAllowed));
            co_return;
        }
        if (!co_await WriteAll(client, Reply(kSucceeded))) co_return;
        std::array<char, 512> sink;
        while (!ec) co_await client.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
        co_return;
    }

    // Relay: this machine plays the exit.
    const auto mapped = sim.MapTarget(targetHost, targetPort);
    const std::string host = mapped.first;
    const std::uint16_t mappedPort = mapped.second;
    tcp::resolver resolver(client.get_executor());
    auto endpoints = co_await resolver.async_resolve(host, std::to_string(mappedPort),
                                                     asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        co_await WriteAll(client, Reply(kHostUnreachable));
        co_return;
    }
    tcp::socket remote(client.get_executor());
    co_await asio::async_connect(remote, endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        co_await WriteAll(client, Reply(kRefused));
        co_return;
    }
    const tcp::endpoint bound = remote.local_endpoint(ec);
    const std::string boundText = bound.address().to_string() + ":" + std::to_string(bound.port());
    if (!co_await WriteAll(client, Reply(kSucceeded, boundText))) co_return;
    // Both sockets live on this session's strand, as the relay requires.
    co_await sps::ioBindV2(client, remote);
}

struct UpstreamHolder {
    tcp::acceptor acceptor;
    net::PeerFilter peers;
};

asio::awaitable<void> Accept(std::shared_ptr<UpstreamHolder> h, Sim& sim) {
    for (;;) {
        boost::system::error_code ec;
        // Each connection gets a strand of its own: the relay's two directions
        // close each other's sockets.
        tcp::socket s = co_await h->acceptor.async_accept(asio::make_strand(h->acceptor.get_executor()),
                                                          asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            if (!h->acceptor.is_open() || ec == asio::error::operation_aborted) co_return;
            continue;
        }
        auto ep = s.remote_endpoint(ec);
        if (ec || !h->peers.allows(ep.address())) {
            s.close(ec);
            continue;
        }
        asio::co_spawn(s.get_executor(), Session(std::move(s), sim), asio::detached);
    }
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
    asio::co_spawn(io, Accept(h, sim), [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
    });
    return bound;
}

}  // namespace halden::sim
