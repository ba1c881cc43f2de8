/*
 * Decides which peer addresses may connect, from a comma-separated list of addresses and CIDR
 * ranges. Ranges and peers are both brought to 16 bytes of IPv6 form, so allows() needs only one
 * prefix comparison for both families. Invalid items are left out and reported, while the rest of
 * the list still applies; a filter that ends up with no ranges refuses every peer.
 */
#include "net/peer_filter.h"

#include "util/config.h"
#include "util/log.h"

#include <charconv>

namespace halden::net {

namespace {

std::array<unsigned char, 16> toV6Bytes(const boost::asio::ip::address& a) {
    if (a.is_v4()) {
        return boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, a.to_v4()).to_bytes();
    }
    auto v6 = a.to_v6();
    if (v6.is_v4_mapped()) return v6.to_bytes();
    return v6.to_bytes();
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

PeerFilter PeerFilter::parse(std::string_view list, std::vector<std::string>* errors) {
    PeerFilter f;
    while (!list.empty()) {
        auto comma = list.find(',');
        std::string_view item = trim(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        if (item.empty()) continue;
        auto slash = item.find('/');
        std::string addrText(item.substr(0, slash));
        boost::system::error_code ec;
        auto addr = boost::asio::ip::make_address(addrText, ec);
        if (ec) {
            if (errors) errors->push_back(std::string(item));
            continue;
        }
        const int maxBits = addr.is_v4() ? 32 : 128;
        // An item without a slash keeps the full length and matches a single address.
        int bits = maxBits;
        if (slash != std::string_view::npos) {
            auto p = item.substr(slash + 1);
            auto [ptr, perr] = std::from_chars(p.data(), p.data() + p.size(), bits);
            // The number has to use up all the text after the slash, so "/8x" and a bare "/" are
            // rejected, as are "/-1" and an IPv4 "/33".
            if (perr != std::errc() || ptr != p.data() + p.size() || bits < 0 || bits > maxBits) {
                if (errors) errors->push_back(std::string(item));
                continue;
            }
        }
        Range r;
        r.bytes = toV6Bytes(addr);
        r.prefix = addr.is_v4() ? bits + 96 : bits;
        f.ranges_.push_back(r);
    }
    return f;
}

namespace {
PeerFilter parseLogged(const std::string& list, const std::string& what) {
    std::vector<std::string> errors;
    PeerFilter f = PeerFilter::parse(list, &errors);
    for (const auto& e : errors) logLine(what + ": ignoring invalid range " + e);
    return f;
}
}  // namespace

PeerFilter PeerFilter::fromConfig() { return parseLogged(config().allowedPeers, "allowed peers"); }

PeerFilter PeerFilter::apiFromConfig() { return parseLogged(config().apiPeers, "control API peers"); }

bool PeerFilter::allows(const boost::asio::ip::address& peer) const {
    const auto bytes = toV6Bytes(peer);
    for (const Range& r : ranges_) {
        int full = r.prefix / 8;
        int rest = r.prefix % 8;
        bool match = std::equal(bytes.begin(), bytes.begin() + full, r.bytes.begin());
        if (match && rest != 0) {
            unsigned char mask = static_cast<unsigned char>(0xff << (8 - rest));
            match = (bytes[full] & mask) == (r.bytes[full] & mask);
        }
        if (match) return true;
    }
    return false;
}

}  // namespace halden::net
