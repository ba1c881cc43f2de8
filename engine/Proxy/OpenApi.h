// The engine's calls to the remote services and the extraction route.
#pragma once

#include "net/http_server.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

namespace halden::proxy {

namespace asio = boost::asio;

struct HttpResult {
    std::string body;
    std::string error;  // empty on success
    long status = 0;
};

// "application/x-www-form-urlencoded" body, keys in ascending order (the map's).
std::string EncodeForm(const std::map<std::string, std::string>& fields);

inline constexpr std::chrono::seconds kPostLimit{12};
inline constexpr std::chrono::seconds kGetLimit{15};

// Where the engine's service calls may go: https, or plain http to this
// machine only (localhost or a loopback address).
bool ServiceUrlAllowed(const std::string& url);

// Calls follow redirects within the call's origin only (scheme, host and
// port); a redirect elsewhere, or from https to http, ends the call with an
// error and nothing more is sent.
// POST a form with the engine's headers; whole call limited to 12 s from
// the moment it is made. Any status is accepted; transport failures (and
// reply bodies over 4 MiB) are the error. Runs on a small dedicated pool,
// never on the engine's I/O threads.
asio::awaitable<HttpResult> HttpPost(std::string url, std::map<std::string, std::string> fields,
                                     std::string userName);
// GET limited to 15 s; the body on status 200, otherwise the empty text.
asio::awaitable<std::string> HttpGet(std::string url);

// Sets up the HTTP client library (and the TLS library under it) once, on
// the calling thread: InitProxy calls it before any service call can start on
// a pool thread, so that setting up never races the process's exit handlers.
void InitServiceCalls();
// A fire-and-forget POST (reports, logs): queued on a pool of its own, at
// most 64 waiting; when the queue is full the report is dropped with one
// line on standard output (false).
bool PostReport(std::string url, std::map<std::string, std::string> fields, std::string userName);

// One UDP notice of an extracted exit to host:port; nothing is sent for an
// empty address (a line on standard output says so).
asio::awaitable<void> SendApiData(std::string address, std::string port, std::string ip, std::string country,
                                  std::string city, std::string isp);

// The most ports one extraction binds ("num" above it is refused): the
// largest range the settings page takes.
inline constexpr std::int64_t kMaxExtracted = 500;

// GET "/v1/ips".
asio::awaitable<net::Response> GetIpList(net::Context& ctx);

}  // namespace halden::proxy
