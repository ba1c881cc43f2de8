/*
 * Builds the user names sent to the upstream SOCKS5 server and tests a binding by dialling through
 * that server. ProbeBinding copies the shared credentials and picks the static or rotating form;
 * both forms end in the same probe loop and differ only in the fallback host. An empty string
 * means success all the way up. The credential record sits behind one mutex, and probes use
 * copies, so no lock is held while they wait.
 */
#include "Proxy/Auth.h"

#include "sps/utils/socks5_client.h"
#include "util/config.h"
#include "util/log.h"

#include <mutex>
#include <vector>

namespace halden::proxy {

namespace {
std::mutex gAuthMutex;
Auth gAuth;

// An empty field keeps its dash, so later fields stay in place: with Country US and no City, a
// rotating name starts "account-US--".
std::string joinName(const std::string& account, const Session& s, const std::string& last) {
    if (s.isStatic()) {
        return account + "-static-" + s.Country + "-" + s.SessionId + "-" + s.IpTime + "-" + s.Ip + "-" + last;
    }
    return account + "-" + s.Country + "-" + s.City + "-" + s.Sn + "-" + s.Server + "-" + s.SessionId + "-" +
           s.IpTime + "-" + s.Ip + "-" + last;
}

std::vector<std::string> probeHosts(bool isStatic) {
    const Config& c = config();
    return {c.probeHost, isStatic ? c.staticFallbackHost : c.rotatingFallbackHost};
}

// Parameters are taken by value because the coroutine outlives the call that creates it, and a
// reference to a caller's temporary could dangle.
asio::awaitable<std::string> probe(Auth auth, Session s, std::vector<std::string> hosts) {
    auth.SetProxyServer(s.ForwardIp + ":" + std::to_string(s.ForwardPort));
    const std::string user = ProbeUserName(auth.user, s);
    std::string error = "no probe target";
    for (const std::string& host : hosts) {
        sps::DialResult dial = co_await sps::Socks5Dial(s.ForwardIp, s.ForwardPort, user, auth.password, host, kProbePort);
        if (!dial.conn) {
            error = dial.error;
            continue;
        }
        boost::system::error_code ec;
        // The dial has already succeeded, so a failed close is only logged.
        dial.conn->close(ec);
        if (ec) logLine(ec.message());
        co_return std::string();
    }
    co_return error;
}
}  // namespace

Auth CurrentAuth() {
    std::lock_guard lock(gAuthMutex);
    return gAuth;
}

void SetCurrentAuth(const std::string& user, const std::string& password) {
    std::lock_guard lock(gAuthMutex);
    // Both change under one lock, so a reader never pairs a new user with an old password.
    gAuth.SetUserPassword(user, password);
}

std::string RelayUserName(const std::string& account, const Session& s) { return joinName(account, s, s.Deduction); }

std::string ProbeUserName(const std::string& account, const Session& s) { return joinName(account, s, "AUTH"); }

std::vector<std::string> ProbeHosts(const Session& s) { return probeHosts(s.isStatic()); }

asio::awaitable<std::string> refreshUserSn(Auth auth, Session s) {
    std::vector<std::string> hosts = probeHosts(false);
    std::string error = co_await probe(std::move(auth), std::move(s), std::move(hosts));
    co_return error;
}

asio::awaitable<std::string> refreshStaticUserSn(Auth auth, Session s) {
    std::vector<std::string> hosts = probeHosts(true);
    std::string error = co_await probe(std::move(auth), std::move(s), std::move(hosts));
    co_return error;
}

asio::awaitable<std::string> ProbeBinding(Session s) {
    Auth auth = CurrentAuth();
    if (s.isStatic()) {
        std::string error = co_await refreshStaticUserSn(std::move(auth), std::move(s));
        co_return error;
    }
    std::string error = co_await refreshUserSn(std::move(auth), std::move(s));
    co_return error;
}

}  // namespace halden::proxy
