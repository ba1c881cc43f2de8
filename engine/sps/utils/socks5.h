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
    std::vector<unsigned char> Raw;    // the request's own bytes
    std::vector<unsigned char> Early;  // what the client sent after it, for the tunnel
};

struct RequestResult {
    Request req;
    std::string error;  // empty on success
    bool ok() const { return error.empty(); }
};

// The size of the request whose first bytes are `head`, as its address type
// tells (for a domain name, with its length byte): 0 while too few bytes are
// in to tell, kUnknownRequestSize for an unknown type.
inline constexpr std::size_t kUnknownRequestSize = static_cast<std::size_t>(-1);
std::size_t RequestSize(std::span<const unsigned char> head);

// Parses the bytes of one request read by its length: version 5, command,
// reserved byte, address type, then an IPv4 address (type 1), a length byte
// and that many bytes of a domain name (type 3) or an IPv6 address (type 4),
// then the port, big-endian. Bytes after the request are its early data.
// Errors: "sosck version supported" for a version other than 5, "socks
// address type not supported" for another type, "socks request too short"
// for fewer bytes than the request takes.
RequestResult ParseRequest(std::vector<unsigned char> raw);

// Reads one SOCKS5 request from any Asio async reader (a BufferedConn, a
// plain socket) into a buffer of 1024 bytes, read after read, until the
// whole request is in; what came in the same reads after it is its early
// data. Read errors give "read req data fail,ERR: <text>".
template <typename Stream>
boost::asio::awaitable<RequestResult> NewRequest(Stream& conn) {
    constexpr std::size_t kMax = 1024;
    std::vector<unsigned char> raw(kMax);
    std::size_t have = 0;
    for (;;) {
        if (have >= 4) {
            const std::size_t size = RequestSize({raw.data(), have});
            const bool decided =
                raw[0] != 5 || size == kUnknownRequestSize || (size != 0 && have >= size) || have == kMax;
            if (decided) break;
        }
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
