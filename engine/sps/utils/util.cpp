/*
 * Helpers around sockets: filling a connection's read buffer, telling the protocol from its first
 * bytes, closing, and setting TCP options. The two protocol checks look only at the bytes they are
 * given and consume nothing. Socket options are best effort: their errors land in a local code
 * that is not looked at. On Linux, accepted sockets rely on what was set on the listener, so
 * TuneListener has to run first; elsewhere TuneAccepted sets the options on the accepted socket
 * itself.
 */
#include "sps/utils/util.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <array>
#include <string_view>

namespace halden::sps {

asio::awaitable<boost::system::error_code> BufferedConn::Fill() {
    // Replaces the buffer, so unread bytes in the old one are lost: call this once they are used
    // up. After an error both len_ and pos_ are 0.
    buf_ = std::make_unique<unsigned char[]>(kBufferSize);
    boost::system::error_code ec;
    const std::size_t n = co_await socket_.async_read_some(asio::buffer(buf_.get(), kBufferSize),
                                                           asio::redirect_error(asio::use_awaitable, ec));
    len_ = ec ? 0 : n;
    pos_ = 0;
    co_return ec;
}

bool IsSocks5(std::span<const unsigned char> prefix) {
    if (prefix.size() <= 2 || prefix[0] != 5) return false;
    const unsigned methods = prefix[1];
    // The prefix must be exactly one greeting: 05 01 00 passes (1 + 2 = 3 bytes), 05 01 00 00 does
    // not.
    return methods != 0 && methods != 255 && prefix.size() == methods + 2u;
}

bool IsHTTP(std::span<const unsigned char> prefix) {
    static constexpr std::array<std::string_view, 18> kMethods = {
        "GET",     "HEAD",    "POST",  "PUT",   "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH",
        "get",     "head",    "post",  "put",   "delete", "connect", "options", "trace", "patch"};
    const std::string_view head(reinterpret_cast<const char*>(prefix.data()), prefix.size());
    for (auto m : kMethods) {
        // "GET" and "get" match but "Get" does not, nor does a prefix cut off inside the method
        // name.
        if (head.starts_with(m)) return true;
    }
    return false;
}

void CloseConn(tcp::socket* conn) {
    if (conn == nullptr) return;
    try {
        boost::system::error_code ec;
        conn->close(ec);
    } catch (...) {
    }
}

void CloseConn(tcp::socket& conn) { CloseConn(&conn); }

void CloseConn(BufferedConn& conn) { CloseConn(&conn.socket()); }

namespace {
template <typename Socket>
void setTcpOptions(Socket& s, int keepAliveSeconds) {
    boost::system::error_code ec;
    s.set_option(tcp::no_delay(true), ec);
    if (keepAliveSeconds <= 0) return;
    s.set_option(asio::socket_base::keep_alive(true), ec);
    using KeepIdle = asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPIDLE>;
    using KeepIntvl = asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPINTVL>;
    // With 30, the first probe goes out after 30 idle seconds and unanswered ones are repeated 30
    // seconds apart.
    s.set_option(KeepIdle(keepAliveSeconds), ec);
    s.set_option(KeepIntvl(keepAliveSeconds), ec);
}
}  // namespace

void TuneSocket(tcp::socket& conn, int keepAliveSeconds) { setTcpOptions(conn, keepAliveSeconds); }

void TuneListener(tcp::acceptor& listener, int keepAliveSeconds) {
    setTcpOptions(listener, keepAliveSeconds);
#if defined(__linux__)
    // A client that connects and stays silent is handed over after about a
    // second all the same, and then meets the front's own time limit.
    using DeferAccept = asio::detail::socket_option::integer<IPPROTO_TCP, TCP_DEFER_ACCEPT>;
    boost::system::error_code ec;
    listener.set_option(DeferAccept(1), ec);
#endif
}

void TuneAccepted(tcp::socket& conn, int keepAliveSeconds) {
#if defined(__linux__)
    // Inherited from the listener (TuneListener).
    (void)conn;
    (void)keepAliveSeconds;
#else
    setTcpOptions(conn, keepAliveSeconds);
#endif
}

}  // namespace halden::sps
