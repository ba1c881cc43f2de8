// The two-way relay between a client connection and its tunnel.
#pragma once

#include "sps/utils/util.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace halden::sps {

// How a relay ended: the error that ended the first direction to finish
// (empty for none) and the bytes copied each way.
struct RelayStats {
    std::string error;
    std::uint64_t bToA = 0;
    std::uint64_t aToB = 0;
};

using RelayCallback = std::function<void(const RelayStats&)>;

struct CopyResult {
    boost::system::error_code error;  // end of stream counts as an error
    std::uint64_t bytes = 0;          // bytes handed to the destination
};

// Copies src to dst with one 1500-byte buffer of its own: every chunk read is
// written at once, whole. Ends at the first read or write error. Both ends
// must be in non-blocking mode (ioBindV2 sets it): writes, and reads that
// follow a full buffer, are tried directly; the copy only waits when the
// source has nothing to read or the destination no room.
template <typename Dst, typename Src>
boost::asio::awaitable<CopyResult> ioCopyV2(Dst& dst, Src& src) {
    namespace asio = boost::asio;
    std::array<unsigned char, 1500> buf;
    CopyResult r;
    bool drained = true;  // the last read left the source empty (or none yet)
    unsigned burst = 0;
    for (;;) {
        std::size_t n = 0;
        if (!drained) {
            // The last read filled the buffer: more is probably waiting.
            n = src.read_some(asio::buffer(buf), r.error);
        }
        if (drained || r.error == asio::error::would_block || r.error == asio::error::try_again) {
            burst = 0;
            r.error = {};
            const std::size_t got =
                co_await src.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, r.error));
            n = got;
        }
        if (r.error) co_return r;
        if (n == 0) continue;
        drained = n < buf.size();
        std::size_t sent = dst.write_some(asio::buffer(buf.data(), n), r.error);
        if (r.error == asio::error::would_block || r.error == asio::error::try_again) {
            sent = 0;
            r.error = {};
        }
        if (r.error) co_return r;
        if (sent < n) {
            co_await asio::async_write(dst, asio::buffer(buf.data() + sent, n - sent),
                                       asio::redirect_error(asio::use_awaitable, r.error));
            if (r.error) co_return r;
        }
        r.bytes += n;
        // Let other connections on this thread run now and then.
        if (++burst == 32) {
            burst = 0;
            auto ex = co_await asio::this_coro::executor;
            co_await asio::post(ex, asio::use_awaitable);
        }
    }
}

namespace detail {

inline void closeQuietly(tcp::socket& s) { CloseConn(s); }
inline void closeQuietly(BufferedConn& s) { CloseConn(s); }

struct BindState {
    bool ended = false;
    std::string error;
    std::uint64_t bToA = 0;
    std::uint64_t aToB = 0;
};

template <typename Dst, typename Src, typename A, typename B>
boost::asio::awaitable<void> relayDirection(Dst& dst, Src& src, A& a, B& b, BindState& st, std::uint64_t& count) {
    CopyResult r;
    std::string fault;
    try {
        CopyResult copied = co_await ioCopyV2(dst, src);
        r = copied;
    } catch (const std::exception& e) {
        fault = e.what();
    } catch (...) {
        fault = "relay fault";
    }
    count = r.bytes;
    if (!st.ended) {
        st.ended = true;
        if (!fault.empty()) {
            st.error = fault;
        } else if (r.error && r.error != boost::asio::error::eof) {
            st.error = r.error.message();
        }
        closeQuietly(b);
        closeQuietly(a);
    }
}

}  // namespace detail

// Relays between a and b (a plain socket or a BufferedConn each) in two
// directions until either ends, then closes b and a, which ends the other
// direction too. Returns once both directions are done; then calls `done`, if
// given, with the first direction's error (end of stream is a clean end) and
// the byte counts. Both connections and the calling coroutine must run on one
// serialising executor (a strand, or an io_context run by one thread): the
// two directions close each other's sockets.
template <typename A, typename B>
boost::asio::awaitable<RelayStats> ioBindV2(A& a, B& b, RelayCallback done = {}) {
    using namespace boost::asio::experimental::awaitable_operators;
    detail::BindState st;
    boost::system::error_code ignored;
    a.non_blocking(true, ignored);
    b.non_blocking(true, ignored);
    co_await (detail::relayDirection(a, b, a, b, st, st.bToA) && detail::relayDirection(b, a, a, b, st, st.aToB));
    RelayStats stats{st.error, st.bToA, st.aToB};
    if (done) {
        try {
            done(stats);
        } catch (...) {
        }
    }
    co_return stats;
}

}  // namespace halden::sps
