// The relay's bulk mode helpers; ioBindV2 and ioCopyV2 themselves are
// templates over the connection types (plain sockets and BufferedConn), see
// functionsV2.h. They are instantiated here for the plain-socket case so that
// errors in the templates show when the library builds.
#include "sps/utils/functionsV2.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#if defined(__linux__)
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace halden::sps {

bool RelayBufferedOnly() {
#if defined(__linux__)
    static const bool forced = [] {
        const char* v = std::getenv("HALDEN_RELAY_BUFFERED");
        return v != nullptr && std::string_view(v) != "" && std::string_view(v) != "0";
    }();
    return forced;
#else
    return true;
#endif
}

namespace {
std::atomic<int> pipesInUse{0};
}  // namespace

int RelayPipesInUse() { return pipesInUse.load(std::memory_order_relaxed); }

int RelayPipeCap() {
    static const int cap = [] {
        const char* v = std::getenv("HALDEN_RELAY_PIPE_CAP");
        const int n = v != nullptr ? std::atoi(v) : 0;
        return n > 0 ? n : 256;
    }();
    return cap;
}

namespace detail {

namespace {

#if defined(__linux__)

boost::system::error_code lastError() { return {errno, boost::system::system_category()}; }

// Empty pipes kept per thread for the next bulk transfer.
constexpr std::size_t kPoolSize = 8;
// Pipes are enlarged to this size (fewer, larger moves), as long as no more
// than kLargePipes of them exist in the process: the kernel counts pipe
// capacity per user and gives new pipes of a user over its budget the
// smallest size, so the relay keeps its share of that budget modest (16 MiB).
constexpr int kLargePipeSize = 256 * 1024;
constexpr int kLargePipes = 64;
std::atomic<int> largePipes{0};

void closePipe(int r, int w, bool large) {
    ::close(r);
    ::close(w);
    if (large) largePipes.fetch_sub(1, std::memory_order_relaxed);
}
// Bytes asked of one splice into a pipe: the pipe's capacity limits it.
constexpr std::size_t kFillRequest = 1 << 20;

// Set once the thread's pool is gone (a relay destroyed while its thread
// exits then closes its pipe itself).
thread_local bool poolGone = false;

struct PipePool {
    std::vector<std::array<int, 3>> free;  // read end, write end, enlarged
    ~PipePool() {
        for (const auto& p : free) closePipe(p[0], p[1], p[2] != 0);
        poolGone = true;
    }
};

// The calling thread's pool; null once it is gone.
PipePool* pool() {
    if (poolGone) return nullptr;
    thread_local PipePool p;
    return &p;
}

// splice into a socket whose peer has gone raises SIGPIPE (there is no
// MSG_NOSIGNAL for it): the relay's threads keep SIGPIPE blocked, so the
// error comes back as EPIPE and the signal stays pending, unseen.
void blockSigpipeOnThisThread() {
    thread_local bool blocked = false;
    if (blocked) return;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    blocked = true;
}

#endif

}  // namespace

unsigned char* relayScratch() {
    thread_local std::array<unsigned char, kRelayChunk> scratch;
    return scratch.data();
}

bool spliceRefused(const boost::system::error_code& ec) {
    if (ec.category() != boost::system::system_category()) return false;
    const int e = ec.value();
    return e == EINVAL || e == ENOSYS || e == EOPNOTSUPP || e == ENOTSUP;
}

#if defined(__linux__)

bool RelayPipe::Acquire() {
    if (held()) return true;
    if (pipesInUse.fetch_add(1, std::memory_order_relaxed) >= RelayPipeCap()) {
        pipesInUse.fetch_sub(1, std::memory_order_relaxed);
        return false;
    }
    PipePool* p = pool();
    if (p != nullptr && !p->free.empty()) {
        fds_[0] = p->free.back()[0];
        fds_[1] = p->free.back()[1];
        large_ = p->free.back()[2] != 0;
        p->free.pop_back();
        return true;
    }
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) {  // leaves fds_ at -1
        pipesInUse.fetch_sub(1, std::memory_order_relaxed);
        return false;
    }
    large_ = false;
    if (largePipes.fetch_add(1, std::memory_order_relaxed) < kLargePipes &&
        ::fcntl(fds_[1], F_SETPIPE_SZ, kLargePipeSize) >= kLargePipeSize) {
        large_ = true;
    } else {
        largePipes.fetch_sub(1, std::memory_order_relaxed);
    }
    return true;
}

void RelayPipe::Release() {
    if (!held()) return;
    pipesInUse.fetch_sub(1, std::memory_order_relaxed);
    PipePool* p = pool();
    if (pending_ == 0 && p != nullptr && p->free.size() < kPoolSize) {
        p->free.push_back({fds_[0], fds_[1], large_ ? 1 : 0});
    } else {
        closePipe(fds_[0], fds_[1], large_);
    }
    fds_[0] = fds_[1] = -1;
    pending_ = 0;
}

std::size_t RelayPipe::Fill(int source, boost::system::error_code& ec) {
    const ssize_t n = ::splice(source, nullptr, fds_[1], nullptr, kFillRequest, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (n < 0) {
        ec = lastError();
        return 0;
    }
    ec = {};
    pending_ += static_cast<std::size_t>(n);
    return static_cast<std::size_t>(n);
}

std::size_t RelayPipe::Drain(int destination, boost::system::error_code& ec) {
    blockSigpipeOnThisThread();
    const ssize_t n = ::splice(fds_[0], nullptr, destination, nullptr, pending_, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (n < 0) {
        ec = lastError();
        return 0;
    }
    ec = {};
    pending_ -= static_cast<std::size_t>(n);
    return static_cast<std::size_t>(n);
}

std::size_t RelayPipe::Read(unsigned char* to, std::size_t n, boost::system::error_code& ec) {
    const ssize_t got = ::read(fds_[0], to, std::min(n, pending_));
    if (got <= 0) {
        ec = got == 0 ? boost::asio::error::eof : lastError();
        return 0;
    }
    ec = {};
    pending_ -= static_cast<std::size_t>(got);
    return static_cast<std::size_t>(got);
}

#else

bool RelayPipe::Acquire() { return false; }
void RelayPipe::Release() {}
std::size_t RelayPipe::Fill(int, boost::system::error_code& ec) {
    ec = boost::asio::error::operation_not_supported;
    return 0;
}
std::size_t RelayPipe::Drain(int, boost::system::error_code& ec) {
    ec = boost::asio::error::operation_not_supported;
    return 0;
}
std::size_t RelayPipe::Read(unsigned char*, std::size_t, boost::system::error_code& ec) {
    ec = boost::asio::error::operation_not_supported;
    return 0;
}

#endif

}  // namespace detail

template boost::asio::awaitable<RelayStats> ioBindV2<tcp::socket, tcp::socket>(tcp::socket&, tcp::socket&,
                                                                                LiveCounts);
template boost::asio::awaitable<RelayStats> ioBindV2<tcp::socket, tcp::socket>(tcp::socket&, tcp::socket&,
                                                                                RelayCallback);

}  // namespace halden::sps
