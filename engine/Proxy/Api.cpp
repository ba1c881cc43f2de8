/*
 * Serves the engine's control API: HTTP paths lead to handler coroutines that check a form and
 * then change or report the state of the shared Engine. A routed request passes the key check, the
 * web page check and, on some routes, a loopback check before its handler runs; the health check
 * skips all three. The two binding routes validate the form, pass the country check, make room for
 * a listener, open it, store the binding and probe the exit. Extraction enters through PortAutoIp
 * instead and binds with the session id that SetPortSession last left in the engine.
 */
#include "Proxy/Api.h"

#include "Proxy/ApiKey.h"
#include "Proxy/Auth.h"
#include "Proxy/Center.h"
#include "Proxy/Metrics.h"
#include "Proxy/OpenApi.h"
#include "lib/lib.h"
#include "util/config.h"
#include "util/log.h"
#include "util/util.h"

#include "net/spawn.h"
#include "sps/utils/socks5_client.h"

#include <boost/asio/strand.hpp>

#include <algorithm>
#include <chrono>
#include <vector>

#include <unistd.h>
#include <netdb.h>

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <set>

namespace halden::proxy {

using Json = nlohmann::ordered_json;
constexpr std::string_view kEnvelopeType = "text/html; charset=utf-8";

namespace {
// A background probe; its outcome is not reported.
asio::awaitable<void> backgroundProbe(Session s) {
    const std::string ignored = co_await ProbeBinding(std::move(s));
}

// Each probe runs on a strand of its own: its dial races a deadline, and
// the two halves of that race must not run on two threads at once.
void startProbe(Session s) {
    // The session is moved into the coroutine, which outlives the caller. Callers must therefore
    // store their copy in the engine first, as storeAndProbe and PortAutoIp do.
    net::spawnLogged(asio::make_strand(Engine::instance().io()), backgroundProbe(std::move(s)), "background probe");
}
}  // namespace

namespace detail {

// std::from_chars takes a leading "-" but no "+", so one "+" is stripped first. The whole text
// must be consumed: "80" gives 80, while "80x", " 80", an empty text and a number too large for 64
// bits give nullopt. Ranges are left to the callers.
std::optional<std::int64_t> parseInt(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// The HTTP status is 200 even for a refusal, so callers must read the outcome from the code in the
// body: 0 for success, another value for an error.
net::Response plain(int code, std::string_view msg, const Json& data) {
    return net::makeResponse(net::http::status::ok, kEnvelopeType, lib::JsonReturn(code, msg, data));
}

// The counterpart of plain for SetPortSession and SetStaticPort, built by JsonReturnTv; their
// validation errors go out this way too, so a client reads one format per route.
net::Response scrambled(int code, std::string_view msg, const Json& data) {
    return net::makeResponse(net::http::status::ok, kEnvelopeType, lib::JsonReturnTv(code, msg, data));
}

namespace {
asio::awaitable<std::string> checkAnswer() {
    // The base address is read from the settings on each call, so an address set through
    // SetApiDomain applies from the next check on.
    const std::string url = Engine::instance().settings().resourceBaseUrl + "/api/check_ip";
    const std::string body = co_await HttpGet(url);
    co_return util::TvDecode(body, config().codecKey);
}
}  // namespace

// Asks the service only while the check is pending. An answer of "error" refuses this binding and
// leaves the flag set, so the next binding asks again; another answer clears it, and later
// bindings go through without a request.
asio::awaitable<bool> countryRefused() {
    Engine& engine = Engine::instance();
    if (!engine.countryCheckPending) co_return false;
    const std::string answer = co_await checkAnswer();
    if (answer == "error") co_return true;
    engine.countryCheckPending = false;
    co_return false;
}

// Takes text that the caller has already decoded. "host:1080" gives host and 1080; a text with no
// colon, or with two as in "a:b:c", gives nullopt. A port that is not a number does not fail the
// split but becomes 0, which TestPort later reports as an unusable binding.
std::optional<Forward> splitForward(const std::string& plainForward) {
    auto colon = plainForward.find(':');
    if (colon == std::string::npos || plainForward.find(':', colon + 1) != std::string::npos) return std::nullopt;
    Forward f;
    f.host = plainForward.substr(0, colon);
    f.port = parseInt(std::string_view(plainForward).substr(colon + 1)).value_or(0);
    return f;
}

// The user name and password are those of the settings at the moment of opening; a listener that
// is already open is left as it is. The port must have been range-checked and passed by
// listenerAllowed before this is called.
void ensureListener(std::int64_t port) {
    Engine& engine = Engine::instance();
    if (engine.hasListener(port)) return;
    const Settings s = engine.settings();
    HttpToSocks5(":" + std::to_string(port), port, s.userName, s.userPassword);
}

// Without sync the result is true as soon as the binding is stored, and a failed probe never
// reaches the caller. With sync the result is the probe's, but a false one does not take the
// stored binding back here.
asio::awaitable<bool> storeAndProbe(std::int64_t port, Session s, bool sync, bool dump) {
    Engine& engine = Engine::instance();
    if (!sync) {
        engine.store(port, s);
        if (dump) logLine(DumpSession(s));
        startProbe(std::move(s));
        co_return true;
    }
    // Synchronous bindings are serialised among themselves; connections on
    // any port keep looking up their bindings while a probe waits.
    BindGuard guard = co_await engine.lockBinding();
    // The guard lives until the coroutine ends, so the lock covers both the store and the probe.
    // Storing a copy comes first because the probe takes the session by move.
    engine.store(port, s);
    if (dump) logLine(DumpSession(s));
    const std::string error = co_await ProbeBinding(std::move(s));
    if (!error.empty()) logLine(error);
    co_return error.empty();
}

// The form is held by reference, which works because the calling handler awaits this coroutine and
// its request context stays alive meanwhile. fwd is a copy, so SetPortSession can still read its
// own host afterwards.
asio::awaitable<bool> bindPort(std::int64_t port, Session s, Forward fwd, const net::Params& form, bool dump) {
    ensureListener(port);
    s.ForwardIp = fwd.host;
    s.ForwardPort = fwd.port;
    s.Deduction = "1";
    s.Ip = form.value("ip");
    // A form without "sync" waits for the probe, as does "1"; other values, "0" for instance, send
    // the probe to the background.
    const bool sync = form.value("sync", "1") == "1";
    const bool probed = co_await storeAndProbe(port, std::move(s), sync, dump);
    co_return probed;
}

}  // namespace detail

using namespace detail;

namespace {
constexpr std::string_view kCountryRefused = "Your current IP is located in a country that does not provide service";
constexpr std::string_view kApiDomainRefused = "The service address can only be set from this machine";
constexpr std::string_view kApiDomainInsecure =
    "The service address must use https (plain http only to this machine)";
constexpr std::string_view kWebPageRefused = "Requests from web pages are not served";
constexpr std::string_view kLocalOnly = "This request is only served to programs on this machine";
}  // namespace

// Unlike countryRefused, this asks the service whether or not the check is still pending, and it
// never sets the flag again.
asio::awaitable<void> CheckCn() {
    const std::string answer = co_await checkAnswer();
    if (answer != "error") Engine::instance().countryCheckPending = false;
}

asio::awaitable<net::Response> GetServerStatus(net::Context&) { co_return plain(0, "Started successfully"); }

asio::awaitable<net::Response> SetApiDomain(net::Context& ctx) {
    // The address set here receives the account's credentials with every
    // service call: only programs on this machine may change it.
    if (!ctx.peer.is_loopback()) co_return plain(-1, kApiDomainRefused);
    const std::string domain = ctx.form.value("domain");
    // An empty domain passes both tests and is answered with "OK" while the current address stays
    // in force.
    if (!domain.empty() && !ServiceUrlAllowed(domain)) co_return plain(-1, kApiDomainInsecure);
    if (!domain.empty()) Engine::instance().setResourceBaseUrl(domain);
    co_return plain(0, "OK");
}

asio::awaitable<net::Response> SetPortSession(net::Context& ctx) {
    Engine& engine = Engine::instance();
    const auto& f = ctx.form;
    const std::string key = config().codecKey;
    const std::string sn = f.value("sn");
    const std::string server = f.value("server");
    const std::string portText = f.value("port", "0");
    const std::string userSession = f.value("user_session");
    const std::string area = f.value("area");
    const std::string sessionId = f.value("session_id");
    const std::string forward = f.value("forward");

    // The checks run from cheap to costly: form fields first, then decoding, then the country
    // check, which may wait for the network. listenerAllowed comes last because it may close idle
    // listeners, which a request refused for another reason should not cause.
    if (sn.empty()) co_return scrambled(-1, "Sn Empty");
    if (server.empty()) co_return scrambled(-1, "Server Empty");
    const auto port = parseInt(portText);
    // A missing port arrives here as "0" and fails the range test, so it gets the same message as
    // a malformed one.
    if (!port || *port < 1 || *port > 65535) co_return scrambled(-1, portText + " Error");
    if (userSession.empty()) co_return scrambled(-1, "Username Empty");
    const auto dash = area.find('-');
    if (dash == std::string::npos) co_return scrambled(-1, area + " Error");
    if (sessionId.empty()) co_return scrambled(-1, "Session Empty");
    // The decoded user name is only tested for being non-empty; it does not become part of the
    // binding.
    if (util::TvDecode(userSession, key).empty()) co_return scrambled(-1, "UserName Error");
    const std::string plainSn = util::TvDecode(sn, key);
    if (plainSn.empty()) co_return scrambled(-1, "Sn Error");
    const std::string plainServer = util::TvDecode(server, key);
    if (plainServer.empty()) co_return scrambled(-1, "Server Error");
    const bool refused = co_await countryRefused();
    if (refused) {
        co_return scrambled(100, kCountryRefused);
    }
    const auto fwd = splitForward(util::TvDecode(forward, key));
    if (!fwd) co_return scrambled(100, "Forward Empty");
    const bool listening = co_await listenerAllowed(*port);
    if (!listening) co_return scrambled(-1, portText + " Error");
    // The session of a request that passed every check is the engine's
    // session from now on (extraction binds with it).
    engine.setEngineSessionId(sessionId);

    Session s;
    s.Sn = plainSn;
    s.Server = plainServer;
    // The area is cut at its dashes: "US-Austin-7" gives country "US" and city "Austin", and what
    // follows the second dash is dropped. "US-" passes with an empty city.
    s.Country = area.substr(0, dash);
    const std::string afterDash = area.substr(dash + 1);
    s.City = afterDash.substr(0, afterDash.find('-'));
    s.SessionId = sessionId;
    s.IpTime = "21600";
    const bool bound = co_await bindPort(*port, std::move(s), *fwd, f, false);
    if (!bound) co_return scrambled(-1, "proxy failed");

    Json data = Json::object();
    data["forward_ip"] = util::TvEncode(fwd->host, key);
    co_return scrambled(0, "OK", data);
}

// Follows the steps of SetPortSession without a serial or server from the form. The area needs no
// dash here and is used whole as both country and city. The engine's session id is left alone, so
// extraction keeps the one it had.
asio::awaitable<net::Response> SetStaticPort(net::Context& ctx) {
    const auto& f = ctx.form;
    const std::string key = config().codecKey;
    const std::string portText = f.value("port", "0");
    const std::string userSession = f.value("user_session");
    const std::string area = f.value("area");
    const std::string sessionId = f.value("session_id");
    logLine("area ==  " + area);

    const auto port = parseInt(portText);
    if (!port || *port < 1 || *port > 65535) co_return scrambled(-1, portText + " Error");
    if (userSession.empty()) co_return scrambled(-1, "Username Empty");
    if (area.empty()) co_return scrambled(-1, "Area Empty");
    if (sessionId.empty()) co_return scrambled(-1, "Session Empty");
    if (util::TvDecode(userSession, key).empty()) co_return scrambled(-1, "UserName Error");
    const std::string plainForward = util::TvDecode(f.value("forward"), key);
    logLine("forward =  " + plainForward);
    const bool refused = co_await countryRefused();
    if (refused) {
        co_return scrambled(100, kCountryRefused);
    }
    const auto fwd = splitForward(plainForward);
    if (!fwd) co_return scrambled(100, "Forward Empty");
    const bool listening = co_await listenerAllowed(*port);
    if (!listening) co_return scrambled(-1, portText + " Error");

    Session s;
    // A fixed, non-empty Sn is needed because TestPort takes a binding with an empty one for a
    // port without a selected IP.
    s.Sn = "static";
    s.Country = area;
    s.City = area;
    s.SessionId = sessionId;
    s.IpTime = "86400";
    const bool bound = co_await bindPort(*port, std::move(s), *fwd, f, true);
    if (!bound) co_return scrambled(-1, "proxy failed");
    co_return scrambled(0, "OK");
}

asio::awaitable<net::Response> DelPortSession(net::Context& ctx) {
    // A missing, malformed or overflowing port becomes 0, so the one test below covers these along
    // with negative numbers.
    const auto port = parseInt(ctx.form.value("port", "0")).value_or(0);
    if (port < 1) co_return plain(-1, "Port ERROR");
    Engine::instance().erase(port);
    co_return plain(0, "OK");
}

asio::awaitable<net::Response> FreedProxyPort(net::Context&) {
    Engine::instance().clearSessions();
    co_return plain(0, "OK");
}

// Extraction's own way to bind, which does not wait for the probe: true means that the binding was
// stored, not that the exit works. It makes no call to listenerAllowed, so keeping to the listener
// limit is up to the caller.
asio::awaitable<bool> PortAutoIp(std::int64_t port, std::string sn, std::string server, std::string country,
                                 std::string city, std::string forward, std::string lifetime, std::string user,
                                 std::string ip, Session::Extraction extraction) {
    Engine& engine = Engine::instance();
    const std::string plainForward = util::TvDecode(forward, config().codecKey);
    // A forward value without a ":" leaves an unusable binding (empty host);
    // connections on the port are then refused and the engine goes on.
    Session s;
    const auto colon = plainForward.find(':');
    if (colon != std::string::npos) {
        s.ForwardIp = plainForward.substr(0, colon);
        const std::string rest = plainForward.substr(colon + 1);
        // Looser than splitForward: the port ends at a second colon if there is one, so
        // "host:1080:x" gives 1080 here, where splitForward would refuse the text.
        s.ForwardPort = parseInt(std::string_view(rest).substr(0, rest.find(':'))).value_or(0);
    }

    const auto current = engine.lookup(port);
    const std::string password = engine.settings().userPassword;
    // A port whose binding already has an exit gets its listener closed first, so that it is
    // opened again with the user name passed in. The close is awaited because the same port is
    // opened right after it.
    if (current && !current->Ip.empty()) {
        co_await engine.closeListener(port);
    }
    HttpToSocks5(":" + std::to_string(port), port, user, password);

    s.Sn = std::move(sn);
    s.Server = std::move(server);
    s.Country = std::move(country);
    s.City = std::move(city);
    s.Ip = std::move(ip);
    s.SessionId = engine.engineSessionId();
    s.IpTime = std::move(lifetime);
    s.Deduction = "1";
    s.extraction = std::move(extraction);
    engine.store(port, s);
    startProbe(std::move(s));
    co_return true;
}

namespace detail {

// Browsers add Origin and Sec-Fetch-Site themselves, while ordinary programs send neither, so a
// missing header passes. "none" marks a request the user started directly, such as a typed
// address. A missing Host passes as well.
std::optional<std::string_view> browserRefusal(const net::Request& req) {
    if (req.find(net::http::field::origin) != req.end()) return kWebPageRefused;
    const auto site = req.find("Sec-Fetch-Site");
    if (site != req.end() && site->value() != "none") return kWebPageRefused;
    const auto host = req.find(net::http::field::host);
    if (host != req.end() && !hostNamesThisMachine(host->value())) return kWebPageRefused;
    return std::nullopt;
}

// Accepts any IP literal, not just loopback ones, because a page loaded by name sends that name as
// Host rather than an address. An empty host also counts as local. "LOCALHOST:8080" passes: the
// port is split off and checked, and the name is compared in lower case.
bool hostIsLocalLiteral(std::string_view host) {
    if (host.empty()) return true;
    std::string name;
    if (host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return false;
        name.assign(host.substr(1, close - 1));
        // What follows the closing bracket must be nothing or a colon and a number; other text
        // makes the whole host invalid.
        const std::string_view rest = host.substr(close + 1);
        if (!rest.empty() && (rest.front() != ':' || !parseInt(rest.substr(1)))) return false;
        boost::system::error_code ec;
        asio::ip::make_address_v6(name, ec);
        return !ec;
    }
    const auto colon = host.find(':');
    // Two or more colons without brackets cannot be a name with a port, so the whole text is
    // parsed as an IPv6 address.
    if (colon != std::string_view::npos && host.find(':', colon + 1) != std::string_view::npos) {
        // A bare IPv6 literal.
        boost::system::error_code ec;
        asio::ip::make_address_v6(std::string(host), ec);
        return !ec;
    }
    name.assign(host.substr(0, colon));
    if (colon != std::string_view::npos) {
        const auto port = parseInt(host.substr(colon + 1));
        if (!port || *port < 0 || *port > 65535) return false;
    }
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "localhost") return true;
    boost::system::error_code ec;
    asio::ip::make_address_v4(name, ec);
    return !ec;
}

namespace {

std::string lowered(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The names this machine answers to: its host name, its fully qualified
// name, and the names in HALDEN_API_HOSTS (comma-separated). Read once.
const std::set<std::string>& machineNames() {
    // A function-local static is filled by the first caller while concurrent callers wait, and is
    // only read afterwards, so lookups need no lock. A later change of the host name or of the
    // variable has no effect until a restart.
    static const std::set<std::string> names = [] {
        std::set<std::string> n;
        // The buffer is zeroed and its last byte is withheld from gethostname, so the name is
        // terminated even if it was cut short.
        char host[256] = {};
        if (gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') {
            n.insert(lowered(host));
            addrinfo hints{};
            // With AI_CANONNAME the resolver puts the fully qualified name in the first result. If
            // the lookup fails, the short host name and the listed names still count.
            hints.ai_flags = AI_CANONNAME;
            hints.ai_family = AF_UNSPEC;
            addrinfo* found = nullptr;
            if (getaddrinfo(host, nullptr, &hints, &found) == 0 && found != nullptr) {
                if (found->ai_canonname != nullptr && found->ai_canonname[0] != '\0') {
                    n.insert(lowered(found->ai_canonname));
                }
                freeaddrinfo(found);
            }
        }
        if (const char* extra = std::getenv("HALDEN_API_HOSTS"); extra != nullptr) {
            std::string_view list(extra);
            while (!list.empty()) {
                const auto comma = list.find(',');
                // Entries are brought to the form hostNamesThisMachine compares with: lower case,
                // no white space, no trailing dots. " Box., ,lab" adds "box" and "lab", and the
                // blank entry is skipped.
                std::string name = lowered(list.substr(0, comma));
                std::erase_if(name, [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
                while (!name.empty() && name.back() == '.') name.pop_back();
                if (!name.empty()) n.insert(std::move(name));
                list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
            }
        }
        return n;
    }();
    return names;
}

}  // namespace

// Called only to fill the static set; the result is not needed. Without this call the first
// request with an unfamiliar Host would do the name lookup on its I/O thread.
void RememberMachineNames() { (void)machineNames(); }

bool hostNamesThisMachine(std::string_view host) {
    if (hostIsLocalLiteral(host)) return true;
    // A bracketed host that was no valid IPv6 literal cannot be a machine name either.
    if (host.empty() || host.front() == '[') return false;
    const auto colon = host.find(':');
    if (colon != std::string_view::npos) {
        const auto port = parseInt(host.substr(colon + 1));
        if (!port || *port < 0 || *port > 65535) return false;
    }
    // The name is normalised as in machineNames, so "Box.:8080" is looked up as "box". A host of
    // dots alone ends up empty and is refused.
    std::string name = lowered(host.substr(0, colon));
    while (!name.empty() && name.back() == '.') name.pop_back();
    return !name.empty() && machineNames().count(name) > 0;
}

// std::atol gives 0 for text that does not start with a number, so an unset, zero, negative or
// non-numeric variable all lead to 1000, while "50" gives 50.
std::size_t maxExtraListeners() {
    static const std::size_t limit = [] {
        const char* v = std::getenv("HALDEN_MAX_EXTRA_LISTENERS");
        const long n = v != nullptr ? std::atol(v) : 0;
        return n > 0 ? static_cast<std::size_t>(n) : std::size_t{1000};
    }();
    return limit;
}

// Only decides and makes room; the caller opens the listener afterwards. Ports in the started
// range, and ports that already listen, do not count against the limit.
asio::awaitable<bool> listenerAllowed(std::int64_t port) {
    Engine& engine = Engine::instance();
    if (engine.hasListener(port) || engine.inStartedRange(port)) co_return true;
    if (engine.extraListeners() < maxExtraListeners()) co_return true;
    const std::vector<std::int64_t> idle = engine.idleExtraListeners();
    // Idle listeners are closed one at a time, and no more than needed: with 1000 open at a limit
    // of 1000, one close leaves 999 and is enough. The count is read again after each close
    // because other coroutines may run during the wait.
    for (std::int64_t p : idle) {
        co_await engine.closeListener(p);
        const bool room = engine.extraListeners() < maxExtraListeners();
        if (room) co_return true;
    }
    co_return false;
}

}  // namespace detail

namespace {

using RouteFn = asio::awaitable<net::Response> (*)(net::Context&);

// Every request names the API key first. Then, as a second wall, web pages
// never reach a route (a page's request carries an Origin, a Sec-Fetch-Site
// or the page's own host name); routes that bind, free or point the engine
// elsewhere serve this machine's programs only.
bool keyAdmits(net::Context& ctx) {
    ApiKey& key = ApiKey::instance();
    if (key.admits(ctx)) return true;
    // Asking also records the time for this peer, so it must be asked once per refusal and only
    // when the line is then written.
    if (key.shouldLogRefusal(ctx.peer)) {
        logLine("control API: refused a request without the API key from " + ctx.peer.to_string() +
                " (at most one such line per peer and minute)");
    }
    return false;
}

// The order matters: a caller without the key learns nothing about the other two checks. The route
// and the flag are copied into the coroutine, while ctx is a reference that must outlive the
// awaited handler.
asio::awaitable<net::Response> screened(net::Context& ctx, RouteFn route, bool thisMachineOnly) {
    if (!keyAdmits(ctx)) co_return KeyRefusal();
    if (const auto refused = browserRefusal(ctx.request)) co_return plain(-1, *refused);
    if (thisMachineOnly && !ctx.peer.is_loopback()) co_return plain(-1, kLocalOnly);
    net::Response res = co_await route(ctx);
    co_return res;
}

asio::awaitable<net::Response> NoSuchRoute(net::Context& ctx) {
    if (!keyAdmits(ctx)) co_return KeyRefusal();
    co_return net::makeResponse(net::http::status::not_found, "text/plain", "404 page not found");
}

net::Handler forAnyPeer(RouteFn route) {
    // A plain lambda, not a coroutine: it hands its captured route to screened by value, so
    // nothing depends on the closure once the call has returned.
    return [route](net::Context& ctx) { return screened(ctx, route, false); };
}

net::Handler forThisMachine(RouteFn route) {
    return [route](net::Context& ctx) { return screened(ctx, route, true); };
}

// For the health check alone, which tells nothing but "ok" or "unhealthy"
// and changes nothing: served without the key (and to pages), to the peers
// of the control API's list like every route.
net::Handler withoutKey(RouteFn route) { return route; }

}  // namespace

namespace {
// What a bound port carries: its exit, whether that is a static one, and
// how extraction bound it (for a replacement of the same kind).
void addBinding(Json& p, const Session& s) {
    p["exit"] = s.Ip;
    p["static"] = s.isStatic();
    // Bindings that did not come from extraction simply lack the "extraction" key, so readers must
    // treat it as optional.
    if (!s.extraction) return;
    const Session::Extraction& e = *s.extraction;
    p["extraction"] = Json{{"country", e.country},         {"state", e.state},
                           {"city", e.city},               {"isp", e.isp},
                           {"zip", e.zip},                 {"exit_country", e.exitCountry},
                           {"exit_city", e.exitCity}};
}
}  // namespace

asio::awaitable<net::Response> GetPortStats(net::Context&) {
    Json ports = Json::array();
    for (const PortCountersSnapshot& c : Engine::instance().countersSnapshot()) {
        Json p = Json::object();
        p["port"] = c.port;
        p["bound"] = c.bound;
        p["up"] = c.up;
        p["down"] = c.down;
        p["open"] = c.open;
        p["connections"] = c.connections;
        // The total includes the target refusals, which are also listed on their own below; 5
        // failed dials with 2 target refusals mean 3 failures of the exit.
        p["failed_dials"] = c.exitFailures + c.targetRefusals;
        p["target_refusals"] = c.targetRefusals;
        p["last_failure"] = c.lastFailure;
        p["health"] = HealthName(c.health.state);
        p["health_since"] = c.health.since;
        // Ports without a binding are listed too, but without "exit" and "static".
        if (c.binding) addBinding(p, *c.binding);
        ports.push_back(std::move(p));
    }
    Json data = Json::object();
    // The steady clock has no relation to the time of day; the value only serves for differences
    // between readings, such as 4000 bytes over 2000 ms.
    data["now_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
    data["ports"] = std::move(ports);
    co_return plain(0, "OK", data);
}

namespace detail {

std::string failedStep(sps::DialStep step) {
    switch (step) {
        case sps::DialStep::Connect: return "connect";
        case sps::DialStep::FirstByte: return "first byte";
        case sps::DialStep::Login: return "login";
        case sps::DialStep::Request: return "CONNECT";
    }
    // Reached only by a value outside the enumerators; it keeps the function returning a defined
    // text.
    return "connect";
}

}  // namespace detail

namespace {

// One try of the latency test: the binding's probe targets in turn, from the
// one that answered an earlier try, each dial within the time the test has
// left (at most kLatencyTryLimit).
struct LatencyTry {
    sps::DialResult dial;  // the last dial
    std::string host;      // its target
    std::chrono::steady_clock::duration spent{};
};

// answering is shared by the tries of one test: a target that answers is stored there, and the
// next try starts from it instead of repeating dials to targets that failed. A result with an
// empty host means that no dial was made.
asio::awaitable<LatencyTry> latencyTry(const Session& binding, const Auth& auth, const std::vector<std::string>& hosts,
                                       std::size_t& answering, std::chrono::steady_clock::time_point testEnd) {
    const std::string user = ProbeUserName(auth.user, binding);
    LatencyTry result;
    for (std::size_t i = answering; i < hosts.size(); ++i) {
        const auto started = std::chrono::steady_clock::now();
        // The type is spelled out because the two limits have different duration types. With 13 s
        // of the 15 s gone, a dial gets 2 s instead of 5.
        const auto limit = std::min<std::chrono::steady_clock::duration>(kLatencyTryLimit, testEnd - started);
        if (limit <= std::chrono::steady_clock::duration::zero()) break;
        result.host = hosts[i];
        sps::DialResult dial = co_await sps::Socks5Dial(binding.ForwardIp, binding.ForwardPort, user, auth.password,
                                                        result.host, kProbePort, limit);
        // Measured anew for each dial, so the time spent on targets that failed earlier in this
        // try does not count towards the latency.
        result.spent = std::chrono::steady_clock::now() - started;
        result.dial = std::move(dial);
        if (result.dial.conn) {
            answering = i;
            break;
        }
        // Before the CONNECT the upstream itself failed: another target
        // would fail the same way.
        if (result.dial.step != sps::DialStep::Request) break;
    }
    co_return result;
}

}  // namespace

asio::awaitable<net::Response> TestPort(net::Context& ctx) {
    const std::string portText = ctx.form.value("port");
    const auto port = parseInt(portText);
    if (!port || *port < 1 || *port > 65535) co_return plain(-1, portText + " Error");
    const Engine::Binding found = Engine::instance().lookupWithCounters(*port);
    if (!found.session || found.session->Sn.empty()) co_return plain(-1, "No IP selected for this port");
    // Holding the shared pointer, and found with its counters, keeps both alive across the waits
    // below, even if the port is freed or bound anew during the test.
    const std::shared_ptr<const Session> binding = found.session;
    if (binding->ForwardIp.empty() || binding->ForwardPort == 0) co_return plain(-1, "Service acquisition failed");
    // The outcome tells the health of the binding tested (a port bound anew
    // meanwhile has counters of its own).
    PortCounters* health = found.counters.get();
    const Auth auth = CurrentAuth();
    const std::vector<std::string> hosts = ProbeHosts(*binding);
    // One deadline for all the tries together; each dial's own limit is cut to what is left of it.
    const auto testEnd = std::chrono::steady_clock::now() + kLatencyTestLimit;
    std::size_t answering = 0;
    std::vector<std::int64_t> tries;
    for (int i = 0; i < kLatencyTries; ++i) {
        // Connect, SOCKS5 greeting and login, and the upstream's answer to
        // the CONNECT (sent once it has reached the target).
        LatencyTry attempt = co_await latencyTry(*binding, auth, hosts, answering, testEnd);
        if (attempt.host.empty()) break;  // no time left for another try
        if (!attempt.dial.conn) {
            // One failed try ends the test with "no answer", even when earlier tries succeeded.
            if (health != nullptr) health->latencyTested(false);
            Json data = Json::object();
            data["port"] = *port;
            data["step"] = failedStep(attempt.dial.step);
            data["timed_out"] = attempt.dial.timedOut;
            data["host"] = attempt.host;
            data["error"] = attempt.dial.error;
            co_return plain(-1, "no answer", data);
        }
        boost::system::error_code ec;
        // The dial is all that is measured, so the connection is dropped at once and an error on
        // closing is ignored.
        attempt.dial.conn->close(ec);
        tries.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(attempt.spent).count());
    }
    // Also reached when time ran out between tries; the tries done until then count as a success.
    if (health != nullptr) health->latencyTested(!tries.empty());
    if (tries.empty()) co_return plain(-1, "no answer");
    std::vector<std::int64_t> sorted = tries;
    std::sort(sorted.begin(), sorted.end());
    Json data = Json::object();
    data["port"] = *port;
    // A copy is sorted so that "tries" keeps the order of the measurements. Times of 90, 40 and 60
    // give 60; with only two tries the index picks the larger, so 40 and 90 give 90.
    data["ms"] = sorted[sorted.size() / 2];
    data["tries"] = tries;
    co_return plain(0, "OK", data);
}

net::Router BuildRouter() {
    using net::http::verb;
    net::Router r;
    r.add(verb::post, "/api/get_server_status", forAnyPeer(GetServerStatus));
    r.add(verb::post, "/api/set_port_session", forThisMachine(SetPortSession));
    r.add(verb::post, "/api/set_static_port", forThisMachine(SetStaticPort));
    r.add(verb::post, "/api/del_port_session", forThisMachine(DelPortSession));
    r.add(verb::post, "/api/freed_proxy_port", forThisMachine(FreedProxyPort));
    // Checks its peer itself, with its own message.
    r.add(verb::post, "/api_domain", forAnyPeer(SetApiDomain));
    r.add(verb::get, "/v1/ips", forAnyPeer(GetIpList));
    r.add(verb::get, "/api/port_stats", forThisMachine(GetPortStats), net::RouteLog::Failures);
    r.add(verb::post, "/api/test_port", forThisMachine(TestPort));
    // Polled by monitoring: a log line only when not answered with 200.
    // Metrics serve any peer of the list (a scraper on another machine).
    r.add(verb::get, "/metrics", forAnyPeer(GetMetrics), net::RouteLog::Failures);
    r.add(verb::get, "/healthz", withoutKey(GetHealthz), net::RouteLog::Failures);
    // Without the key not even whether a path exists is told.
    r.setFallback(NoSuchRoute);
    return r;
}

}  // namespace halden::proxy
