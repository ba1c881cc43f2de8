// SOCKS5 client dialer (RFC 1928 with RFC 1929 user name/password).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace halden::net {
class ConnDeadline;
}

namespace halden::sps {

// The steps of a dial, in order: connecting to the server (its name looked
// up first), waiting for its first byte (the answer to the greeting), the
// login (user name and password, when the server asks for them), and its
// answer to the CONNECT request (given once it has reached the target).
enum class DialStep { Connect, FirstByte, Login, Request };

struct DialResult {
    std::optional<boost::asio::ip::tcp::socket> conn;  // the tunnel, when the dial succeeded
    std::string error;                                 // set when it failed
    DialStep step = DialStep::Connect;                 // the step it ended in
    bool timedOut = false;                             // failed because its time ran out
    // The upstream logged in and answered the CONNECT with "network
    // unreachable", "host unreachable" or "connection refused" (codes 3, 4,
    // 5): the target failed, not the upstream.
    bool targetFailed = false;
};

// Connects to the SOCKS5 server at proxyHost:proxyPort, offers methods 00 and
// 02 (in that order), authenticates when the server picks 02, and asks it to
// CONNECT to targetHost:targetPort. IP literals travel as address type 1/4,
// other hosts as type 3 (not resolved here). Every reply is read step by
// step, so servers that answer one step per receive work. Connect and
// handshake together must finish within `limit`; past it the dial fails
// with "... i/o timeout" and its socket is closed.
inline constexpr std::chrono::seconds kDialLimit{15};
boost::asio::awaitable<DialResult> Socks5Dial(std::string proxyHost, std::int64_t proxyPort,
                                              std::string user, std::string password,
                                              std::string targetHost, std::int64_t targetPort,
                                              std::chrono::steady_clock::duration limit = kDialLimit);

// The same as one step of a connection: `deadline` is armed by the caller
// with the step's limit (and may close the dial when the client leaves,
// see ConnDeadline::closeWhenGone); the caller disarms it when this returns.
boost::asio::awaitable<DialResult> Socks5Dial(const std::string& proxyHost, std::int64_t proxyPort,
                                              const std::string& user, const std::string& password,
                                              const std::string& targetHost, std::int64_t targetPort,
                                              net::ConnDeadline& deadline);

// Splits "host:port" / "[v6]:port" into its parts; nullopt when it does not.
struct HostPort {
    std::string host;
    std::int64_t port = 0;
};
std::optional<HostPort> SplitHostPort(const std::string& target);

}  // namespace halden::sps
