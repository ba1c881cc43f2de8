#include "net/accept.h"

#include "util/log.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace halden::net {

namespace asio = boost::asio;

bool transientAcceptError(const boost::system::error_code& ec) {
    if (ec.category() != boost::system::system_category()) return false;
    switch (ec.value()) {
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
        case ECONNABORTED:
        case EPROTO:
        case EPERM:
        case EINTR:
        case EAGAIN:
        case ETIMEDOUT:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
            return true;
        default:
            return false;
    }
}

asio::awaitable<void> acceptLoop(tcp::acceptor& acceptor, AcceptOptions options, OnConnection onConnection) {
    using namespace std::chrono_literals;
    const auto ex = acceptor.get_executor();
    asio::steady_timer backoff(ex);
    std::chrono::milliseconds delay{0};
    for (;;) {
        boost::system::error_code ec;
        asio::any_io_executor connEx = options.nextExecutor ? options.nextExecutor() : ex;
        tcp::socket conn(connEx);
        co_await acceptor.async_accept(conn, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            if (!acceptor.is_open() || ec == asio::error::operation_aborted) co_return;
            if (!transientAcceptError(ec)) {
                logLine("[" + options.tag + "] accept: " + ec.message() + "; listener ends");
                co_return;
            }
            // One line per episode, not per retry.
            if (delay.count() == 0) logLine("[" + options.tag + "] accept: " + ec.message() + "; backing off");
            delay = delay.count() == 0 ? 5ms : std::min<std::chrono::milliseconds>(delay * 2, 1000ms);
            backoff.expires_after(delay);
            co_await backoff.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        delay = 0ms;
        const auto peer = conn.remote_endpoint(ec);
        if (ec || (options.peers != nullptr && !options.peers->allows(peer.address()))) {
            conn.close(ec);
            continue;
        }
        onConnection(std::move(conn));
    }
}

}  // namespace halden::net
