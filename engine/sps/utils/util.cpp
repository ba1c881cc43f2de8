#include "sps/utils/util.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <array>
#include <string_view>

namespace halden::sps {

asio::awaitable<boost::system::error_code> BufferedConn::Fill() {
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
    return methods != 0 && methods != 255 && prefix.size() == methods + 2u;
}

bool IsHTTP(std::span<const unsigned char> prefix) {
    static constexpr std::array<std::string_view, 18> kMethods = {
        "GET",     "HEAD",    "POST",  "PUT",   "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH",
        "get",     "head",    "post",  "put",   "delete", "connect", "options", "trace", "patch"};
    const std::string_view head(reinterpret_cast<const char*>(prefix.data()), prefix.size());
    for (auto m : kMethods) {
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

void TuneSocket(tcp::socket& conn, int keepAliveSeconds) {
    boost::system::error_code ec;
    conn.set_option(tcp::no_delay(true), ec);
    if (keepAliveSeconds <= 0) return;
    conn.set_option(asio::socket_base::keep_alive(true), ec);
    using KeepIdle = asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPIDLE>;
    using KeepIntvl = asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPINTVL>;
    conn.set_option(KeepIdle(keepAliveSeconds), ec);
    conn.set_option(KeepIntvl(keepAliveSeconds), ec);
}

}  // namespace halden::sps
