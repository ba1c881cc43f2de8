// Connection helpers shared by the proxy front, the relay and the service
// stand-in: the peeked-prefix connection, protocol sniffing and closing.
#pragma once

#include <boost/asio/append.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <span>

namespace halden::sps {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A client connection whose first receive is kept: Fill() reads once into a
// 4096-byte buffer and Peeked() shows at most the first 2048 of those bytes
// without consuming them. Reads are served from the buffer first, then from
// the socket; writes, closing and options go to the socket. Models an Asio
// AsyncStream, so it can be handed to asio::async_read/async_write, NewRequest
// and ioBindV2.
class BufferedConn {
public:
    static constexpr std::size_t kBufferSize = 4096;
    static constexpr std::size_t kPeekSize = 2048;

    using executor_type = tcp::socket::executor_type;
    using lowest_layer_type = tcp::socket::lowest_layer_type;

    explicit BufferedConn(tcp::socket sock) : socket_(std::move(sock)) {}

    // One receive into the buffer, without a time limit. Returns the error of
    // that receive (end of stream included); the prefix is then empty.
    asio::awaitable<boost::system::error_code> Fill();

    // The peeked prefix: at most the first 2048 bytes of the first receive.
    std::span<const unsigned char> Peeked() const {
        return {buf_ ? buf_.get() : nullptr, std::min(len_, kPeekSize)};
    }

    // Bytes of the first receive not yet read.
    std::size_t Buffered() const { return len_ - pos_; }

    // Frees the buffer as soon as every buffered byte has been read (at once
    // if that is already so). Peeked() is empty afterwards.
    void ReleaseWhenDrained() {
        releaseWhenDrained_ = true;
        maybeRelease();
    }

    tcp::socket& socket() { return socket_; }
    lowest_layer_type& lowest_layer() { return socket_.lowest_layer(); }
    executor_type get_executor() { return socket_.get_executor(); }

    template <typename MutableBuffers, typename Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const MutableBuffers& bufs) {
                if (pos_ < len_) {
                    const std::size_t n = asio::buffer_copy(bufs, asio::buffer(buf_.get() + pos_, len_ - pos_));
                    pos_ += n;
                    maybeRelease();
                    asio::post(socket_.get_executor(),
                               asio::append(std::move(handler), boost::system::error_code{}, n));
                } else {
                    socket_.async_read_some(bufs, std::move(handler));
                }
            },
            token, buffers);
    }

    template <typename ConstBuffers, typename Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        return socket_.async_write_some(buffers, std::forward<Token>(token));
    }

    // Synchronous forms, for the relay's non-blocking fast path: buffered
    // bytes first, then the socket (would_block when it has none).
    template <typename MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers, boost::system::error_code& ec) {
        if (pos_ < len_) {
            const std::size_t n = asio::buffer_copy(buffers, asio::buffer(buf_.get() + pos_, len_ - pos_));
            pos_ += n;
            maybeRelease();
            ec = {};
            return n;
        }
        return socket_.read_some(buffers, ec);
    }
    template <typename ConstBuffers>
    std::size_t write_some(const ConstBuffers& buffers, boost::system::error_code& ec) {
        return socket_.write_some(buffers, ec);
    }
    template <typename Token>
    auto async_wait(tcp::socket::wait_type w, Token&& token) {
        return socket_.async_wait(w, std::forward<Token>(token));
    }
    void non_blocking(bool on, boost::system::error_code& ec) { socket_.non_blocking(on, ec); }
    bool non_blocking() const { return socket_.non_blocking(); }

private:
    void maybeRelease() {
        if (releaseWhenDrained_ && pos_ >= len_ && buf_) {
            buf_.reset();
            pos_ = len_ = 0;
        }
    }

    tcp::socket socket_;
    std::unique_ptr<unsigned char[]> buf_;
    std::size_t len_ = 0;
    std::size_t pos_ = 0;
    bool releaseWhenDrained_ = false;
};

// A SOCKS5 greeting in one receive: more than 2 bytes, version 5, a method
// count that is neither 0 nor 255, and exactly that many methods after it.
bool IsSocks5(std::span<const unsigned char> prefix);

// The start of an HTTP request: one of GET HEAD POST PUT DELETE CONNECT
// OPTIONS TRACE PATCH, all in capitals or all in small letters.
bool IsHTTP(std::span<const unsigned char> prefix);

// Closes the connection (absent = nothing to do); faults are ignored. Data
// already written is still delivered by the system.
void CloseConn(tcp::socket* conn);
void CloseConn(tcp::socket& conn);
void CloseConn(BufferedConn& conn);

// TCP_NODELAY on, and keep-alive with the given period (idle time and probe
// interval). Faults are ignored.
void TuneSocket(tcp::socket& conn, int keepAliveSeconds = 0);

// The same options on a proxy port's listening socket, where Linux hands
// them on to every connection it accepts (so TuneAccepted has nothing left
// to do there), and on Linux TCP_DEFER_ACCEPT: proxy clients speak first,
// so a connection is handed over once its first bytes are in and the first
// read finds them. Faults are ignored.
void TuneListener(tcp::acceptor& listener, int keepAliveSeconds);
// What TuneListener did not hand on to an accepted connection.
void TuneAccepted(tcp::socket& conn, int keepAliveSeconds);

}  // namespace halden::sps
