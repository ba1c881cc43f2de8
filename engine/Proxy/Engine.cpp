/*
 * Keeps the state that a proxy's connections and its control side share: bindings and counters per
 * port, listeners, settings and the I/O threads. Binding a port publishes an immutable session
 * together with fresh counters; a connection picks up both in one lookup, reports its dials to the
 * counters, and the snapshots read them back. Sessions and counters share one mutex, listeners and
 * the started range another, and the two are never held together: code that needs both copies what
 * it wants under the first before taking the second. Steps that must not interleave across network
 * waits take the binding lock, which suspends a coroutine instead of blocking a thread.
 */
#include "Proxy/Engine.h"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <limits>
#include <thread>

namespace halden::proxy {

// The run of stars has a fixed length, so the result does not tell how long a longer secret is:
// "abcdefgh" becomes "ab******gh". One to four characters become four stars, since showing two at
// each end would reveal them all; an empty secret stays empty, so a log line still shows that
// there was none.
std::string MaskSecret(const std::string& secret) {
    if (secret.size() <= 4) return std::string(secret.empty() ? 0 : 4, '*');
    return secret.substr(0, 2) + std::string(6, '*') + secret.substr(secret.size() - 2);
}

std::string DumpSession(const Session& s) {
    return "Session{sn:" + s.Sn + " server:" + s.Server + " country:" + s.Country + " city:" + s.City +
           " session_id:" + MaskSecret(s.SessionId) + " ip_time:" + s.IpTime + " forward_ip:" + s.ForwardIp +
           " forward_port:" + std::to_string(s.ForwardPort) + " deduction:" + s.Deduction + " ip:" + s.Ip + "}";
}

namespace {
// Takes the pointer by value so that the coroutine's frame keeps the acceptor alive until the
// close has run. An error from closing is dropped.
asio::awaitable<void> closeAcceptor(std::shared_ptr<tcp::acceptor> acceptor) {
    boost::system::error_code ec;
    acceptor->close(ec);
    co_return;
}
}  // namespace

// A mutex for coroutines, made of a channel with room for one message: a buffered message means
// locked. A second send waits until the first message is received.
struct Engine::BindLock {
    explicit BindLock(asio::any_io_executor ex) : channel(ex, 1) {}
    asio::experimental::concurrent_channel<void(boost::system::error_code)> channel;
};

Engine& Engine::instance() {
    // Never destroyed: the engine lives as long as the process, and detached
    // I/O threads may still run while static destructors do.
    static Engine* engine = new Engine();
    return *engine;
}

Engine::Engine() : peers_(net::PeerFilter::fromConfig()), apiPeers_(net::PeerFilter::apiFromConfig()) {
    // Done in the body, not the initialiser list, because io() uses ioMutex_ and io_, which are
    // declared before bindLock_ and must exist by then. This call also starts the shared context's
    // threads.
    bindLock_ = std::make_shared<BindLock>(io().get_executor());
}

namespace {
void runForever(asio::io_context* ctx) {
    // Without the guard, run() would return as soon as the context had no work, and the thread
    // would end.
    auto work = asio::make_work_guard(*ctx);
    for (;;) {
        try {
            // After an exception run() may simply be called again, with no restart(), as the
            // context was not stopped. A normal return means it was stopped, and ends the loop.
            ctx->run();
            break;
        } catch (...) {
            // A fault escaping a task must not take a thread away.
        }
    }
}
}  // namespace

asio::io_context& Engine::io() {
    std::lock_guard lock(ioMutex_);
    if (!io_) {
        // hardware_concurrency() may return 0 when the number is not known; 0 and 1 both give two
        // threads, 8 gives eight.
        const unsigned n = std::max(2u, std::thread::hardware_concurrency());
        io_ = std::make_unique<asio::io_context>(static_cast<int>(n));
        for (unsigned i = 0; i < n; ++i) std::thread(runForever, io_.get()).detach();
    }
    return *io_;
}

asio::io_context& Engine::connectionIo() {
    {
        std::lock_guard lock(ioMutex_);
        if (connectionIo_.empty()) {
            const unsigned n = std::max(2u, std::thread::hardware_concurrency());
            for (unsigned i = 0; i < n; ++i) {
                connectionIo_.push_back(std::make_unique<asio::io_context>(1));
                // The thread keeps a raw pointer to the context. It stays valid while the vector
                // grows, because growth moves the unique_ptrs and not the contexts they own.
                std::thread(runForever, connectionIo_.back().get()).detach();
            }
        }
    }
    // Read after the lock is released: the vector is filled once, under the lock, and not changed
    // again. The atomic counter deals the contexts out in turn; with four of them the indexes run
    // 0, 1, 2, 3, 0.
    return *connectionIo_[nextConnectionIo_++ % connectionIo_.size()];
}

Settings Engine::settings() const {
    std::shared_lock lock(settingsMutex_);
    return settings_;
}

void Engine::setSettings(Settings s) {
    std::unique_lock lock(settingsMutex_);
    settings_ = std::move(s);
}

// Changes the one field under the lock. Doing the same with settings() and then setSettings()
// could overwrite a change made in between.
void Engine::setResourceBaseUrl(const std::string& url) {
    std::unique_lock lock(settingsMutex_);
    settings_.resourceBaseUrl = url;
}

std::string_view HealthName(PortHealth h) {
    switch (h) {
        case PortHealth::Healthy: return "healthy";
        case PortHealth::Unhealthy: return "unhealthy";
        case PortHealth::Unknown: break;
    }
    return "unknown";
}

namespace {
std::uint64_t unixSeconds() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}
// For example, Healthy (1) since second 1000 packs to 1000 * 4 + 1 = 4001; health() gets back 4001
// & 3 = 1 and 4001 >> 2 = 1000. A state must fit in two bits, so values above 3 would spill into
// the time.
std::uint64_t healthWord(PortHealth state, std::uint64_t since) { return (since << 2) | static_cast<std::uint64_t>(state); }
}  // namespace

PortCounters::PortCounters() : health_(healthWord(PortHealth::Unknown, unixSeconds())) {}

void PortCounters::setHealth(PortHealth state) {
    std::uint64_t current = health_.load(std::memory_order_relaxed);
    // Only a change of state moves "since"; the common case (no change)
    // writes nothing.
    while (static_cast<PortHealth>(current & 3) != state) {
        // A failed exchange reloads `current`, and the loop condition looks at it again. If
        // another thread has set the same state meanwhile, the loop ends and that thread's time
        // stands.
        if (health_.compare_exchange_weak(current, healthWord(state, unixSeconds()), std::memory_order_relaxed)) {
            return;
        }
    }
}

PortCounters::Health PortCounters::health() const {
    const std::uint64_t word = health_.load(std::memory_order_relaxed);
    return Health{static_cast<PortHealth>(word & 3), static_cast<std::int64_t>(word >> 2)};
}

void PortCounters::dialSucceeded() {
    // Reads first, so that the usual success after a success writes nothing to memory shared by
    // the port's connections.
    if (failuresInRow_.load(std::memory_order_relaxed) != 0) failuresInRow_.store(0, std::memory_order_relaxed);
    setHealth(PortHealth::Healthy);
}

// A target's refusal neither lengthens nor resets the run of exit failures: two exit failures, a
// refusal and one more exit failure make three in a row, and the port turns unhealthy. The text is
// kept for either kind.
void PortCounters::dialFailed(const std::string& why, bool targetFault) {
    if (targetFault) {
        targetRefusals.fetch_add(1, std::memory_order_relaxed);
    } else {
        exitFailures.fetch_add(1, std::memory_order_relaxed);
        const std::uint32_t inRow = failuresInRow_.fetch_add(1, std::memory_order_relaxed) + 1;
        if (inRow >= kUnhealthyAfter) setHealth(PortHealth::Unhealthy);
    }
    std::lock_guard lock(failureMutex_);
    lastFailure_ = why;
}

void PortCounters::latencyTested(bool answered) {
    if (answered) {
        dialSucceeded();
        return;
    }
    // One failed test is enough, whatever the run of failed dials. The run, the failure counts and
    // the last failure's text stay as they were.
    setHealth(PortHealth::Unhealthy);
}

std::string PortCounters::lastFailure() const {
    std::lock_guard lock(failureMutex_);
    return lastFailure_;
}

bool PortCountersOn() {
    static const bool on = [] {
        const char* v = std::getenv("HALDEN_PORT_COUNTERS");
        // Only the exact text "0" turns the counters off; unset, "00" or "false" leave them on.
        return v == nullptr || std::string_view(v) != "0";
    }();
    return on;
}

// One lock covers both finds, so the session and the counters belong to the same binding. Either
// pointer may be null: a port freed inside the started range has counters but no session.
Engine::Binding Engine::lookupWithCounters(std::int64_t port) const {
    std::lock_guard lock(sessionMutex_);
    Binding b;
    auto it = sessions_.find(port);
    if (it != sessions_.end()) b.session = it->second;
    auto c = counters_.find(port);
    if (c != counters_.end()) b.counters = c->second;
    return b;
}

// Only pointers are collected under the session lock; the figures are read after it is released,
// so binding and lookups do not wait for them. Each figure is loaded on its own, and traffic may
// move one between two loads. A port that was never bound has no counters and does not appear,
// even inside the range.
std::vector<PortCountersSnapshot> Engine::countersSnapshot() const {
    const PortRange range = startedRange();
    std::vector<std::pair<std::int64_t, std::shared_ptr<PortCounters>>> all;
    std::map<std::int64_t, std::shared_ptr<const Session>> bound;
    {
        std::lock_guard lock(sessionMutex_);
        for (const auto& [port, s] : sessions_) {
            // A session with an empty Sn holds an entry but does not count as bound.
            if (!s->Sn.empty()) bound.emplace(port, s);
        }
        // The ports of the started range, and the ports bound now.
        for (const auto& entry : counters_) {
            if (range.contains(entry.first) || bound.count(entry.first) != 0) all.push_back(entry);
        }
    }
    std::vector<PortCountersSnapshot> out;
    out.reserve(all.size());
    for (const auto& [port, c] : all) {
        PortCountersSnapshot s;
        s.port = port;
        const auto binding = bound.find(port);
        s.bound = binding != bound.end();
        if (s.bound) s.binding = binding->second;
        s.up = c->up.load(std::memory_order_relaxed);
        s.down = c->down.load(std::memory_order_relaxed);
        s.open = c->open.load(std::memory_order_relaxed);
        s.connections = c->connections.load(std::memory_order_relaxed);
        s.exitFailures = c->exitFailures.load(std::memory_order_relaxed);
        s.targetRefusals = c->targetRefusals.load(std::memory_order_relaxed);
        s.lastFailure = c->lastFailure();
        s.health = c->health();
        out.push_back(std::move(s));
    }
    return out;
}

Engine::HealthCount Engine::healthCount() const {
    HealthCount n;
    std::lock_guard lock(sessionMutex_);
    for (const auto& [port, s] : sessions_) {
        if (s->Sn.empty()) continue;
        ++n.bound;
        const auto c = counters_.find(port);
        if (c != counters_.end() && c->second->health().state == PortHealth::Unhealthy) ++n.unhealthy;
    }
    return n;
}

std::optional<Session> Engine::lookup(std::int64_t port) const {
    std::lock_guard lock(sessionMutex_);
    auto it = sessions_.find(port);
    if (it == sessions_.end()) return std::nullopt;
    return *it->second;
}

// Puts new objects in place instead of changing the old ones. Connections that already hold the
// former session and counters go on using those, so their traffic does not reach the new binding's
// figures, even when the same port is bound again.
void Engine::store(std::int64_t port, Session s) {
    auto shared = std::make_shared<const Session>(std::move(s));
    std::lock_guard lock(sessionMutex_);
    sessions_[port] = std::move(shared);
    counters_[port] = std::make_shared<PortCounters>();
}

Engine::CounterMap::iterator Engine::freeCounters(CounterMap::iterator it, const PortRange& range) {
    if (range.contains(it->first)) {
        // Replaced, not zeroed: a connection still open lowers `open` when it ends, and on a
        // zeroed object that would give -1.
        it->second = std::make_shared<PortCounters>();
        return std::next(it);
    }
    return counters_.erase(it);
}

void Engine::erase(std::int64_t port) {
    const PortRange range = startedRange();
    std::lock_guard lock(sessionMutex_);
    sessions_.erase(port);
    auto c = counters_.find(port);
    if (c != counters_.end()) freeCounters(c, range);
}

void Engine::eraseRange(std::int64_t first, std::int64_t count) {
    if (count < 1) return;
    const PortRange range = startedRange();
    std::lock_guard lock(sessionMutex_);
    // Only the entries that exist are visited, whatever the count.
    auto from = sessions_.lower_bound(first);
    // Tests the sum by subtraction, because first + count could overflow; a count reaching past
    // the largest port number means "to the end". Otherwise the end is exclusive: first 20000 and
    // count 3 cover 20000 to 20002.
    auto to = count > std::numeric_limits<std::int64_t>::max() - first ? sessions_.end()
                                                                        : sessions_.lower_bound(first + count);
    sessions_.erase(from, to);
    // Walked apart from the sessions, since counters can exist for a port that has no session.
    auto c = counters_.lower_bound(first);
    const bool toEnd = count > std::numeric_limits<std::int64_t>::max() - first;
    while (c != counters_.end() && (toEnd || c->first < first + count)) c = freeCounters(c, range);
}

void Engine::clearSessions() {
    const PortRange range = startedRange();
    std::lock_guard lock(sessionMutex_);
    sessions_.clear();
    // Steps by the returned iterator, because erasing an entry invalidates the one that pointed to
    // it.
    for (auto c = counters_.begin(); c != counters_.end();) c = freeCounters(c, range);
}

std::string Engine::engineSessionId() const {
    std::lock_guard lock(sessionMutex_);
    return engineSessionId_;
}

void Engine::setEngineSessionId(std::string id) {
    std::lock_guard lock(sessionMutex_);
    engineSessionId_ = std::move(id);
}

// Both numbers change under one lock, so a reader never pairs a new first port with an old count.
void Engine::setStartedRange(std::int64_t first, std::int64_t count) {
    std::lock_guard lock(listenerMutex_);
    rangeFirst_ = first;
    rangeCount_ = count;
}

Engine::PortRange Engine::startedRange() const {
    std::lock_guard lock(listenerMutex_);
    return PortRange{rangeFirst_, rangeCount_};
}

bool Engine::inStartedRange(std::int64_t port) const { return startedRange().contains(port); }

std::size_t Engine::extraListeners() const {
    std::lock_guard lock(listenerMutex_);
    std::size_t n = 0;
    for (const auto& [port, acceptor] : listeners_) {
        // The opposite of PortRange::contains, written out because startedRange() would lock the
        // non-recursive listenerMutex_ a second time. While the count is 0, every listener is
        // extra.
        if (port < rangeFirst_ || port - rangeFirst_ >= rangeCount_) ++n;
    }
    return n;
}

// The two locks are taken one after the other, so the result is a view of a moment: a listed port
// may be bound before the caller acts on it.
std::vector<std::int64_t> Engine::idleExtraListeners() const {
    std::vector<std::int64_t> extra;
    {
        std::lock_guard lock(listenerMutex_);
        for (const auto& [port, acceptor] : listeners_) {
            if (port < rangeFirst_ || port - rangeFirst_ >= rangeCount_) extra.push_back(port);
        }
    }
    std::vector<std::int64_t> idle;
    std::lock_guard lock(sessionMutex_);
    for (std::int64_t port : extra) {
        auto it = sessions_.find(port);
        if (it == sessions_.end() || it->second->Sn.empty()) idle.push_back(port);
    }
    return idle;
}

bool Engine::hasListener(std::int64_t port) const {
    std::lock_guard lock(listenerMutex_);
    return listeners_.count(port) != 0;
}

void Engine::setListener(std::int64_t port, std::shared_ptr<tcp::acceptor> acceptor) {
    std::lock_guard lock(listenerMutex_);
    listeners_[port] = std::move(acceptor);
}

std::shared_ptr<tcp::acceptor> Engine::listener(std::int64_t port) const {
    std::lock_guard lock(listenerMutex_);
    auto it = listeners_.find(port);
    return it == listeners_.end() ? nullptr : it->second;
}

void Engine::removeListener(std::int64_t port, const std::shared_ptr<tcp::acceptor>& acceptor) {
    std::lock_guard lock(listenerMutex_);
    auto it = listeners_.find(port);
    if (it != listeners_.end() && it->second == acceptor) listeners_.erase(it);
}

asio::awaitable<void> Engine::closeListener(std::int64_t port) {
    std::shared_ptr<tcp::acceptor> acceptor;
    {
        std::lock_guard lock(listenerMutex_);
        auto it = listeners_.find(port);
        if (it == listeners_.end()) co_return;
        // Taken out of the table under the lock, so only one caller closes it. Another call for
        // the same port finds no entry and returns at once, without waiting for the close. The
        // block ends before the co_await, as a mutex must not be held across a suspension that may
        // resume on another thread.
        acceptor = std::move(it->second);
        listeners_.erase(it);
    }
    // The acceptor lives on its own strand; close it there, and only go on
    // once it is closed so that the port can be listened on again.
    auto ex = acceptor->get_executor();
    // The executor had to be fetched first, since the move leaves `acceptor` null.
    auto task = closeAcceptor(std::move(acceptor));
    co_await asio::co_spawn(ex, std::move(task), asio::use_awaitable);
}

asio::awaitable<BindGuard> Engine::lockBinding() {
    const boost::system::error_code none;
    // Completes once the channel has room, that is, once the lock is free. If it throws, no guard
    // has been made yet, so nothing is released that was not taken.
    co_await bindLock_->channel.async_send(none, asio::use_awaitable);
    co_return BindGuard(this);
}

void Engine::unlockBinding() {
    // Takes out the message that stands for the lock, which lets a waiting send go through. It
    // must not wait, as it runs from BindGuard's destructor, and only the holder may call it: any
    // other call would free someone else's lock.
    bindLock_->channel.try_receive([](boost::system::error_code) {});
}

}  // namespace halden::proxy
