// A small HTTP/1.1 server with a method + path route table, one log line per
// request, recovery from handler faults (HTTP 500) and URL-encoded form and
// query parsing. Used by the engine's control API and by the service
// stand-in.
#pragma once

#include "net/peer_filter.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halden::net {

namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// Decoded URL-encoded parameters in the order received; the first value of
// a key wins. A pair with an invalid percent escape is skipped.
class Params {
public:
    static constexpr std::size_t kMaxPairs = 256;
    // At most `maxPairs` pairs are kept; `overflow`, when given, tells
    // whether there were more.
    static Params parse(std::string_view encoded, std::size_t maxPairs = kMaxPairs, bool* overflow = nullptr);

    bool has(std::string_view key) const;
    // nullopt when the key is absent.
    std::optional<std::string> get(std::string_view key) const;
    // `fallback` only when the key is absent; a present empty value stays empty.
    std::string value(std::string_view key, std::string_view fallback = {}) const;
    const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }

private:
    std::vector<std::pair<std::string, std::string>> items_;
};

struct Context {
    Request& request;
    std::string path;    // without the query
    Params query;
    Params form;         // body fields of an application/x-www-form-urlencoded request
    boost::asio::ip::address peer;
    boost::asio::ip::address local;  // the address the request arrived on
};

using Handler = std::function<boost::asio::awaitable<Response>(Context&)>;

// The request target as logged: the value of every "key" parameter of the
// query is replaced with "***" (a key never reaches a log line).
std::string maskKeyParam(std::string_view target);

Response makeResponse(http::status status, std::string_view contentType, std::string body);

// Which requests of a route get the server's log line: every one, or only
// those not answered with status 200 (routes polled all the time, such as
// health checks and metrics).
enum class RouteLog { Every, Failures };

class Router {
public:
    void add(http::verb method, std::string path, Handler handler, RouteLog log = RouteLog::Every);
    // Whether a request answered with `status` gets its log line.
    bool logs(http::verb method, const std::string& path, unsigned status) const;
    // Fallback for any method and path without a route (default: 404 text).
    void setFallback(Handler handler) { fallback_ = std::move(handler); }
    boost::asio::awaitable<Response> dispatch(Context& ctx) const;

private:
    struct Route {
        Handler handler;
        RouteLog log = RouteLog::Every;
    };
    std::map<std::pair<http::verb, std::string>, Route> routes_;
    Handler fallback_;
};

struct ServerOptions {
    std::string logTag = "HTTP";
    bool logRequests = true;
    std::size_t bodyLimit = 1 << 20;
    // Limit on the number of query or form pairs of one request.
    std::size_t maxPairs = Params::kMaxPairs;
    // Time a client has to send one request (head and body) once the
    // connection is idle, and to take one reply.
    std::chrono::steady_clock::duration readDeadline = std::chrono::seconds(30);
    std::chrono::steady_clock::duration writeDeadline = std::chrono::seconds(30);
    // Time a connection may stay silent before each request starts (the
    // first one, and each next one on a kept-alive connection); the read
    // deadline runs from the request's first byte. Zero: the read deadline
    // alone.
    std::chrono::steady_clock::duration idleDeadline{};
    // Connections held at once, in all and from one peer address; a
    // connection beyond either is closed without a reply. Zero: no cap.
    std::size_t maxConnections = 0;
    std::size_t maxConnectionsPerPeer = 0;
    // Reply to a request refused for its size ("Request body too large",
    // "Too many form fields"); the connection is closed after it. Default:
    // status 413 with the reason as plain text.
    std::function<Response(std::string_view reason)> refusal;
};

// Opens a listening socket on all interfaces (dual stack where the system
// has IPv6) or on the given address. Throws boost::system::system_error.
tcp::acceptor openListener(boost::asio::any_io_executor ex, unsigned short port,
                           std::string_view bindAddress = {});

// Accepts (net::acceptLoop) and serves until the acceptor fails or is
// closed. Peers the filter refuses are closed without a reply. Every
// connection shares ownership of the router, so connections still open
// when the accept loop ends keep a router that works.
boost::asio::awaitable<void> serve(tcp::acceptor& acceptor, std::shared_ptr<const Router> router,
                                   const PeerFilter& peers, ServerOptions options);
// For a router that outlives the server and all of its connections.
boost::asio::awaitable<void> serve(tcp::acceptor& acceptor, const Router& router,
                                   const PeerFilter& peers, ServerOptions options);

}  // namespace halden::net
