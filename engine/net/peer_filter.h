// Which peers a listening socket serves: a list of CIDR ranges. Peers outside
// every range are closed without a reply.
#pragma once

#include <boost/asio/ip/address.hpp>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace halden::net {

class PeerFilter {
public:
    // Comma-separated CIDR ranges ("127.0.0.0/8,::1/128"); a bare address
    // counts as a single host. Invalid entries are reported in `errors`.
    static PeerFilter parse(std::string_view list, std::vector<std::string>* errors = nullptr);
    // The default list of the build, with HALDEN_ALLOWED_PEERS applied.
    static PeerFilter fromConfig();
    // The control API's list: HALDEN_API_PEERS (set but blank: loopback
    // only), or the list above without it.
    static PeerFilter apiFromConfig();

    bool allows(const boost::asio::ip::address& peer) const;
    bool empty() const { return ranges_.empty(); }

private:
    struct Range {
        std::array<unsigned char, 16> bytes{};  // IPv4 kept as v4-mapped IPv6
        int prefix = 0;                         // in IPv6 bits
    };
    std::vector<Range> ranges_;
};

}  // namespace halden::net
