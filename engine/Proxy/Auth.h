// The upstream credential record, the upstream user names and the probes.
#pragma once

#include "Proxy/Engine.h"

#include <cstdint>
#include <string>
#include <vector>

namespace halden::proxy {

struct Auth {
    std::string user;
    std::string password;
    std::string server;  // host:port of the upstream SOCKS5 server

    void SetUserPassword(std::string u, std::string p) {
        user = std::move(u);
        password = std::move(p);
    }
    void SetProxyServer(std::string addr) { server = std::move(addr); }
};

// The process-wide record (a copy; probes work on their own copies).
Auth CurrentAuth();
void SetCurrentAuth(const std::string& user, const std::string& password);

// account-Country-City-Sn-Server-SessionId-IpTime-Ip-Deduction, or for a
// static binding account-static-Country-SessionId-IpTime-Ip-Deduction.
std::string RelayUserName(const std::string& account, const Session& s);
// As the relay name, with "AUTH" in place of the deduction mark.
std::string ProbeUserName(const std::string& account, const Session& s);

// The probe targets of a binding, in the order its probe tries them: the
// first probe target, then the fallback of its kind (rotating or static).
// Each is reached on port 443.
std::vector<std::string> ProbeHosts(const Session& s);
inline constexpr std::int64_t kProbePort = 443;

// Probes: dial the binding's upstream with the probe user name to the first
// probe target, then to the fallback. Empty result = success, else the
// error of the last target tried.
asio::awaitable<std::string> refreshUserSn(Auth auth, Session s);
asio::awaitable<std::string> refreshStaticUserSn(Auth auth, Session s);
// Picks the form by the binding and uses a copy of the current record.
asio::awaitable<std::string> ProbeBinding(Session s);

}  // namespace halden::proxy
