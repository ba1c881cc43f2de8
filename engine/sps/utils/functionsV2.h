// The two-way relay between a client connection and its tunnel.
//
// Each direction starts chunk by chunk: the first 1500 bytes (and whatever is
// left of the client's first receive) are read, up to 1500 at a time, into a
// scratch area of the thread and written at once; only bytes the destination
// cannot take at once are kept in memory of the direction's own, until
// written. A direction waits for its source holding no buffer, so an idle or
// short-lived relay costs its coroutine frames and nothing else. A direction
// that carries more moves on to bulk mode, with a 1500-byte buffer of its own:
// - on Linux, splice(2) from the source into a pipe and from the pipe into
//   the destination, without copying through user space; the pipe is taken
//   from a small per-thread pool when data is ready and given back whenever
//   the direction waits for its source, so an idle relay holds no pipe;
// - elsewhere, when splice is refused, or when HALDEN_RELAY_BUFFERED=1 is set
//   in the environment: reads of at most 1500 bytes are collected into a
//   burst (up to 16 reads, as long as the source has data) and written with
//   one call, so the peer is not woken once per 1500 bytes.
// Bytes, their order, the counts and the closing of both sides are the same
// in every mode.
#pragma once

#include "sps/utils/util.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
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

// Where one direction of a relay also counts its bytes as they go: the live
// figures of its port and of its connection (either may be null). Relaxed
// atomics, no lock.
struct LiveCount {
    std::atomic<std::uint64_t>* port = nullptr;
    std::atomic<std::uint64_t>* connection = nullptr;

    void add(std::uint64_t n) const {
        if (port != nullptr) port->fetch_add(n, std::memory_order_relaxed);
        if (connection != nullptr) connection->fetch_add(n, std::memory_order_relaxed);
    }
};

struct CopyResult {
    boost::system::error_code error;  // end of stream counts as an error
    std::uint64_t bytes = 0;          // bytes handed to the destination
    LiveCount live;                   // also counts the bytes there, when set

    void add(std::uint64_t n) {
        bytes += n;
        live.add(n);
    }
};

// Where a relay counts its bytes while it runs, per direction.
struct LiveCounts {
    LiveCount aToB;
    LiveCount bToA;
};

// The read size of a relay direction (and the size of its first buffer).
inline constexpr std::size_t kRelayChunk = 1500;
// Reads collected into one write by the buffered bulk mode.
inline constexpr std::size_t kRelayBurstReads = 16;

// True when the environment forces the buffered bulk mode
// (HALDEN_RELAY_BUFFERED set to anything but "" or "0"; read once), or when
// the platform has no splice.
bool RelayBufferedOnly();

// Pipes held by relays right now (not counting the idle per-thread pools),
// and the most that may be: a direction that finds the cap reached, e.g.
// because many destinations stopped reading and their pipes stay full,
// goes on in the buffered bulk mode instead. The cap defaults to 256
// (HALDEN_RELAY_PIPE_CAP, read once, may set it).
int RelayPipesInUse();
int RelayPipeCap();

namespace detail {

inline tcp::socket& rawSocket(tcp::socket& s) { return s; }
inline tcp::socket& rawSocket(BufferedConn& s) { return s.socket(); }
inline std::size_t buffered(tcp::socket&) { return 0; }
inline std::size_t buffered(BufferedConn& s) { return s.Buffered(); }

inline bool wouldBlock(const boost::system::error_code& ec) {
    return ec == boost::asio::error::would_block || ec == boost::asio::error::try_again;
}

// One pipe of the splice mode (256 KiB while few exist, else the system's
// default size). Taken from and given back to a small pool of the calling
// thread; a pipe that still holds bytes is closed instead.
class RelayPipe {
public:
    RelayPipe() = default;
    RelayPipe(const RelayPipe&) = delete;
    RelayPipe& operator=(const RelayPipe&) = delete;
    ~RelayPipe() { Release(); }

    // Makes sure a pipe is held; false when none could be made.
    bool Acquire();
    // Gives the pipe back (to the pool when empty).
    void Release();
    bool held() const { return fds_[0] >= 0; }

    // source socket -> pipe, at most the pipe's capacity. Returns the bytes
    // moved (0 = end of stream) or sets ec (would_block when the source has
    // nothing).
    std::size_t Fill(int source, boost::system::error_code& ec);
    // pipe -> destination socket, what the pipe holds. Returns the bytes
    // moved or sets ec (would_block when the destination has no room).
    std::size_t Drain(int destination, boost::system::error_code& ec);
    // pipe -> memory, for a destination that refused splice.
    std::size_t Read(unsigned char* to, std::size_t n, boost::system::error_code& ec);

    std::size_t pending() const { return pending_; }

private:
    int fds_[2] = {-1, -1};
    bool large_ = false;  // enlarged (see functionsV2.cpp)
    std::size_t pending_ = 0;
};

// Errors with which the system refuses splice for a pair of descriptors.
bool spliceRefused(const boost::system::error_code& ec);

// Writes what dst takes at once of data[0, n) and returns that count; ec is
// set on a failure (a full destination is none).
template <typename Dst>
std::size_t writeNow(Dst& dst, const unsigned char* data, std::size_t n, boost::system::error_code& ec) {
    const std::size_t sent = dst.write_some(boost::asio::buffer(data, n), ec);
    if (!wouldBlock(ec)) return sent;
    ec = {};
    return 0;
}

// Writes buf[0, n) to dst: directly while it has room, then waiting.
template <typename Dst>
boost::asio::awaitable<boost::system::error_code> writeOut(Dst& dst, const unsigned char* data, std::size_t n) {
    namespace asio = boost::asio;
    boost::system::error_code ec;
    const std::size_t sent = writeNow(dst, data, n, ec);
    if (!ec && sent < n) {
        co_await asio::async_write(dst, asio::buffer(data + sent, n - sent),
                                   asio::redirect_error(asio::use_awaitable, ec));
    }
    co_return ec;
}

// The calling thread's scratch area of kRelayChunk bytes. Valid until the
// caller next suspends: a relay reads into it and writes from it without a
// co_await in between.
unsigned char* relayScratch();

// Writes data[0, n) to dst: directly while it has room; what is left is
// copied to memory of its own before waiting, so `data` may be the thread's
// scratch area.
template <typename Dst>
boost::asio::awaitable<boost::system::error_code> writeOutCopying(Dst& dst, const unsigned char* data,
                                                                  std::size_t n) {
    namespace asio = boost::asio;
    boost::system::error_code ec;
    const std::size_t sent = writeNow(dst, data, n, ec);
    if (!ec && sent < n) {
        const std::size_t left = n - sent;
        std::unique_ptr<unsigned char[]> rest(new unsigned char[left]);
        std::copy(data + sent, data + n, rest.get());
        co_await asio::async_write(dst, asio::buffer(rest.get(), left), asio::redirect_error(asio::use_awaitable, ec));
    }
    co_return ec;
}

// Bulk mode with splice. Returns false when splice was refused before this
// mode moved a byte and nothing is left in its pipe (the caller goes on
// buffered); otherwise ends the copy and leaves its outcome in r. `buf`
// takes what a pipe holds when the destination refuses splice.
template <typename Dst, typename Src>
boost::asio::awaitable<bool> spliceCopy(Dst& dst, Src& src, CopyResult& r, unsigned char* buf) {
    namespace asio = boost::asio;
    const asio::any_io_executor ex = co_await asio::this_coro::executor;
    RelayPipe pipe;
    bool first = true;
    unsigned rounds = 0;
    for (;;) {
        if (!pipe.Acquire()) co_return false;  // out of descriptors or at the cap: buffered
        boost::system::error_code ec;
        // Descriptors are fetched afresh after every wait: the other
        // direction may have closed both sockets meanwhile (then -1 fails).
        const std::size_t in = pipe.Fill(rawSocket(src).native_handle(), ec);
        if (wouldBlock(ec)) {
            pipe.Release();
            ec = {};
            co_await rawSocket(src).async_wait(tcp::socket::wait_read, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                r.error = ec;
                co_return true;
            }
            continue;
        }
        if (ec && first && spliceRefused(ec)) co_return false;
        if (ec) {
            r.error = ec;
            co_return true;
        }
        if (in == 0) {
            r.error = asio::error::eof;
            co_return true;
        }
        while (pipe.pending() > 0) {
            const std::size_t out = pipe.Drain(rawSocket(dst).native_handle(), ec);
            if (wouldBlock(ec)) {
                ec = {};
                co_await rawSocket(dst).async_wait(tcp::socket::wait_write,
                                                   asio::redirect_error(asio::use_awaitable, ec));
                if (ec) {
                    r.error = ec;
                    co_return true;
                }
                continue;
            }
            if (ec && first && spliceRefused(ec)) {
                // Hand what the pipe holds over through memory, then go on
                // buffered.
                while (pipe.pending() > 0) {
                    const std::size_t got = pipe.Read(buf, kRelayChunk, ec);
                    if (ec) {
                        r.error = ec;
                        co_return true;
                    }
                    const boost::system::error_code wrote = co_await writeOut(dst, buf, got);
                    if (wrote) {
                        r.error = wrote;
                        co_return true;
                    }
                    r.add(got);
                }
                co_return false;
            }
            if (ec) {
                r.error = ec;
                co_return true;
            }
            r.add(out);
            first = false;
        }
        // Let other connections on this thread run now and then.
        if (++rounds == 16) {
            rounds = 0;
            co_await asio::post(ex, asio::use_awaitable);
        }
    }
}

// Bulk mode without splice: bursts of reads of at most 1500 bytes, each
// burst written with one call. The burst area exists only while data flows.
template <typename Dst, typename Src>
boost::asio::awaitable<void> burstCopy(Dst& dst, Src& src, CopyResult& r, unsigned char* buf) {
    namespace asio = boost::asio;
    const asio::any_io_executor ex = co_await asio::this_coro::executor;
    constexpr std::size_t kCapacity = kRelayChunk * kRelayBurstReads;
    std::unique_ptr<unsigned char[]> burst;
    bool drained = true;  // the last burst ended because the source had nothing more
    unsigned rounds = 0;
    for (;;) {
        std::size_t len = 0;
        boost::system::error_code ec;
        if (drained) {
            // Wait for the source with the relay's own buffer only.
            burst.reset();
            const std::size_t n = co_await src.async_read_some(asio::buffer(buf, kRelayChunk),
                                                               asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                r.error = ec;
                co_return;
            }
            if (n == 0) continue;
            burst = std::make_unique<unsigned char[]>(kCapacity);
            std::copy(buf, buf + n, burst.get());
            len = n;
        }
        // Collect what the source has ready.
        boost::system::error_code readError;
        drained = false;
        while (len + kRelayChunk <= kCapacity) {
            const std::size_t n = src.read_some(asio::buffer(burst.get() + len, kRelayChunk), readError);
            if (wouldBlock(readError)) {
                readError = {};
                drained = true;
                break;
            }
            if (readError) break;
            len += n;
        }
        if (len > 0) {
            const unsigned char* const data = burst.get();
            const boost::system::error_code wrote = co_await writeOut(dst, data, len);
            if (wrote) {
                r.error = wrote;
                co_return;
            }
            r.add(len);
        }
        if (readError) {
            r.error = readError;
            co_return;
        }
        if (++rounds == 16) {
            rounds = 0;
            co_await asio::post(ex, asio::use_awaitable);
        }
    }
}

}  // namespace detail

// Copies src to dst until the first read or write error (end of stream
// included): the first 1500 bytes chunk by chunk through the thread's scratch
// area, then in bulk mode (see the top of this file). Both ends must be in
// non-blocking mode (ioBindV2 sets it).
template <typename Dst, typename Src>
boost::asio::awaitable<CopyResult> ioCopyV2(Dst& dst, Src& src, LiveCount live = {}) {
    namespace asio = boost::asio;
    CopyResult r;
    r.live = live;
    while (r.bytes < kRelayChunk || detail::buffered(src) > 0) {
        boost::system::error_code ec;
        unsigned char* const scratch = detail::relayScratch();
        const std::size_t n = src.read_some(asio::buffer(scratch, kRelayChunk), ec);
        if (detail::wouldBlock(ec)) {
            co_await detail::rawSocket(src).async_wait(tcp::socket::wait_read,
                                                       asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                r.error = ec;
                co_return r;
            }
            continue;
        }
        if (ec) {
            r.error = ec;
            co_return r;
        }
        if (n == 0) continue;
        const boost::system::error_code wrote = co_await detail::writeOutCopying(dst, scratch, n);
        if (wrote) {
            r.error = wrote;
            co_return r;
        }
        r.add(n);
    }
    std::unique_ptr<unsigned char[]> own(new unsigned char[kRelayChunk]);
    unsigned char* const buf = own.get();
    bool spliceEnded = false;
    if (!RelayBufferedOnly()) {
        const bool ended = co_await detail::spliceCopy(dst, src, r, buf);
        spliceEnded = ended;
    }
    if (!spliceEnded) co_await detail::burstCopy(dst, src, r, buf);
    co_return r;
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
boost::asio::awaitable<void> relayDirection(Dst& dst, Src& src, A& a, B& b, BindState& st, std::uint64_t& count,
                                            LiveCount live) {
    CopyResult r;
    std::string fault;
    try {
        const CopyResult got = co_await ioCopyV2(dst, src, live);
        r = got;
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
// direction too. Returns once both directions are done, with the first
// direction's error (end of stream is a clean end) and the byte counts. Both
// connections and the calling coroutine must run on one serialising executor
// (a strand, or an io_context run by one thread): the two directions close
// each other's sockets.
template <typename A, typename B>
boost::asio::awaitable<RelayStats> ioBindV2(A& a, B& b, LiveCounts live = {}) {
    using namespace boost::asio::experimental::awaitable_operators;
    detail::BindState st;
    // (Each switch is a system call: made only where still needed.)
    boost::system::error_code ignored;
    if (!a.non_blocking()) a.non_blocking(true, ignored);
    if (!b.non_blocking()) b.non_blocking(true, ignored);
    boost::asio::awaitable<void> bToA = detail::relayDirection(a, b, a, b, st, st.bToA, live.bToA);
    boost::asio::awaitable<void> aToB = detail::relayDirection(b, a, a, b, st, st.aToB, live.aToB);
    co_await (std::move(bToA) && std::move(aToB));
    co_return RelayStats{st.error, st.bToA, st.aToB};
}

// The same, then calls `done` (if set) with the outcome; a fault in it is
// ignored.
template <typename A, typename B>
boost::asio::awaitable<RelayStats> ioBindV2(A& a, B& b, RelayCallback done) {
    RelayStats stats = co_await ioBindV2(a, b);
    if (done) {
        try {
            done(stats);
        } catch (...) {
        }
    }
    co_return stats;
}

}  // namespace halden::sps
