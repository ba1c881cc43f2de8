// Reading the composed SOCKS5 user names of the upstream: relay names end
// with the binding's charging mark, probe names with "AUTH".
//   rotating: account-Country-City-Sn-Server-SessionId-IpTime-Ip-Last
//   static:   account-static-Country-SessionId-IpTime-Ip-Last
#pragma once

#include <optional>
#include <string>

namespace halden::sim {

struct UpstreamName {
    std::string account;
    bool isStatic = false;
    std::string country, city, sn, server, sessionId, ipTime, ip, last;
    bool probe() const { return last == "AUTH"; }
};

// nullopt when the name does not have either shape. Account names never
// contain "-", so the first "-" ends the account.
std::optional<UpstreamName> ParseUpstreamName(const std::string& name);

}  // namespace halden::sim
