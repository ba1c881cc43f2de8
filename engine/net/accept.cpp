/*
 * Takes connections off a listening socket and passes those of allowed peers to a callback. Each
 * round makes one accept attempt that does not block, and its error code decides what follows:
 * wait for readiness, back off, end the loop or hand the connection over. While a loop backs off
 * it is counted in figures that several loops may share, hence the atomics.
 */
#include "net/accept.h"

#include "net/sockets.h"
#include "util/log.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace halden::net {

namespace asio = boost::asio;

bool transientAcceptError(const boost::system::error_code& ec) {
    // The cases below are errno values, which have that meaning only in the system category; an
    // error of another category counts as final.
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

void setCloexec(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    // The flags are read first so that the others are kept; if reading fails, the descriptor is
    // left as it is.
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

void acceptCloexec(tcp::acceptor& acceptor, const tcp& protocol, tcp::socket& conn, tcp::endpoint& peer,
                   boost::system::error_code& ec) {
    ec = {};
#if defined(__linux__)
    // The peer's address comes with the connection (no getpeername).
    sockaddr_storage addr{};
    // In and out: accept4 replaces the buffer size with the address's real size, for example 16
    // for IPv4 or 28 for IPv6, which is checked against the endpoint's capacity before the copy.
    socklen_t len = sizeof addr;
    int fd = -1;
    do {
        fd = ::accept4(acceptor.native_handle(), reinterpret_cast<sockaddr*>(&addr), &len,
                       SOCK_CLOEXEC | SOCK_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        ec.assign(errno == EWOULDBLOCK ? EAGAIN : errno, boost::system::system_category());
        // An empty queue gets asio's own code, which the loop takes as a cue to wait and not as a
        // failure.
        if (ec.value() == EAGAIN) ec = asio::error::would_block;
        return;
    }
    conn.assign(protocol, fd, ec);
    // The socket owns the descriptor only once assign succeeds, so after a failure it must be
    // closed by hand or it would leak.
    if (ec) {
        ::close(fd);
        return;
    }
    if (len > peer.capacity()) {
        // Not an address of this protocol: dropped, and the loop goes on.
        boost::system::error_code ignored;
        conn.close(ignored);
        ec = asio::error::would_block;
        return;
    }
    std::memcpy(peer.data(), &addr, len);
    peer.resize(len);
#else
    (void)protocol;
    acceptor.accept(conn, ec);
    if (ec) return;
    setCloexec(conn.native_handle());
    peer = conn.remote_endpoint(ec);
    if (ec) {
        // Gone before it could be looked at: dropped, and the loop goes on.
        boost::system::error_code ignored;
        conn.close(ignored);
        ec = asio::error::would_block;
    }
#endif
}

namespace {

// Whether one loop is backing off, in the shared figures; leaves them when
// the loop ends.
class BackOffMark {
public:
    explicit BackOffMark(AcceptFigures* figures) : figures_(figures) {}
    BackOffMark(const BackOffMark&) = delete;
    BackOffMark& operator=(const BackOffMark&) = delete;
    // Runs however the loop's coroutine ends, so a loop that stops while backing off does not stay
    // in the count.
    ~BackOffMark() { set(false); }
    void set(bool on) {
        // Acting only on a change keeps a loop's share at 0 or 1: three failures in a row add 1
        // once, and the next success takes it off.
        if (figures_ == nullptr || on == on_) return;
        on_ = on;
        figures_->backingOff.fetch_add(on ? 1 : -1, std::memory_order_relaxed);
    }

private:
    AcceptFigures* figures_;
    bool on_ = false;
};

bool outOfDescriptors(const boost::system::error_code& ec) {
    return ec.category() == boost::system::system_category() && (ec.value() == EMFILE || ec.value() == ENFILE);
}

}  // namespace

asio::awaitable<void> acceptLoop(tcp::acceptor& acceptor, AcceptOptions options, OnConnection onConnection) {
    using namespace std::chrono_literals;
    BackOffMark backingOff(options.figures);
    const auto ex = acceptor.get_executor();
    asio::steady_timer backoff(ex);
    std::chrono::milliseconds delay{0};
    // Needed to assign accepted descriptors to a socket; IPv6 stands only if the listener's own
    // address cannot be read.
    tcp protocol = tcp::v6();
    {
        boost::system::error_code ec;
        const tcp::endpoint local = acceptor.local_endpoint(ec);
        if (!ec) protocol = local.protocol();
    }
    {
        // Connections are taken with accept4 (close-on-exec at once); the
        // loop waits for readiness only when none is pending.
        boost::system::error_code ec;
        acceptor.non_blocking(true, ec);
    }
    for (;;) {
        boost::system::error_code ec;
        // Chosen before the accept, so nextExecutor is also called in rounds that bring no
        // connection.
        asio::any_io_executor connEx = options.nextExecutor ? options.nextExecutor() : ex;
        tcp::socket conn(connEx);
        tcp::endpoint peer;
        acceptCloexec(acceptor, protocol, conn, peer, ec);
        if (ec == asio::error::would_block) {
            // Nothing waiting, and a descriptor to take it: not short of anything.
            backingOff.set(false);
            co_await acceptor.async_wait(tcp::acceptor::wait_read, asio::redirect_error(asio::use_awaitable, ec));
            // A failed wait, such as one cancelled by closing the acceptor, falls through to the
            // error handling below.
            if (!ec) continue;
        }
        if (ec) {
            if (!acceptor.is_open() || ec == asio::error::operation_aborted) co_return;
            if (!transientAcceptError(ec)) {
                logLine("[" + options.tag + "] accept: " + ec.message() + "; listener ends");
                co_return;
            }
            if (options.figures != nullptr && outOfDescriptors(ec)) {
                options.figures->outOfDescriptors.fetch_add(1, std::memory_order_relaxed);
            }
            backingOff.set(true);
            // One line per episode, not per retry.
            if (delay.count() == 0) logLine("[" + options.tag + "] accept: " + ec.message() + "; backing off");
            // Doubles from 5 ms: 5, 10, 20 and so on to 640, then 1000, where it stays.
            delay = delay.count() == 0 ? 5ms : std::min<std::chrono::milliseconds>(delay * 2, 1000ms);
            backoff.expires_after(delay);
            co_await backoff.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        // Only a successful accept resets the delay, even if the peer is then refused; the next
        // failure logs again and starts at 5 ms.
        delay = 0ms;
        backingOff.set(false);
        if (options.peers != nullptr && !options.peers->allows(peer.address())) {
            conn.close(ec);
            continue;
        }
        // Called directly on the loop's coroutine, so a callback that blocks holds up further
        // accepts.
        onConnection(std::move(conn));
    }
}

}  // namespace halden::net
