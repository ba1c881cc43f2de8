/*
 * Dials a target through a SOCKS5 server and hands back a connected socket that stands at the
 * first byte of the tunnel. The main Socks5Dial is one coroutine: it looks up the proxy if that is
 * a name, connects, greets, logs in if asked, sends CONNECT and reads the answer. It sets
 * result.step as it goes, so a failure carries the step it happened in, and its failures are built
 * by one lambda that also decides whether time was the cause. The other Socks5Dial wraps it with a
 * deadline of its own.
 */
#include "sps/utils/socks5_client.h"

#include "net/sockets.h"

#include "net/conn_deadline.h"
#include "net/deadline.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <vector>

namespace halden::sps {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

std::string replyText(unsigned char code) {
    switch (code) {
        case 1: return "general SOCKS server failure";
        case 2: return "connection not allowed by ruleset";
        case 3: return "network unreachable";
        case 4: return "host unreachable";
        case 5: return "connection refused";
        case 6: return "TTL expired";
        case 7: return "command not supported";
        case 8: return "address type not supported";
        default: return "unknown code: " + std::to_string(code);
    }
}

}  // namespace

// Cuts at the last colon, so the colons inside a bracketed IPv6 host stay with the host:
// "[::1]:443" gives "::1" and 443. The host itself is not checked and may be empty.
std::optional<HostPort> SplitHostPort(const std::string& target) {
    auto colon = target.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    HostPort hp;
    hp.host = target.substr(0, colon);
    if (hp.host.size() >= 2 && hp.host.front() == '[' && hp.host.back() == ']') {
        hp.host = hp.host.substr(1, hp.host.size() - 2);
    }
    const std::string port = target.substr(colon + 1);
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), hp.port);
    // The whole text after the colon must be a number from 0 to 65535: "80x" stops before the end,
    // and an empty port or one too large for 64 bits sets ec.
    if (ec != std::errc() || p != port.data() + port.size() || hp.port < 0 || hp.port > 65535) {
        return std::nullopt;
    }
    return hp;
}

namespace {

// Opens `sock` for `to` and connects it, without blocking: the socket is
// switched to non-blocking mode once, here (the relay wants it so), and the
// outcome of the connect is read with one getsockopt once it is writable.
asio::awaitable<boost::system::error_code> connectTo(tcp::socket& sock, tcp::endpoint to) {
    boost::system::error_code ec;
    net::openCloexec(sock, to.protocol(), ec);
    if (ec) co_return ec;
    // This has to come before the connect, or ::connect could hold up the thread and the other
    // coroutines running on it.
    sock.non_blocking(true, ec);
    if (ec) co_return ec;
    int rc = 0;
    do {
        rc = ::connect(sock.native_handle(), to.data(), static_cast<socklen_t>(to.size()));
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) co_return ec;
    // errno is read before another call can overwrite it. EINPROGRESS means that the connect goes
    // on in the background; other values are final.
    if (errno != EINPROGRESS) co_return boost::system::error_code(errno, boost::system::system_category());
    co_await sock.async_wait(tcp::socket::wait_write, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return ec;
    // Writable only means that the attempt is over: a refused connect gets here too, with
    // ECONNREFUSED in SO_ERROR, while 0 means connected.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(sock.native_handle(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) ec = boost::system::error_code(err, boost::system::system_category());
    co_return ec;
}

// The addresses of host:service, or nullopt with `ec` set.
asio::awaitable<std::optional<tcp::resolver::results_type>> resolve(tcp::resolver& resolver, const std::string& host,
                                                                    const std::string& service,
                                                                    boost::system::error_code& ec) {
    auto found = co_await resolver.async_resolve(host, service, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::nullopt;
    co_return std::optional<tcp::resolver::results_type>(std::move(found));
}

}  // namespace

asio::awaitable<DialResult> Socks5Dial(const std::string& proxyHost, std::int64_t proxyPort,
                                       const std::string& user, const std::string& password,
                                       const std::string& targetHost, std::int64_t targetPort,
                                       net::ConnDeadline& deadline) {
    DialResult result;
    // The error texts name the hop; they are made only for a failure.
    auto fail = [&](const std::string& why, bool late = false) {
        result.conn.reset();
        // An expired deadline wins over the error passed in: a socket closed for lack of time
        // makes the pending read or write fail with some other text, and the caller needs to see a
        // timeout. A timeout is not blamed on the target, so the flag is cleared.
        result.timedOut = late || deadline.expired();
        if (result.timedOut) result.targetFailed = false;
        const std::string proxyAddr = proxyHost + ":" + std::to_string(proxyPort);
        result.error = "socks connect tcp " + proxyAddr + "->" + targetHost + ":" + std::to_string(targetPort) +
                       ": " + (result.timedOut ? std::string("i/o timeout") : why);
        return std::move(result);
    };
    auto dialFailed = [&](const boost::system::error_code& why) {
        return fail("dial tcp " + proxyHost + ":" + std::to_string(proxyPort) + ": " + why.message());
    };
    // The arguments are checked before any I/O. step is set first to the stage each check belongs
    // to, then put back to Connect. A target port of 0 passes, a proxy port of 0 does not.
    if (proxyPort <= 0 || proxyPort > 65535) co_return fail("invalid proxy port");
    result.step = DialStep::Login;
    if (user.size() > 255 || password.size() > 255) co_return fail("user name or password too long");
    result.step = DialStep::Request;
    if (targetPort < 0 || targetPort > 65535) co_return fail("invalid target port");
    result.step = DialStep::Connect;

    auto ex = co_await asio::this_coro::executor;
    boost::system::error_code ec;
    tcp::socket sock(ex);
    // Watching starts before the connect, so that the limit covers it as well as the handshake.
    // The address loop below reopens this same object instead of making a new one.
    deadline.watch(sock);
    boost::system::error_code literalEc;
    const auto proxyIp = asio::ip::make_address(proxyHost, literalEc);
    if (!literalEc) {
        // An IP literal needs no resolver (whose lookups run one at a time
        // on a thread of their own).
        const tcp::endpoint proxyEndpoint(proxyIp, static_cast<unsigned short>(proxyPort));
        const boost::system::error_code connected = co_await connectTo(sock, proxyEndpoint);
        ec = connected;
    } else {
        // The lookup is not one of the socket's operations: it races the
        // time left of the step.
        tcp::resolver resolver(ex);
        const std::string service = std::to_string(proxyPort);
        const auto left = std::max<std::chrono::steady_clock::duration>(
            deadline.expiry() - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
        auto resolving = resolve(resolver, proxyHost, service, ec);
        // Two layers: the outer optional is empty when the time ran out, the inner one when the
        // lookup failed and left its reason in ec.
        std::optional<std::optional<tcp::resolver::results_type>> endpoints =
            co_await net::withDeadline(std::move(resolving), left);
        if (!endpoints) co_return fail("i/o timeout", true);
        if (!*endpoints) co_return dialFailed(ec);
        // Each address in turn, each on a socket of its own.
        ec = asio::error::host_not_found;
        for (const auto& entry : **endpoints) {
            if (deadline.expired() || deadline.gone()) break;
            boost::system::error_code closed;
            // Frees the socket of the failed attempt so that connectTo can open it again; in the
            // first round there is nothing to close.
            sock.close(closed);
            const tcp::endpoint candidate = entry.endpoint();
            const boost::system::error_code connected = co_await connectTo(sock, candidate);
            ec = connected;
            if (!ec) break;
        }
    }
    if (ec) co_return dialFailed(ec);
    sock.set_option(tcp::no_delay(true), ec);

    // Greeting: version 5, two methods: none, user name/password.
    result.step = DialStep::FirstByte;
    const unsigned char greeting[] = {5, 2, 0, 2};
    co_await asio::async_write(sock, asio::buffer(greeting), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return fail("write greeting: " + ec.message());
    std::array<unsigned char, 2> choice{};
    // async_read waits for both bytes even when they come in separate receives; a connection
    // closed before that gives an error.
    co_await asio::async_read(sock, asio::buffer(choice), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return fail("read greeting reply: " + ec.message());
    result.step = DialStep::Login;
    if (choice[0] != 5) co_return fail("unexpected protocol version " + std::to_string(choice[0]));
    if (choice[1] == 2) {
        std::vector<unsigned char> auth;
        // The message is 1, user length, user, password length, password: "bob" and "secret" make
        // 3 + 3 + 6 = 12 bytes. The length casts lose nothing because both were limited to 255
        // above.
        auth.reserve(3 + user.size() + password.size());
        auth.push_back(1);
        auth.push_back(static_cast<unsigned char>(user.size()));
        auth.insert(auth.end(), user.begin(), user.end());
        auth.push_back(static_cast<unsigned char>(password.size()));
        auth.insert(auth.end(), password.begin(), password.end());
        co_await asio::async_write(sock, asio::buffer(auth), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return fail("write authentication: " + ec.message());
        std::array<unsigned char, 2> status{};
        co_await asio::async_read(sock, asio::buffer(status), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return fail("read authentication reply: " + ec.message());
        if (status[1] != 0) co_return fail("username/password authentication failed");
    } else if (choice[1] != 0) {
        co_return fail("no acceptable authentication methods");
    }

    // CONNECT request.
    result.step = DialStep::Request;
    std::vector<unsigned char> req = {5, 1, 0};
    boost::system::error_code addrEc;
    auto ip = asio::ip::make_address(targetHost, addrEc);
    if (!addrEc && ip.is_v4()) {
        req.push_back(1);
        auto b = ip.to_v4().to_bytes();
        req.insert(req.end(), b.begin(), b.end());
    } else if (!addrEc && ip.is_v6()) {
        req.push_back(4);
        auto b = ip.to_v6().to_bytes();
        req.insert(req.end(), b.begin(), b.end());
    } else {
        // What does not parse as an IP address goes as a name, whose length has to fit in one
        // byte. "example.com" with port 443 makes 4 + 1 + 11 + 2 = 18 bytes, ending in 01 BB.
        if (targetHost.empty() || targetHost.size() > 255) co_return fail("invalid target host");
        req.push_back(3);
        req.push_back(static_cast<unsigned char>(targetHost.size()));
        req.insert(req.end(), targetHost.begin(), targetHost.end());
    }
    req.push_back(static_cast<unsigned char>((targetPort >> 8) & 0xff));
    req.push_back(static_cast<unsigned char>(targetPort & 0xff));
    co_await asio::async_write(sock, asio::buffer(req), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return fail("write connect request: " + ec.message());

    std::array<unsigned char, 4> head{};
    co_await asio::async_read(sock, asio::buffer(head), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return fail("read connect reply: " + ec.message());
    if (head[0] != 5) co_return fail("unexpected protocol version " + std::to_string(head[0]));
    if (head[1] != 0) {
        // Must be set before fail, which moves result out and clears the flag again if the time
        // has run out.
        result.targetFailed = head[1] == 3 || head[1] == 4 || head[1] == 5;
        co_return fail(replyText(head[1]));
    }
    // The bound address and port are still to come. Their value is not used, but they must be read
    // off exactly, or their bytes would show up as the first data of the tunnel.
    std::size_t rest = 0;
    switch (head[3]) {
        case 1: rest = 4 + 2; break;
        case 4: rest = 16 + 2; break;
        case 3: {
            std::array<unsigned char, 1> len{};
            co_await asio::async_read(sock, asio::buffer(len), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return fail("read connect reply: " + ec.message());
            rest = len[0] + 2u;
            break;
        }
        default: co_return fail("unknown address type " + std::to_string(head[3]));
    }
    // The longest case is a name of 255 bytes plus the port, 257 bytes, so rest always fits.
    std::array<unsigned char, 258> bound{};
    co_await asio::async_read(sock, asio::buffer(bound.data(), rest), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return fail("read connect reply: " + ec.message());
    // Only here does the socket leave the coroutine; on a failure it is still a local and closes
    // with the frame.
    result.conn.emplace(std::move(sock));
    co_return std::move(result);
}

// The strings are taken by value, so they live in this coroutine's frame and outlast the
// references handed to the inner dial.
asio::awaitable<DialResult> Socks5Dial(std::string proxyHost, std::int64_t proxyPort, std::string user,
                                       std::string password, std::string targetHost, std::int64_t targetPort,
                                       std::chrono::steady_clock::duration limit) {
    auto ex = co_await asio::this_coro::executor;
    net::ConnDeadline deadline(ex);
    deadline.arm(limit);
    DialResult dial =
        co_await Socks5Dial(proxyHost, proxyPort, user, password, targetHost, targetPort, deadline);
    deadline.disarm();
    co_return dial;
}

}  // namespace halden::sps
