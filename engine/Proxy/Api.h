// The control API: router, status, domain, country check and binding routes.
#pragma once

#include "Proxy/Engine.h"
#include "net/http_server.h"
#include "sps/utils/socks5_client.h"

#include <nlohmann/json.hpp>

#include <chrono>

namespace halden::proxy {

// All routes of the control API.
net::Router BuildRouter();

// Runs the country check once: unless the service answers "error", clears
// the pending flag.
asio::awaitable<void> CheckCn();

asio::awaitable<net::Response> GetServerStatus(net::Context& ctx);
asio::awaitable<net::Response> SetApiDomain(net::Context& ctx);
asio::awaitable<net::Response> SetPortSession(net::Context& ctx);
asio::awaitable<net::Response> SetStaticPort(net::Context& ctx);
asio::awaitable<net::Response> DelPortSession(net::Context& ctx);
asio::awaitable<net::Response> FreedProxyPort(net::Context& ctx);
// GET: every port's figures since it was last bound or freed, with the
// engine's monotonic time in ms ("now_ms") so that a caller can work out
// rates from two readings. A bound port also names its exit ("exit"),
// whether it is static ("static") and, when extraction bound it, the
// request's filters and the exit's place ("extraction").
asio::awaitable<net::Response> GetPortStats(net::Context& ctx);
// POST port=N: the latency of the port's exit. Three tries through the
// port's binding (connect, SOCKS5 login, the upstream's answer to a CONNECT
// to a probe target), each dial within 5 s and the whole test within 15 s.
// The first try takes the probe targets in the order the binding's probe
// does, until one answers; the later tries use the one that answered. The
// median in ms of the tries done, or code -1 "no answer" with the step that
// failed or stalled ("connect", "first byte", "login", "CONNECT", see
// sps::DialStep), whether the time ran out, the target and the error.
inline constexpr int kLatencyTries = 3;
inline constexpr std::chrono::seconds kLatencyTryLimit{5};
inline constexpr std::chrono::seconds kLatencyTestLimit{15};
asio::awaitable<net::Response> TestPort(net::Context& ctx);

// Binds one exit to one port for extraction, keeping how it was extracted;
// always true.
asio::awaitable<bool> PortAutoIp(std::int64_t port, std::string sn, std::string server, std::string country,
                                 std::string city, std::string forward, std::string lifetime, std::string user,
                                 std::string ip, Session::Extraction extraction);

// Shared by the binding routes.
namespace detail {
// The latency test's name of a dial step.
std::string failedStep(sps::DialStep step);
// Decimal integer with an optional sign; nullopt when not a number.
std::optional<std::int64_t> parseInt(std::string_view s);
net::Response plain(int code, std::string_view msg, const nlohmann::ordered_json& data = {});
net::Response scrambled(int code, std::string_view msg, const nlohmann::ordered_json& data = {});
// The country gate: true when the binding must be refused.
asio::awaitable<bool> countryRefused();
// Unscrambles "forward" and splits it at every ":"; nullopt unless two parts.
struct Forward {
    std::string host;
    std::int64_t port = 0;
};
std::optional<Forward> splitForward(const std::string& plainForward);
// Why a request must be refused as coming from a web page: an Origin
// header, a Sec-Fetch-Site other than "none", or a Host that is neither an
// IP literal, "localhost" nor a name of this machine (with or without a
// port). nullopt: served.
std::optional<std::string_view> browserRefusal(const net::Request& req);
bool hostIsLocalLiteral(std::string_view host);
// An IP literal, "localhost", this machine's host name or fully qualified
// name, or a name in HALDEN_API_HOSTS (with or without a port).
bool hostNamesThisMachine(std::string_view host);
// Looks this machine's names up once (a name lookup may block): called at
// start, before the control API serves, never on its I/O threads.
void RememberMachineNames();
// Listeners beyond the started range that bindings and extraction may open:
// 1,000 (two of the largest ranges the settings page takes), or
// HALDEN_MAX_EXTRA_LISTENERS (read once).
std::size_t maxExtraListeners();
// True when the port has a listener, lies in the started range, or one more
// listener outside it is allowed. At the cap, listeners outside the range
// that serve no binding are closed first to make room.
asio::awaitable<bool> listenerAllowed(std::int64_t port);
// Opens the port's listener when the listener table has none.
void ensureListener(std::int64_t port);
// Stores the binding, then probes it (waiting when `sync`). Returns false when
// a synchronous probe failed. Serialised by the binding lock.
asio::awaitable<bool> storeAndProbe(std::int64_t port, Session s, bool sync, bool dump);
// The common tail of the binding routes: opens the port if needed, completes
// the binding from the forward value and the form ("ip", "sync") and stores
// and probes it.
asio::awaitable<bool> bindPort(std::int64_t port, Session s, Forward fwd, const net::Params& form, bool dump);
}  // namespace detail

}  // namespace halden::proxy
