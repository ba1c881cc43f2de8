/*
 * Counts held connections under one mutex and hands out move-only slots that return their place by
 * themselves. take() checks the overall limit first, then the peer's; give() undoes one successful
 * take() and is reached only through Slot::release(), which destruction and move assignment also
 * call. Each filled slot shares ownership of the cap, so the counters last as long as any slot
 * that refers to them.
 */
#include "net/connection_cap.h"

#include "util/log.h"

namespace halden::net {

namespace {

boost::asio::ip::address plainForm(const boost::asio::ip::address& peer) {
    if (peer.is_v6() && peer.to_v6().is_v4_mapped()) {
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, peer.to_v6());
    }
    return peer;
}

}  // namespace

ConnectionCap::Slot::Slot(Slot&& other) noexcept : cap_(std::move(other.cap_)), peer_(other.peer_) {}

// The place already held goes back before the other is taken over; without the self check,
// assigning a slot to itself would lose its place.
ConnectionCap::Slot& ConnectionCap::Slot::operator=(Slot&& other) noexcept {
    if (this != &other) {
        release();
        cap_ = std::move(other.cap_);
        peer_ = other.peer_;
    }
    return *this;
}

void ConnectionCap::Slot::release() {
    if (!cap_) return;
    // Emptying cap_ first makes a second release() do nothing, and the local pointer keeps the cap
    // alive until give() has unlocked its mutex.
    std::shared_ptr<ConnectionCap> cap = std::move(cap_);
    cap_.reset();
    cap->give(peer_);
}

std::shared_ptr<ConnectionCap> ConnectionCap::create(Limits limits, std::string what, std::string state) {
    return std::shared_ptr<ConnectionCap>(new ConnectionCap(limits, std::move(what), std::move(state)));
}

ConnectionCap::Slot ConnectionCap::take(boost::asio::ip::address peer) {
    peer = plainForm(peer);
    std::string refusal;
    {
        std::lock_guard lock(mutex_);
        if (limits_.total != 0 && held_ >= limits_.total) {
            ++refused_.total;
            if (!totalLogged_) {
                totalLogged_ = true;
                refusal = what_ + ": " + std::to_string(limits_.total) + " connections " + state_ +
                          "; further ones are closed";
            }
        } else {
            // A new entry starts at 0, below any nonzero limit, so it is counted at once and no
            // entry stays in the map with nothing held.
            PeerEntry& entry = peers_[peer];
            if (limits_.perPeer != 0 && entry.held >= limits_.perPeer) {
                ++refused_.perPeer;
                if (!entry.logged) {
                    entry.logged = true;
                    refusal = what_ + ": " + std::to_string(limits_.perPeer) + " connections from " +
                              peer.to_string() + " " + state_ + "; further ones from it are closed";
                }
            } else {
                ++entry.held;
                ++held_;
                return Slot(shared_from_this(), peer);
            }
        }
    }
    // Written after the lock is released, so that logging does not hold up other threads.
    if (!refusal.empty()) logLine(refusal);
    return Slot();
}

void ConnectionCap::give(const boost::asio::ip::address& peer) {
    std::lock_guard lock(mutex_);
    --held_;
    // With a limit of 64, the line can appear again only once the count has fallen to 32; hovering
    // at the cap does not fill the log.
    if (held_ <= limits_.total / 2) totalLogged_ = false;
    auto it = peers_.find(peer);
    // Erasing the entry with the peer's last connection also ends its logging episode.
    if (it != peers_.end() && --it->second.held == 0) peers_.erase(it);
}

std::size_t ConnectionCap::held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

ConnectionCap::Refusals ConnectionCap::refusals() const {
    std::lock_guard lock(mutex_);
    return refused_;
}

std::size_t ConnectionCap::heldBy(boost::asio::ip::address peer) const {
    peer = plainForm(peer);
    std::lock_guard lock(mutex_);
    auto it = peers_.find(peer);
    return it == peers_.end() ? 0 : it->second.held;
}

}  // namespace halden::net
