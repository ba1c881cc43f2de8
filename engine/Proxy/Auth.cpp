#include "Proxy/Auth.h"

#include "sps/utils/socks5_client.h"
#include "util/config.h"
#include "util/log.h"

#include <mutex>

namespace halden::proxy {

namespace {
std::mutex gAuthMutex;
Auth gAuth;

std::string joinName(const std::string& account, const Session& s, const std::string& last) {
    if (s.isStatic()) {
        return account + "-static-" + s.Country + "-" + s.SessionId + "-" + s.IpTime + "-" + s.Ip + "-" + last;
    }
    return account + "-" + s.Country + "-" + s.City + "-" + s.Sn + "-" + s.Server + "-" + s.SessionId + "-" +
           s.IpTime + "-" + s.Ip + "-" + last;
}

asio::awaitable<std::string> probe(Auth auth, Session s, std::string fallbackHost) {
    auth.SetProxyServer(s.ForwardIp + ":" + std::to_string(s.ForwardPort));
    const std::string user = ProbeUserName(auth.user, s);
    const std::string firstHost = config().probeHost;
    sps::DialResult first = co_await sps::Socks5Dial(s.ForwardIp, s.ForwardPort, user, auth.password, firstHost, 443);
    if (!first.conn) {
        sps::DialResult fallback =
            co_await sps::Socks5Dial(s.ForwardIp, s.ForwardPort, user, auth.password, fallbackHost, 443);
        if (!fallback.conn) co_return fallback.error;
        first = std::move(fallback);
    }
    boost::system::error_code ec;
    first.conn->close(ec);
    if (ec) logLine(ec.message());
    co_return std::string();
}
}  // namespace

Auth CurrentAuth() {
    std::lock_guard lock(gAuthMutex);
    return gAuth;
}

void SetCurrentAuth(const std::string& user, const std::string& password) {
    std::lock_guard lock(gAuthMutex);
    gAuth.SetUserPassword(user, password);
}

std::string RelayUserName(const std::string& account, const Session& s) { return joinName(account, s, s.Deduction); }

std::string ProbeUserName(const std::string& account, const Session& s) { return joinName(account, s, "AUTH"); }

asio::awaitable<std::string> refreshUserSn(Auth auth, Session s) {
    std::string fallback = config().rotatingFallbackHost;
    std::string error = co_await probe(std::move(auth), std::move(s), std::move(fallback));
    co_return error;
}

asio::awaitable<std::string> refreshStaticUserSn(Auth auth, Session s) {
    std::string fallback = config().staticFallbackHost;
    std::string error = co_await probe(std::move(auth), std::move(s), std::move(fallback));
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
