// Server side of SOCKS5: the request reader and the reply builder.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace halden::sps {

// SOCKS5 command codes and reply codes used here.
enum : std::uint8_t { CmdConnect = 1, CmdBind = 2, CmdAssociate = 3 };
enum : std::uint8_t { RepSuccess = 0, RepCommandNotSupported = 7, RepBindError = 9 };

// One SOCKS5 request as received.
struct Request {
    std::uint8_t Version = 0;
    std::uint8_t Command = 0;
    std::uint8_t Reserved = 0;
    std::uint8_t AddressType = 0;
    std::string Addr;  // target: host:port, or [host]:port when the host has a ":"
    std::string Host;  // target host alone (without brackets)
    std::string Port;  // target port, decimal
    std::vector<unsigned char> Raw;  // the bytes received
};

struct RequestResult {
    Request req;
    std::string error;  // empty on success
    bool ok() const { return error.empty(); }
};

// Parses the bytes of one request (see NewRequest for the rules).
RequestResult ParseRequest(std::vector<unsigned char> raw);

// Reads a SOCKS5 request from any Asio async reader (a BufferedConn, a plain
// socket): one read of up to 1024 bytes, repeated and appended while a read
// brings fewer than 4 bytes. The domain host is taken from offset 5 up to the
// last two bytes received (its length byte is not used), so the request must
// arrive whole; the port is the last two bytes. Read errors give
// "read req data fail,ERR: <text>", a version other than 5 gives
// "sosck version supported", a request too short for its address type gives
// "socks request too short".
template <typename Stream>
boost::asio::awaitable<RequestResult> NewRequest(Stream& conn) {
    constexpr std::size_t kMax = 1024;
    std::vector<unsigned char> raw(kMax);
    std::size_t have = 0;
    for (;;) {
        boost::system::error_code ec;
        const std::size_t n = co_await conn.async_read_some(
            boost::asio::buffer(raw.data() + have, kMax - have),
            boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        if (ec) {
            RequestResult r;
            r.error = "read req data fail,ERR: " + ec.message();
            co_return r;
        }
        have += n;
        if (n >= 4 || have == kMax) break;
    }
    raw.resize(have);
    co_return ParseRequest(std::move(raw));
}

// A SOCKS5 reply: version 5, the code, reserved 0, the bound address
// ("host:port"; IPv4, also in IPv6-mapped form, as type 1, anything else as
// type 4) and its port. NewReply(code, "0.0.0.0:0") is the ten bytes
// 05 code 00 01 00 00 00 00 00 00.
std::vector<unsigned char> NewReply(std::uint8_t code, const std::string& boundAddr);

}  // namespace halden::sps
