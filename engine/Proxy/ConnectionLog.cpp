/*
 * Keeps a bounded, in-memory record of connections and turns it into rows for readers. An entry is
 * added by begin, leaves the open state through end, and may be asked to stop through close.
 * Entries live in one map ordered by id, while a ring of ids per port gives the drop order; both
 * change together under one mutex. A revision counter, raised at each begin, end and clear, lets
 * list return only what changed.
 */
#include "Proxy/ConnectionLog.h"

#include <algorithm>

namespace halden::proxy {

std::string_view ProtocolName(ConnProtocol p) {
    switch (p) {
        case ConnProtocol::Socks5: return "SOCKS5";
        case ConnProtocol::Connect: return "CONNECT";
        case ConnProtocol::Http: return "HTTP";
    }
    return "SOCKS5";
}

std::string_view StateName(ConnState s) {
    switch (s) {
        case ConnState::Open: return "open";
        case ConnState::Closed: return "closed";
        case ConnState::Failed: return "failed";
        case ConnState::Refused: return "refused";
        case ConnState::TimedOut: return "timed out";
    }
    return "open";
}

std::string EndpointText(const boost::asio::ip::tcp::endpoint& peer) {
    boost::asio::ip::address a = peer.address();
    if (a.is_v6() && a.to_v6().is_v4_mapped()) {
        a = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6());
    }
    const std::string host = a.is_v6() ? "[" + a.to_string() + "]" : a.to_string();
    return host + ":" + std::to_string(peer.port());
}

namespace {
std::int64_t millisBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}
}  // namespace

// Limits of at least 1 ensure that the entry begin has just added is never the one it drops.
ConnectionLog::ConnectionLog(std::size_t perPort, std::size_t inAll)
    : perPort_(std::max<std::size_t>(perPort, 1)), inAll_(std::max<std::size_t>(inAll, 1)) {}

std::shared_ptr<LoggedConnection> ConnectionLog::begin(Start s) {
    auto c = std::make_shared<LoggedConnection>();
    c->port = s.port;
    c->client = s.client;
    c->host = std::move(s.host);
    c->targetPort = s.targetPort;
    c->protocol = s.protocol;
    // The steady clock measures durations, which a change of system time must not distort; the
    // system clock only supplies the start time shown.
    c->started = std::chrono::steady_clock::now();
    c->startUnixMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    std::lock_guard lock(mutex_);
    // Callers must expect null here and then have nothing to pass to end.
    if (!keep_) return nullptr;
    c->id = nextId_++;
    Entry e;
    e.conn = c;
    e.changed = ++rev_;
    e.stop = std::move(s.stop);
    entries_.emplace(c->id, std::move(e));
    std::deque<std::uint64_t>& ring = rings_[c->port];
    ring.push_back(c->id);
    // With a limit of 2 and a ring of 1, 2, adding 3 drops 1 and leaves 2, 3.
    if (ring.size() > perPort_) dropFromRing(c->port);
    while (entries_.size() > inAll_) dropOldest();
    return c;
}

void ConnectionLog::dropFromRing(std::int64_t port) {
    auto ring = rings_.find(port);
    if (ring == rings_.end() || ring->second.empty()) return;
    entries_.erase(ring->second.front());
    ring->second.pop_front();
    // Empty rings are removed, so ports without entries take no space in the map.
    if (ring->second.empty()) rings_.erase(ring);
}

void ConnectionLog::dropOldest() {
    if (entries_.empty()) return;
    // The oldest entry of all is the oldest of its port too.
    dropFromRing(entries_.begin()->second.conn->port);
}

void ConnectionLog::end(const LoggedConnection& c, ConnState state, std::string error) {
    const auto now = std::chrono::steady_clock::now();
    std::function<void()> stop;  // released outside the lock
    std::lock_guard lock(mutex_);
    auto it = entries_.find(c.id);
    // The entry may have been dropped or cleared while the connection ran on, and a second end
    // must not overwrite the first result. The pointer check also rejects a record that this log
    // did not create.
    if (it == entries_.end() || it->second.conn.get() != &c || it->second.state != ConnState::Open) return;
    Entry& e = it->second;
    e.state = state;
    e.error = std::move(error);
    e.durationMs = millisBetween(c.started, now);
    e.changed = ++rev_;
    // The callback is moved out because destroying it may release whatever it captured; the local
    // is declared before the lock, so it dies after the unlock.
    stop.swap(e.stop);
}

bool ConnectionLog::close(std::uint64_t id) {
    std::function<void()> stop;
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(id);
        if (it == entries_.end() || it->second.state != ConnState::Open || !it->second.stop) return false;
        // Copied, not moved: the entry stays open until the connection itself calls end. A
        // repeated close before then runs stop again, and stop may also run just after the
        // connection has ended, so it must tolerate both.
        stop = it->second.stop;
    }
    stop();
    return true;
}

ConnectionLog::Row ConnectionLog::rowOf(const Entry& e, std::chrono::steady_clock::time_point now) const {
    const LoggedConnection& c = *e.conn;
    Row r;
    r.id = c.id;
    r.port = c.port;
    r.startUnixMs = c.startUnixMs;
    r.client = EndpointText(c.client);
    r.host = c.host;
    r.targetPort = c.targetPort;
    r.protocol = c.protocol;
    r.up = c.up.load(std::memory_order_relaxed);
    // Relaxed loads suffice for display figures; up and down may be read at slightly different
    // moments.
    r.down = c.down.load(std::memory_order_relaxed);
    r.state = e.state;
    r.error = e.error;
    r.durationMs = e.state == ConnState::Open ? millisBetween(c.started, now) : e.durationMs;
    return r;
}

ConnectionLog::Listing ConnectionLog::list(std::int64_t port, std::optional<std::uint64_t> since) const {
    const auto now = std::chrono::steady_clock::now();
    Listing out;
    std::lock_guard lock(mutex_);
    out.keep = keep_;
    // Read under the same lock as the rows, so a caller can pass it as the next since without
    // missing a change.
    out.rev = rev_;
    // Open entries are listed regardless of revision because their bytes and duration grow without
    // raising it. With since 7, an entry that closed at 5 is left out and one that closed at 8 is
    // listed.
    auto wanted = [&](const Entry& e) { return !since || e.changed > *since || e.state == ConnState::Open; };
    if (port == 0) {
        for (const auto& [id, e] : entries_) {
            if (wanted(e)) out.rows.push_back(rowOf(e, now));
        }
        return out;
    }
    auto ring = rings_.find(port);
    if (ring == rings_.end()) return out;
    for (std::uint64_t id : ring->second) {
        // Every id in a ring has its entry, since both are removed together; at would throw if
        // that broke.
        const Entry& e = entries_.at(id);
        if (wanted(e)) out.rows.push_back(rowOf(e, now));
    }
    return out;
}

bool ConnectionLog::keep() const {
    std::lock_guard lock(mutex_);
    return keep_;
}

void ConnectionLog::setKeep(bool keep) {
    std::map<std::uint64_t, Entry> dropped;  // destroyed outside the lock
    std::lock_guard lock(mutex_);
    keep_ = keep;
    if (!keep) clearLocked(dropped);
}

void ConnectionLog::clear() {
    std::map<std::uint64_t, Entry> dropped;
    std::lock_guard lock(mutex_);
    clearLocked(dropped);
}

void ConnectionLog::clearLocked(std::map<std::uint64_t, Entry>& dropped) {
    // Swapping hands the entries to the caller, whose map outlives its lock, so their callbacks
    // are destroyed after the unlock. Connections still running keep their own record, and their
    // later end finds no entry. Ids are not reset, so an old id cannot match a new entry.
    dropped.swap(entries_);
    rings_.clear();
    ++rev_;
}

}  // namespace halden::proxy
