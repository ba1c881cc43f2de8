#include "upstream.h"

#include "net/peer_filter.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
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

struct Target {
    std::string host;
    std::uint16_t port = 0;
};

asio::awaitable<bool> ReadExact(tcp::socket& s, void* data, std::size_t n) {
    boost::system::error_code ec;
    co_await asio::async_read(s, asio::buffer(data, n), asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
}

asio::awaitable<bool> WriteAll(tcp::socket& s, const std::vector<std::uint8_t>& bytes) {
    boost::system::error_code ec;
    co_await asio::async_write(s, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
}

// Reply with the bound address (IPv4/IPv6 literal, else 0.0.0.0:0).
// Two-byte answers of the method choice and the authentication.
std::vector<std::uint8_t> Pair(std::uint8_t a, std::uint8_t b) {
    std::vector<std::uint8_t> v(2);
    v[0] = a;
    v[1] = b;
    return v;
}

std::vector<std::uint8_t> Reply(std::uint8_t code, const tcp::endpoint* bound = nullptr) {
    std::vector<std::uint8_t> out{0x05, code, 0x00};
    if (bound != nullptr && bound->address().is_v6()) {
        out.push_back(0x04);
        const auto b = bound->address().to_v6().to_bytes();
        out.insert(out.end(), b.begin(), b.end());
    } else {
        out.push_back(0x01);
        std::array<unsigned char, 4> b{};
        if (bound != nullptr) b = bound->address().to_v4().to_bytes();
        out.insert(out.end(), b.begin(), b.end());
    }
    const std::uint16_t port = bound != nullptr ? bound->port() : 0;
    out.push_back(static_cast<std::uint8_t>(port >> 8));
    out.push_back(static_cast<std::uint8_t>(port & 255));
    return out;
}

// Reads the CONNECT request after authentication. Returns the command and
// the target, or nullopt when the request is malformed or cut short.
asio::awaitable<std::optional<std::pair<std::uint8_t, Target>>> ReadRequest(tcp::socket& s, bool& badAddressType) {
    std::array<std::uint8_t, 4> head{};
    if (!co_await ReadExact(s, head.data(), head.size()) || head[0] != 0x05) co_return std::nullopt;
    Target t;
    if (head[3] == 0x01) {
        std::array<unsigned char, 4> b{};
        if (!co_await ReadExact(s, b.data(), b.size())) co_return std::nullopt;
        t.host = asio::ip::address_v4(b).to_string();
    } else if (head[3] == 0x04) {
        std::array<unsigned char, 16> b{};
        if (!co_await ReadExact(s, b.data(), b.size())) co_return std::nullopt;
        t.host = asio::ip::address_v6(b).to_string();
    } else if (head[3] == 0x03) {
        std::uint8_t len = 0;
        if (!co_await ReadExact(s, &len, 1) || len == 0) co_return std::nullopt;
        t.host.resize(len);
        if (!co_await ReadExact(s, t.host.data(), len)) co_return std::nullopt;
    } else {
        badAddressType = true;
        co_return std::nullopt;
    }
    std::array<std::uint8_t, 2> port{};
    if (!co_await ReadExact(s, port.data(), port.size())) co_return std::nullopt;
    t.port = static_cast<std::uint16_t>(port[0] << 8 | port[1]);
    co_return std::make_pair(head[1], t);
}

// Copies one direction until either side ends, then closes both.
asio::awaitable<void> Pump(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to) {
    std::array<char, 16384> buf;
    boost::system::error_code ec;
    for (;;) {
        const std::size_t n = co_await from->async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        co_await asio::async_write(*to, asio::buffer(buf.data(), n), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
    }
    from->close(ec);
    to->close(ec);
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

    bool badAddressType = false;
    auto request = co_await ReadRequest(client, badAddressType);
    if (!request) {
        if (badAddressType) co_await WriteAll(client, Reply(kAddressNotSupported));
        co_return;
    }
    const std::uint8_t command = request->first;
    const Target target = request->second;
    const std::string targetText = target.host + ":" + std::to_string(target.port);
    sim.RecordUpstream(user, verdict, targetText);
    if (command != 0x01) {
        co_await WriteAll(client, Reply(kCommandNotSupported));
        co_return;
    }
    if (verdict.probe) {
        // Probes only check the name; the probe hosts are answered here and
        // nothing leaves the machine.
        if (!sim.IsProbeHost(target.host) || target.port != 443) {
            co_await WriteAll(client, Reply(kNotAllowed));
            co_return;
        }
        if (!co_await WriteAll(client, Reply(kSucceeded))) co_return;
        std::array<char, 512> sink;
        while (!ec) co_await client.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
        co_return;
    }

    // Relay: this machine plays the exit.
    const auto mapped = sim.MapTarget(target.host, target.port);
    const std::string host = mapped.first;
    const std::uint16_t port = mapped.second;
    tcp::resolver resolver(client.get_executor());
    auto endpoints = co_await resolver.async_resolve(host, std::to_string(port),
                                                     asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        co_await WriteAll(client, Reply(kHostUnreachable));
        co_return;
    }
    auto remote = std::make_shared<tcp::socket>(client.get_executor());
    co_await asio::async_connect(*remote, endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        co_await WriteAll(client, Reply(kRefused));
        co_return;
    }
    const tcp::endpoint bound = remote->local_endpoint(ec);
    if (!co_await WriteAll(client, Reply(kSucceeded, &bound))) co_return;
    auto local = std::make_shared<tcp::socket>(std::move(client));
    asio::co_spawn(local->get_executor(), Pump(remote, local), asio::detached);
    co_await Pump(local, remote);
}

struct UpstreamHolder {
    tcp::acceptor acceptor;
    net::PeerFilter peers;
};

asio::awaitable<void> Accept(std::shared_ptr<UpstreamHolder> h, Sim& sim) {
    for (;;) {
        boost::system::error_code ec;
        tcp::socket s = co_await h->acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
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
