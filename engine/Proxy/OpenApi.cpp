/*
 * Hands out exits to local ports over HTTP. GetIpList checks the request, asks the service for the
 * balance and then for a list of exits, binds them to consecutive ports through PortAutoIp, and
 * reports each binding to the service and, by UDP, to the configured forward address. The same
 * handler frees a range of ports or swaps the exit of one port. A mutex-guarded map shared by all
 * requests remembers a zero balance for a few seconds. The handler suspends during its service
 * calls, so a replacement checks the port's binding again before it binds.
 */
#include "Proxy/OpenApi.h"

#include "Proxy/Api.h"
#include "lib/lib.h"
#include "util/config.h"
#include "util/log.h"
#include "util/util.h"
#include "net/deadline.h"
#include "net/sockets.h"

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace halden::proxy {

using Json = nlohmann::ordered_json;

namespace {

constexpr std::string_view kTextType = "text/plain;charset=UTF-8";

// Zero-balance cache: user name -> Unix time until which the balance counts as zero.
std::mutex gZeroMutex;
// Guarded by gZeroMutex. An expired entry stays until the same user is looked up again or its time
// is overwritten.
std::map<std::string, std::int64_t> gZeroBalance;

// Wall-clock time, used both for the expiry of the cache and for the bind_time sent to the
// service.
std::int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// True while the cache says the balance is zero; removes an expired entry.
bool zeroBalanceCached(const std::string& user) {
    // Held over the lookup, the comparison and the erase, so that an entry renewed by another
    // thread in between is not removed.
    std::lock_guard lock(gZeroMutex);
    auto it = gZeroBalance.find(user);
    if (it == gZeroBalance.end()) return false;
    if (it->second > nowSeconds()) return true;
    gZeroBalance.erase(it);
    return false;
}

// Spares the service repeated balance calls from a user who has nothing left. Set at second 100,
// the entry expires at 105: second 104 still refuses, second 105 asks the service again.
void cacheZeroBalance(const std::string& user) {
    std::lock_guard lock(gZeroMutex);
    gZeroBalance[user] = nowSeconds() + 5;
}

// Members are matched without regard to case; a member of the wrong type
// reads as its zero value.
const Json* member(const Json& obj, std::string_view name) {
    // Null and other non-objects have no members, so a failed parse can be passed straight in and
    // reads as empty.
    if (!obj.is_object()) return nullptr;
    // ordered_json keeps the order of the text, so of "Code" and "code" in one object the earlier
    // one wins.
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        const std::string& k = it.key();
        if (k.size() == name.size() &&
            std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            })) {
            return &*it;
        }
    }
    return nullptr;
}

// A number sent as text, such as "5", or as a fraction also reads as 0, so callers cannot tell a
// missing number from a real zero.
std::int64_t intMember(const Json& obj, std::string_view name) {
    const Json* m = member(obj, name);
    return m != nullptr && m->is_number_integer() ? m->get<std::int64_t>() : 0;
}

std::string textMember(const Json& obj, std::string_view name) {
    const Json* m = member(obj, name);
    return m != nullptr && m->is_string() ? m->get<std::string>() : std::string();
}

// The last argument turns exceptions off; a body that is not JSON becomes null, in which member()
// finds nothing.
Json parseOrNull(const std::string& body) {
    Json j = Json::parse(body, nullptr, false);
    return j.is_discarded() ? Json() : j;
}

// One exit as the service lists it. sn and server stay in their encoded form here: they are
// decoded for the binding but go back to the service as they came.
struct IpInfo {
    std::string ip, country, city, isp, sn, server, postal, state, forward;
};

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Removes plain spaces and leaves tabs and other white space: "New York" becomes "NewYork".
std::string withoutBlanks(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
}

// "all" means any: the service gets the empty text.
std::string anyIfAll(const std::string& v) { return v == "all" ? std::string() : v; }

// For "txt" the message is the whole body with status 200, so a client has to tell it from a list
// by its text. Other formats get the message with code -1.
net::Response refusal(const std::string& t, const std::string& msg) {
    if (t == "txt") return net::makeResponse(net::http::status::ok, kTextType, msg);
    return detail::plain(-1, msg);
}

// An address as the host part of "host:port" (IPv6 in brackets).
std::string hostText(const asio::ip::address& a) {
    // The brackets keep the address apart from the port that is appended later: "::1" with port
    // 30000 becomes "[::1]:30000".
    return a.is_v6() ? "[" + a.to_string() + "]" : a.to_string();
}

struct UdpResolved {
    boost::system::error_code error;
    asio::ip::udp::resolver::results_type endpoints;
};

// The resolver is taken by reference and must outlive the coroutine; host and service are copies
// held in its frame. A failed lookup comes back in the result's error instead of being thrown.
asio::awaitable<UdpResolved> resolveUdp(asio::ip::udp::resolver& resolver, std::string host, std::string service) {
    boost::system::error_code ec;
    asio::ip::udp::resolver::results_type endpoints =
        co_await resolver.async_resolve(host, service, asio::redirect_error(asio::use_awaitable, ec));
    co_return UdpResolved{ec, std::move(endpoints)};
}

// A replacement asks the service for this many more exits than it binds,
// to have some left after those in use and those avoided.
constexpr std::int64_t kReplacementChoice = 20;
// Counts distinct addresses, since they are collected in a set.
constexpr std::size_t kMaxAvoided = 100;
const char* const kNotThatExit = "The port is not bound to that exit by extraction";

// How extraction bound `port`, when it is bound by extraction to the exit
// `ip` now.
std::optional<Session::Extraction> replacedExtraction(Engine& engine, std::int64_t port, const std::string& ip) {
    const std::optional<Session> current = engine.lookup(port);
    // Empty when the port is free, has moved on to another exit, or was bound by other means than
    // extraction.
    if (!current || current->Ip != ip || !current->extraction) return std::nullopt;
    return current->extraction;
}

// The comma-separated addresses of "avoid" into `out`; false for more than
// kMaxAvoided of them.
bool avoidedExits(std::string_view text, std::set<std::string>& out) {
    // Takes one piece per round: "a,,b" gives "a", an empty piece that is dropped, and "b".
    // Without a comma left, the rest is the last piece and the text is then emptied to end the
    // loop.
    while (!text.empty()) {
        const auto comma = text.find(',');
        const std::string_view one = text.substr(0, comma);
        if (!one.empty()) out.insert(std::string(one));
        // Checked after each insert, so a long list is given up at its 101st distinct address.
        // `out` is then only partly filled and the caller refuses the request.
        if (out.size() > kMaxAvoided) return false;
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    return true;
}

}  // namespace

// Sends one JSON datagram about a new binding. Best effort: a failure is logged and the caller
// learns nothing of it. The strings are taken by value because the coroutine suspends during the
// name lookup.
asio::awaitable<void> SendApiData(std::string address, std::string port, std::string ip, std::string country,
                                  std::string city, std::string isp) {
    if (address.empty()) {
        logLine("api forward: no address to send the notice to");
        co_return;
    }
    Json data = Json::object();
    data["port"] = port;
    data["bind_ip"] = ip;
    data["country"] = country;
    data["city"] = city;
    data["Isp"] = isp;
    Json notice = Json::object();
    notice["ApiForward"] = data;
    const std::string payload = lib::DumpJson(notice);

    auto ex = co_await asio::this_coro::executor;
    boost::system::error_code ec;
    // The last colon separates the port, so "[::1]:9000" splits into "[::1]" and "9000". The
    // brackets come off below, as the resolver expects the bare address.
    const auto colon = address.rfind(':');
    std::string host = colon == std::string::npos ? address : address.substr(0, colon);
    const std::string service = colon == std::string::npos ? std::string() : address.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    asio::ip::udp::resolver resolver(ex);
    auto resolving = resolveUdp(resolver, host, service);
    const auto limit = std::chrono::seconds(5);
    // No value means the time ran out, which is turned into an ordinary error code so that one
    // check below covers a time-out, a failed lookup and an empty answer.
    std::optional<UdpResolved> resolved = co_await net::withDeadline(std::move(resolving), limit);
    if (!resolved) ec = asio::error::timed_out;
    else ec = resolved->error;
    const asio::ip::udp::resolver::results_type endpoints = resolved ? resolved->endpoints
                                                                     : asio::ip::udp::resolver::results_type();
    if (ec || endpoints.empty()) {
        logLine("api forward: dial udp " + address + ": " + (ec ? ec.message() : std::string("no address")));
        co_return;
    }
    // The first address found is the one used; the others are not tried when sending fails.
    const auto target = endpoints.begin()->endpoint();
    asio::ip::udp::socket sock(ex);
    net::openCloexec(sock, target.protocol(), ec);
    // Runs only if the socket opened, and reports into the same ec, so the log line below covers
    // both steps.
    if (!ec) sock.send_to(asio::buffer(payload), target, 0, ec);
    if (ec) logLine("api forward: dial udp " + address + ": " + ec.message());
}

// Serves three kinds of request: "t" set to "free" unbinds ports, "replace" swaps the exit of one
// port, and the rest extract new exits. Refusals that need no service call come first, then the
// balance, then the list, and ports are bound last.
asio::awaitable<net::Response> GetIpList(net::Context& ctx) {
    Engine& engine = Engine::instance();
    const auto& q = ctx.query;
    const std::string portText = q.value("port", "30000");
    const std::string numText = q.value("num", "1");
    const std::string country = q.value("country", "all");
    const std::string city = q.value("city", "all");
    const std::string zip = q.value("zip", "all");
    const std::string state = q.value("state", "all");
    const std::string isp = q.value("isp");
    const std::string startIp = q.value("start");
    const std::string endIp = q.value("end");
    const std::string t = q.value("t", "txt");
    // A replacement: the port's exit `replace` gives way to another one,
    // none in `avoid` and none bound to a port now.
    const std::string replace = q.value("replace");
    const std::string avoidText = q.value("avoid");

    // A copy, so the whole request works with one set of addresses and credentials even if the
    // settings change while it waits.
    Settings s = engine.settings();
    // Never a caller's Host: one caller's word would reach every other.
    const std::string serverHost = s.serverHost.empty() ? hostText(ctx.local) : s.serverHost;

    std::map<std::string, std::string> logFields = {{"tq_type", "api"}, {"use_type", "1"}};
    // Sent before the parameters are checked, so refused requests are logged with the service too.
    // It is queued and not awaited; if the queue is full, just this record is lost.
    PostReport(s.accountBaseUrl + "/v2/log/tiqu", std::move(logFields), s.userName);

    // Text that is not a number counts as 0, and anything below 1 is raised to 1.
    std::int64_t wanted = detail::parseInt(numText).value_or(0);
    if (wanted < 1) wanted = 1;
    // Empty when the text is not a number, which is refused below. The range check leaves 65536 -
    // 65530 = 6 ports for a first port of 65530, that is 65530 to 65535.
    const auto firstPort = detail::parseInt(portText);
    // Ports outside the TCP range cannot be bound: refuse rather than store
    // bindings nobody can reach.
    // (Compared without overflow: "num" may be any 64-bit value.)
    // At most kMaxExtracted ports per request: an extraction opens a
    // listener on each port it binds.
    if (!firstPort || *firstPort < 1 || *firstPort > 65535 || wanted > 65536 - *firstPort ||
        wanted > kMaxExtracted) {
        co_return refusal(t, "Please change the parameters");
    }

    // Comes before the balance check, so ports can be freed with a zero balance or while the
    // service is down.
    if (t == "free") {
        engine.eraseRange(*firstPort, wanted);
        co_return net::makeResponse(net::http::status::ok, "text/plain; charset=utf-8", "success");
    }

    std::optional<Session::Extraction> replaced;
    // Exits a replacement must not pick: first the "avoid" list, then the exits bound to ports
    // now. The exit being replaced is still bound at this point, so it is among them and cannot be
    // handed out again.
    std::set<std::string> taken;
    if (!replace.empty()) {
        // One port at a time, and at most kMaxAvoided addresses to avoid.
        if (wanted != 1 || !avoidedExits(avoidText, taken)) co_return refusal(t, "Please change the parameters");
        // Refuses early, before service calls are spent on a port that no longer has that exit.
        replaced = replacedExtraction(engine, *firstPort, replace);
        if (!replaced) co_return refusal(t, kNotThatExit);
        for (const PortCountersSnapshot& c : engine.countersSnapshot()) {
            if (c.binding && !c.binding->Ip.empty()) taken.insert(c.binding->Ip);
        }
    }

    if (zeroBalanceCached(s.userName)) co_return refusal(t, "Balance is zero");

    const std::string socksUrl = s.resourceBaseUrl + "/api/socks_ip";
    std::map<std::string, std::string> balanceFields = {{"s", lib::TvEncode(s.userName)}};
    const HttpResult balance = co_await HttpPost(socksUrl, std::move(balanceFields), s.userName);
    // A transport error or an empty body is not cached as a zero balance, so the next request asks
    // again.
    if (!balance.error.empty() || balance.body.empty()) co_return refusal(t, "Failed to get balance");
    const Json balanceJson = parseOrNull(balance.body);
    if (intMember(balanceJson, "code") != 0) co_return refusal(t, textMember(balanceJson, "msg"));
    // Points into balanceJson, which has to stay alive as long as it is used.
    const Json* data = member(balanceJson, "data");
    const std::int64_t ipNum = data != nullptr ? intMember(*data, "ip_num") : 0;
    if (ipNum == 0) {
        cacheZeroBalance(s.userName);
        co_return refusal(t, "Balance is zero");
    }

    // "num" is the smaller of balance and request: a balance of 3 with 10 wanted asks for 3. A
    // replacement wants 1 and asks for 1 + 20 = 21, so that some remain after the exits in `taken`
    // are passed over.
    std::map<std::string, std::string> lineFields = {
        {"country", country == "all" ? std::string() : upper(country)},
        {"city", anyIfAll(city)},
        {"postal", anyIfAll(zip)},
        {"state", anyIfAll(state)},
        {"isp", anyIfAll(isp)},
        {"num", std::to_string(std::min(ipNum, wanted) + (replaced ? kReplacementChoice : 0))},
        {"user", lib::TvEncode(s.userName)},
        {"pwd", lib::TvEncode(s.userPassword)},
        {"start_ip", startIp},
        {"end_ip", endIp},
    };
    const std::string lineUrl = s.resourceBaseUrl + "/api/get_line_list";
    const HttpResult lines = co_await HttpPost(lineUrl, std::move(lineFields), s.userName);
    const Json linesJson = lines.error.empty() ? parseOrNull(lines.body) : Json();
    // Points into linesJson, which lives in the coroutine's frame and so outlasts the waits in the
    // loop below.
    const Json* list = member(linesJson, "data");
    if (!lines.error.empty() || lines.body.empty() || intMember(linesJson, "code") != 0 || list == nullptr ||
        !list->is_array() || list->empty()) {
        co_return refusal(t, "Please change the parameters");
    }

    const std::string key = config().codecKey;
    Json items = Json::array();
    std::int64_t port = *firstPort;
    // However many exits the service lists, no more ports than asked for
    // (and than the balance allows) are bound.
    const std::int64_t toBind = std::min(ipNum, wanted);
    // `port` moves on only after a binding, so exits passed over leave no gaps. From 30000 with
    // toBind 3, the ports 30000 to 30002 are bound and the loop stops at 30003.
    for (const Json& entry : *list) {
        if (port - *firstPort >= toBind) break;
        const bool listening = co_await detail::listenerAllowed(port);
        if (!listening) {
            logLine("extraction: no more listeners outside the started range; stopped at port " +
                    std::to_string(port));
            // Ends the loop instead of refusing, so that the ports already bound still reach the
            // caller.
            break;
        }
        IpInfo info{textMember(entry, "ip"),     textMember(entry, "country"), textMember(entry, "city"),
                    textMember(entry, "isp"),    textMember(entry, "sn"),      textMember(entry, "server"),
                    textMember(entry, "postal"), textMember(entry, "state"),   textMember(entry, "forward")};
        if (replaced && taken.count(info.ip) != 0) continue;
        // The service calls took a while: a port freed (or bound anew) in
        // the meantime keeps what it has now.
        if (replaced && !replacedExtraction(engine, port, replace)) co_return refusal(t, kNotThatExit);
        // A replacement keeps the filters recorded at the first extraction, not those of this
        // request; just the exit's country and city are set anew below.
        Session::Extraction extraction =
            replaced ? *replaced : Session::Extraction{anyIfAll(country), anyIfAll(state), anyIfAll(city), anyIfAll(isp),
                                                      anyIfAll(zip), {}, {}};
        const std::string code = textMember(entry, "code");
        // Uses the service's country code, or the country's name when no code is sent.
        extraction.exitCountry = code.empty() ? info.country : code;
        extraction.exitCity = info.city;
        const std::string bareCountry = withoutBlanks(info.country);
        const std::string bareCity = withoutBlanks(info.city);
        // Decoded into new strings, because the report below sends info.sn and info.server as they
        // were received.
        std::string sn = util::TvDecode(info.sn, key);
        std::string server = util::TvDecode(info.server, key);
        const std::string lifetime = "21600";
        // Awaited before the reports go out, so that they follow the binding attempt. sn, server
        // and extraction are moved from here and must not be read afterwards.
        co_await PortAutoIp(port, std::move(sn), std::move(server), bareCountry, bareCity, info.forward, lifetime,
                            s.userName, info.ip, std::move(extraction));

        std::map<std::string, std::string> report = {
            {"sn", info.sn},
            {"server", info.server},
            {"ip", info.ip},
            {"bind_time", std::to_string(nowSeconds())},
            {"area", bareCountry + "-" + bareCity},
            {"username", util::TvEncode(s.userName, key)},
        };
        // Queued and not awaited, so a slow service does not delay the next port. The notice below
        // is awaited, and its name lookup can hold up each port for as much as five seconds.
        PostReport(s.resourceBaseUrl + "/api/put_tl", std::move(report), s.userName);
        std::string portText = std::to_string(port);
        co_await SendApiData(s.apiForwardAddr, portText, info.ip, info.country, info.city, info.isp);

        // "ip" and "port" say where a client connects to this engine; "out_ip" is the address of
        // the exit behind that port.
        Json item = Json::object();
        item["ip"] = serverHost;
        item["port"] = port;
        item["country"] = info.country;
        item["state"] = info.state;
        item["city"] = info.city;
        item["zip"] = info.postal;
        item["out_ip"] = info.ip;
        items.push_back(std::move(item));
        ++port;
        if (port > 65535) break;
    }
    // Every exit listed is in use or avoided.
    if (replaced && items.empty()) co_return refusal(t, "Please change the parameters");

    if (t == "json") co_return net::makeResponse(net::http::status::ok, "text/html; charset=utf-8",
                                                 lib::JsonReturn(1, "ok", items));
    // Formats other than "json" and "free" get plain lines such as "host:30000", each ended by CR
    // LF.
    std::string text;
    std::int64_t written = 0;
    for (const Json& item : items) {
        if (written >= ipNum) break;
        text += serverHost + ":" + std::to_string(item["port"].get<std::int64_t>()) + "\r\n";
        ++written;
    }
    co_return net::makeResponse(net::http::status::ok, kTextType, text);
}

}  // namespace halden::proxy
