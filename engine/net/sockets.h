// Sockets that stay out of child processes. Every descriptor the engine
// opens or accepts carries close-on-exec from the moment it exists, so a
// program the desktop app starts (a browser, the system's open tool) never
// inherits a listener or a relay and never keeps a port taken after we quit.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace halden::net {

// Sets close-on-exec on a descriptor made elsewhere (e.g. by a library).
void setCloexec(int fd);

// Opens `sock` (a socket or an acceptor) for `protocol` with close-on-exec
// set in the same system call.
template <typename Socket, typename Protocol>
void openCloexec(Socket& sock, const Protocol& protocol, boost::system::error_code& ec) {
#if defined(SOCK_CLOEXEC)
    const int fd = ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC, protocol.protocol());
    if (fd < 0) {
        ec.assign(errno, boost::system::system_category());
        return;
    }
    sock.assign(protocol, fd, ec);
    if (ec) ::close(fd);
#else
    sock.open(protocol, ec);
    if (!ec) setCloexec(sock.native_handle());
#endif
}

template <typename Socket, typename Protocol>
void openCloexec(Socket& sock, const Protocol& protocol) {
    boost::system::error_code ec;
    openCloexec(sock, protocol, ec);
    if (ec) throw boost::system::system_error(ec);
}

// Takes one pending connection of a non-blocking acceptor whose protocol is
// `protocol`, close-on-exec and non-blocking, into `conn` (closed before),
// and its peer's address into `peer`, all with one system call where the
// platform allows. would_block when none is pending.
void acceptCloexec(boost::asio::ip::tcp::acceptor& acceptor, const boost::asio::ip::tcp& protocol,
                   boost::asio::ip::tcp::socket& conn, boost::asio::ip::tcp::endpoint& peer,
                   boost::system::error_code& ec);

}  // namespace halden::net
