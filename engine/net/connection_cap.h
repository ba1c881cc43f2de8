// How many connections a server holds at once: in all, and from any one peer
// address. A connection counts while it holds a Slot; a connection that
// finds either cap reached gets no slot and is closed by its server, so one
// peer cannot take every place.
#pragma once

#include <boost/asio/ip/address.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace halden::net {

class ConnectionCap : public std::enable_shared_from_this<ConnectionCap> {
public:
    struct Limits {
        std::size_t total = 0;    // 0: no cap
        std::size_t perPeer = 0;  // 0: no cap
    };

    // Frees its place when released or destroyed. Empty: refused. Made by
    // take() only.
    class Slot {
    public:
        Slot() = default;
        Slot(std::shared_ptr<ConnectionCap> cap, boost::asio::ip::address peer)
            : cap_(std::move(cap)), peer_(peer) {}
        Slot(Slot&& other) noexcept;
        Slot& operator=(Slot&& other) noexcept;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot() { release(); }
        explicit operator bool() const { return cap_ != nullptr; }
        void release();

    private:
        std::shared_ptr<ConnectionCap> cap_;
        boost::asio::ip::address peer_;
    };

    // `what` and `state` make the log line of a cap reached, once per
    // episode: "<what>: 64 connections from 10.1.2.3 <state>; further ones
    // from it are closed".
    static std::shared_ptr<ConnectionCap> create(Limits limits, std::string what, std::string state);

    // A place for a connection of `peer` (an IPv4 peer in IPv6 form counts
    // as its IPv4 address), or an empty slot when a cap is reached.
    Slot take(boost::asio::ip::address peer);

    std::size_t held() const;
    std::size_t heldBy(boost::asio::ip::address peer) const;
    // Connections refused so far, at the cap on all and at the cap on one peer.
    struct Refusals {
        std::uint64_t total = 0;
        std::uint64_t perPeer = 0;
    };
    Refusals refusals() const;

private:
    ConnectionCap(Limits limits, std::string what, std::string state)
        : limits_(limits), what_(std::move(what)), state_(std::move(state)) {}
    void give(const boost::asio::ip::address& peer);

    struct PeerEntry {
        std::size_t held = 0;
        bool logged = false;  // the cap's line was written in this episode
    };
    const Limits limits_;
    const std::string what_;
    const std::string state_;
    mutable std::mutex mutex_;
    std::size_t held_ = 0;
    bool totalLogged_ = false;
    Refusals refused_;
    std::map<boost::asio::ip::address, PeerEntry> peers_;
};

}  // namespace halden::net
