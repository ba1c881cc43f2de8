/*
 * Runs HTTP connections as coroutines, from the listening socket to the logged reply. serve()
 * passes accepted sockets to startSession(), which obtains a place under the caps and spawns
 * session(); that loops over reading, parameter parsing, Router::dispatch() and writing until a
 * deadline, an error or a reply without keep-alive ends it. Socket steps raced against a deadline
 * yield an optional error code, where nullopt means that time ran out. The route table has no
 * lock, so routes have to be added before serving starts.
 */
#include "net/http_server.h"

#include "net/accept.h"
#include "net/connection_cap.h"
#include "net/deadline.h"
#include "net/sockets.h"
#include "net/spawn.h"
#include "util/log.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/url/pct_string_view.hpp>

#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>

namespace halden::net {

namespace asio = boost::asio;
namespace beast = boost::beast;

// Cuts one pair off the front per round. "a=1&&b&c=%zz" gives ("a", "1") and ("b", ""): the empty
// piece and the invalid escape are skipped and do not count towards maxPairs.
Params Params::parse(std::string_view encoded, std::size_t maxPairs, bool* overflow) {
    Params p;
    if (overflow != nullptr) *overflow = false;
    boost::urls::encoding_opts opts;
    // Form encoding writes a space as "+", so "a+b" decodes to "a b"; a literal plus has to arrive
    // as "%2B".
    opts.space_as_plus = true;
    while (!encoded.empty()) {
        auto amp = encoded.find('&');
        std::string_view pair = encoded.substr(0, amp);
        // The npos case needs its own branch: npos + 1 wraps to 0, and the loop would read the
        // same text forever.
        encoded = amp == std::string_view::npos ? std::string_view() : encoded.substr(amp + 1);
        if (pair.empty()) continue;
        auto eq = pair.find('=');
        std::string_view k = pair.substr(0, eq);
        std::string_view v = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        auto key = boost::urls::make_pct_string_view(k);
        auto val = boost::urls::make_pct_string_view(v);
        if (!key || !val) continue;
        // Checked only once a further valid pair is at hand, so exactly maxPairs valid pairs do
        // not count as overflow.
        if (p.items_.size() >= maxPairs) {
            if (overflow != nullptr) *overflow = true;
            break;
        }
        p.items_.emplace_back(key->decode(opts), val->decode(opts));
    }
    return p;
}

bool Params::has(std::string_view key) const { return get(key).has_value(); }

std::optional<std::string> Params::get(std::string_view key) const {
    for (const auto& [k, v] : items_) {
        if (k == key) return v;
    }
    return std::nullopt;
}

std::string Params::value(std::string_view key, std::string_view fallback) const {
    auto v = get(key);
    return v ? *v : std::string(fallback);
}

// The version is HTTP/1.1 for now; session() replaces it with the request's and sets the content
// length once the body is final.
Response makeResponse(http::status status, std::string_view contentType, std::string body) {
    Response res{status, 11};
    res.set(http::field::content_type, contentType);
    res.body() = std::move(body);
    return res;
}

// Adding the same method and path again replaces the earlier route.
void Router::add(http::verb method, std::string path, Handler handler, RouteLog log) {
    routes_[{method, std::move(path)}] = Route{std::move(handler), log};
}

// Requests without a route are logged whatever their status. For a RouteLog::Failures route only
// 200 is silent; a 204 still gets its line.
bool Router::logs(http::verb method, const std::string& path, unsigned status) const {
    const auto it = routes_.find({method, path});
    return it == routes_.end() || it->second.log == RouteLog::Every || status != 200;
}

// Matches method and path exactly, so a GET route does not answer HEAD. The handler works on the
// caller's Context by reference, which has to stay alive until the awaited handler ends.
asio::awaitable<Response> Router::dispatch(Context& ctx) const {
    auto it = routes_.find({ctx.request.method(), ctx.path});
    if (it != routes_.end()) {
        Response res = co_await it->second.handler(ctx);
        co_return res;
    }
    if (fallback_) {
        Response res = co_await fallback_(ctx);
        co_return res;
    }
    co_return makeResponse(http::status::not_found, "text/plain", "404 page not found");
}

tcp::acceptor openListener(asio::any_io_executor ex, unsigned short port, std::string_view bindAddress) {
    tcp::acceptor acceptor(ex);
    tcp::endpoint ep;
    if (!bindAddress.empty()) {
        ep = tcp::endpoint(asio::ip::make_address(std::string(bindAddress)), port);
        openCloexec(acceptor, ep.protocol());
    } else {
        boost::system::error_code ec;
        openCloexec(acceptor, tcp::v6(), ec);
        if (!ec) {
            // Has to be set before bind(). Cleared, it lets the one IPv6 socket take IPv4 clients
            // too, whose addresses then arrive in IPv6-mapped form; session() turns them back into
            // IPv4.
            acceptor.set_option(asio::ip::v6_only(false), ec);
            ep = tcp::endpoint(tcp::v6(), port);
        } else {
            // Without IPv6 on the system the listener falls back to IPv4. This overload takes no
            // error code, unlike the IPv6 attempt, whose failure is expected on some systems.
            openCloexec(acceptor, tcp::v4());
            ep = tcp::endpoint(tcp::v4(), port);
        }
    }
    // Set before bind(), so that a restarted server can take its port again while old connections
    // linger in TIME_WAIT.
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(ep);
    acceptor.listen(asio::socket_base::max_listen_connections);
    return acceptor;
}

// Rebuilds the query pair by pair and leaves everything but the masked values as received:
// "/x?a=1&%6Bey=s&key" becomes "/x?a=1&%6Bey=***&key". The last name has no "=", so it has no
// value to hide.
std::string maskKeyParam(std::string_view target) {
    const auto q = target.find('?');
    if (q == std::string_view::npos) return std::string(target);
    std::string out(target.substr(0, q + 1));
    std::string_view rest = target.substr(q + 1);
    bool first = true;
    while (true) {
        const auto amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        if (!first) out.push_back('&');
        first = false;
        const auto eq = pair.find('=');
        // The name as the parser reads it ("%6Bey" is "key" too).
        const auto name = boost::urls::make_pct_string_view(pair.substr(0, eq));
        if (eq != std::string_view::npos && name && name->decode() == "key") {
            out.append(pair.substr(0, eq + 1));
            out.append("***");
        } else {
            out.append(pair);
        }
        // Leaving here rather than on an empty rest keeps a trailing "&" in the output.
        if (amp == std::string_view::npos) break;
        rest = rest.substr(amp + 1);
    }
    return out;
}

namespace {

std::string timestamp() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    // localtime_r fills the caller's tm; localtime would share one static buffer between threads.
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y/%m/%d - %H:%M:%S", &tm);
    return buf;
}

bool isFormBody(const Request& req) {
    auto ct = req[http::field::content_type];
    std::string lower;
    for (char c : ct) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    // Only the start is compared, so a parameter such as "; charset=utf-8" may follow. A missing
    // header reads as empty and gives false.
    return lower.rfind("application/x-www-form-urlencoded", 0) == 0;
}

Response sizeRefusal(const ServerOptions& options, std::string_view reason) {
    if (options.refusal) return options.refusal(reason);
    return makeResponse(http::status::payload_too_large, "text/plain", std::string(reason));
}

// Errors come back as a value instead of an exception. The buffer and parser belong to the caller,
// who can still look at the parsed head after a failure.
asio::awaitable<boost::system::error_code> readRequest(tcp::socket& socket, beast::flat_buffer& buffer,
                                                       http::request_parser<http::string_body>& parser) {
    boost::system::error_code ec;
    co_await http::async_read(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
}

// An IPv4 address in IPv6 form (a dual-stack listener's) as IPv4.
asio::ip::address plainAddress(const asio::ip::address& a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    return a;
}

// Waits until the client sends something (or closes).
asio::awaitable<boost::system::error_code> waitReadable(tcp::socket& socket) {
    boost::system::error_code ec;
    co_await socket.async_wait(tcp::socket::wait_read, asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
}

asio::awaitable<boost::system::error_code> writeResponse(tcp::socket& socket, Response& res) {
    boost::system::error_code ec;
    co_await http::async_write(socket, res, asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
}

// Reads and drops what the client still sends (up to a bound), so that
// closing does not reset the connection before it has read the reply.
asio::awaitable<void> drainInput(tcp::socket& socket) {
    std::array<char, 4096> sink;
    std::size_t total = 0;
    boost::system::error_code ec;
    // The bound of 4 MiB is tested between reads, so the total can pass it by less than one
    // 4096-byte block. A client that closes ends the loop through ec.
    while (!ec && total < (4u << 20)) {
        const std::size_t n =
            co_await socket.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
        total += n;
    }
}

// `slot` holds the connection's place under the server's caps until the
// connection ends.
asio::awaitable<void> session(tcp::socket socket, std::shared_ptr<const Router> shared, ServerOptions options,
                              ConnectionCap::Slot slot) {
    const Router& router = *shared;
    // Lives outside the loop because a read can take in bytes of the next request, which the next
    // round has to find here.
    beast::flat_buffer buffer;
    boost::system::error_code ec;
    const auto peer = plainAddress(socket.remote_endpoint(ec).address());
    const auto local = plainAddress(socket.local_endpoint(ec).address());
    for (;;) {
        // Bytes left in the buffer already belong to the next request. Waiting on the socket then
        // could time out a client that has sent everything and is awaiting its reply.
        if (options.idleDeadline.count() > 0 && buffer.size() == 0) {
            auto waiting = waitReadable(socket);
            const std::optional<boost::system::error_code> woke =
                co_await withDeadline(std::move(waiting), options.idleDeadline);
            if (!woke || *woke) break;  // idle too long, or gone
        }
        // A parser handles a single message, so each round needs a fresh one.
        http::request_parser<http::string_body> parser;
        parser.body_limit(options.bodyLimit);
        auto read = readRequest(socket, buffer, parser);
        const std::optional<boost::system::error_code> readResult =
            co_await withDeadline(std::move(read), options.readDeadline);
        if (!readResult) break;  // too slow: the connection is dropped
        ec = *readResult;
        std::string_view refusedFor;
        // An oversized body still gets a reply. Other errors end the connection, among them the
        // end of stream when a client closes between requests.
        if (ec == http::error::body_limit) refusedFor = "Request body too large";
        else if (ec) break;

        Request req;
        if (refusedFor.empty()) {
            req = parser.release();
        } else {
            // The body was not read in full, so only the head is taken over; it supplies the
            // version, method and target used below.
            req.base() = parser.get().base();
        }
        const auto started = std::chrono::steady_clock::now();
        // A view into req that is read again for the log line after the handler has run, so the
        // request's target has to stay unchanged until then.
        std::string_view target = req.target();
        auto q = target.find('?');
        bool tooMany = false;
        Context ctx{req, std::string(target.substr(0, q)),
                    q == std::string_view::npos ? Params()
                                                : Params::parse(target.substr(q + 1), options.maxPairs, &tooMany),
                    Params(), peer, local};
        bool formOverflow = false;
        // Query and form are limited separately: with maxPairs at 256, a request may carry 256
        // pairs in each.
        if (refusedFor.empty() && isFormBody(req)) ctx.form = Params::parse(req.body(), options.maxPairs, &formOverflow);
        if (refusedFor.empty() && (tooMany || formOverflow)) refusedFor = "Too many form fields";

        Response res;
        if (!refusedFor.empty()) {
            res = sizeRefusal(options, refusedFor);
        } else {
            // A throwing handler costs only its own request: the fault becomes a 500 reply, and
            // the connection may go on serving.
            try {
                Response handled = co_await router.dispatch(ctx);
                res = std::move(handled);
            } catch (const std::exception& e) {
                logLine("[" + options.logTag + "] recovered from handler fault: " + e.what());
                res = makeResponse(http::status::internal_server_error, "text/plain", "500 internal server error");
            } catch (...) {
                logLine("[" + options.logTag + "] recovered from handler fault");
                res = makeResponse(http::status::internal_server_error, "text/plain", "500 internal server error");
            }
        }
        res.version(req.version());
        // Follows version() because the Connection header needed depends on it: HTTP/1.1 stays
        // open by default, HTTP/1.0 closes. This overrides what the handler chose, and a refused
        // request always ends its connection.
        res.keep_alive(refusedFor.empty() && req.keep_alive());
        // Sets the length header from the final body, so it has to come after the last change to
        // it.
        res.prepare_payload();

        if (options.logRequests && router.logs(req.method(), ctx.path, res.result_int())) {
            auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - started).count();
            // Masked before the cut to 300 characters below, so that shortening cannot affect
            // which values are hidden. The time logged covers parameter parsing and the handler,
            // not reading or sending.
            const std::string logged = maskKeyParam(target);
            char line[512];
            std::snprintf(line, sizeof line, "[%s] %s | %3u | %10.3fms | %15s | %-7s \"%.*s\"",
                          options.logTag.c_str(), timestamp().c_str(), res.result_int(), us / 1000.0,
                          peer.to_string().c_str(), std::string(req.method_string()).c_str(),
                          static_cast<int>(std::min<std::size_t>(logged.size(), 300)), logged.data());
            logLine(line);
        }
        const bool keep = res.keep_alive();
        auto write = writeResponse(socket, res);
        const std::optional<boost::system::error_code> written =
            co_await withDeadline(std::move(write), options.writeDeadline);
        if (!written || *written) break;
        if (!refusedFor.empty()) {
            // Closing the sending side first shows the client the end of the reply while it may
            // still be uploading. Draining then ends when it closes, or after two seconds.
            socket.shutdown(tcp::socket::shutdown_send, ec);
            auto drain = drainInput(socket);
            const auto drainLimit = std::chrono::seconds(2);
            co_await withDeadline(std::move(drain), drainLimit);
            break;
        }
        if (!keep) break;
    }
    socket.shutdown(tcp::socket::shutdown_send, ec);
    socket.close(ec);
    // Given back only after the socket is closed, so a new connection cannot take the place while
    // this one is still open.
    slot.release();
}

// Starts the session task of one accepted connection, when the caps leave
// it a place; otherwise closes it.
void startSession(tcp::socket socket, std::shared_ptr<const Router> router, const ServerOptions& options,
                  const std::shared_ptr<ConnectionCap>& cap) {
    ConnectionCap::Slot slot;
    if (cap) {
        boost::system::error_code ec;
        const tcp::endpoint peer = socket.remote_endpoint(ec);
        // A failed endpoint lookup leaves the slot empty, just as a refusal does, and the
        // connection is closed. With no cap configured, the session runs with an empty slot.
        if (!ec) slot = cap->take(peer.address());
        if (!slot) {
            socket.close(ec);
            return;
        }
    }
    // Fetched before the socket is moved into the session.
    auto ex = socket.get_executor();
    // The session outlives this call, so it receives its own copy of the options and owns the
    // socket, the router pointer and the slot.
    spawnLogged(ex, session(std::move(socket), std::move(router), options, std::move(slot)),
                "[" + options.logTag + "] session");
}

}  // namespace

// The acceptor and the filter are used by reference for as long as the accept loop runs, so both
// have to outlive it.
asio::awaitable<void> serve(tcp::acceptor& acceptor, std::shared_ptr<const Router> router, const PeerFilter& peers,
                            ServerOptions options) {
    AcceptOptions accept;
    accept.tag = options.logTag;
    accept.peers = &peers;
    std::shared_ptr<ConnectionCap> cap;
    if (options.maxConnections != 0 || options.maxConnectionsPerPeer != 0) {
        cap = ConnectionCap::create({options.maxConnections, options.maxConnectionsPerPeer}, options.logTag, "open");
    }
    // Captures by value: each session gets its router, options and cap from these copies, not from
    // this coroutine's parameters.
    OnConnection onConnection = [router, options, cap](tcp::socket socket) {
        startSession(std::move(socket), router, options, cap);
    };
    co_await acceptLoop(acceptor, std::move(accept), std::move(onConnection));
}

asio::awaitable<void> serve(tcp::acceptor& acceptor, const Router& router, const PeerFilter& peers,
                            ServerOptions options) {
    // The aliasing constructor with an empty owner gives a non-null pointer that counts no
    // references and deletes nothing.
    std::shared_ptr<const Router> unowned(std::shared_ptr<const Router>(), &router);
    co_await serve(acceptor, std::move(unowned), peers, std::move(options));
}

}  // namespace halden::net
