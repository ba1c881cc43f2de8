// Blocking libcurl calls run on small pools of their own: one for the calls
// a caller awaits, one for fire-and-forget reports.
#include "Proxy/Engine.h"
#include "Proxy/OpenApi.h"

#include "net/sockets.h"
#include "util/log.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <boost/url/parse.hpp>

#include <curl/curl.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <mutex>
#include <optional>

namespace halden::proxy {

namespace {

using Clock = std::chrono::steady_clock;

// Calls a caller waits for (country check, balance, line list).
asio::thread_pool& curlPool() {
    static auto* pool = new asio::thread_pool(4);
    return *pool;
}

// Fire-and-forget reports: their own threads and a bounded queue, so that
// a slow service never holds up the calls above.
asio::thread_pool& reportPool() {
    static auto* pool = new asio::thread_pool(2);
    return *pool;
}
constexpr int kMaxQueuedReports = 64;
std::atomic<int> gQueuedReports{0};

constexpr std::size_t kMaxReplyBody = 4u << 20;

void initCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Reply bodies beyond kMaxReplyBody end the call with an error.
size_t collect(char* data, size_t size, size_t n, void* user) {
    auto* body = static_cast<std::string*>(user);
    if (body->size() + size * n > kMaxReplyBody) return 0;
    body->append(data, size * n);
    return size * n;
}

// libcurl's sockets, close-on-exec from the start like every other socket
// of the engine.
curl_socket_t openSocket(void*, curlsocktype, curl_sockaddr* address) {
    int type = address->socktype;
#if defined(SOCK_CLOEXEC)
    type |= SOCK_CLOEXEC;
#endif
    const curl_socket_t fd = ::socket(address->family, type, address->protocol);
#if !defined(SOCK_CLOEXEC)
    if (fd != CURL_SOCKET_BAD) net::setCloexec(fd);
#endif
    return fd;
}

struct Origin {
    std::string scheme, host;
    std::uint16_t port = 0;
    bool operator==(const Origin&) const = default;
};

std::optional<Origin> originOf(const std::string& url) {
    auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed) return std::nullopt;
    Origin o;
    o.scheme = std::string(parsed->scheme());
    for (auto& c : o.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    o.host = std::string(parsed->encoded_host());
    for (auto& c : o.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (parsed->has_port()) {
        o.port = parsed->port_number();
    } else {
        o.port = o.scheme == "https" ? 443 : 80;
    }
    return o;
}

bool isRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

constexpr int kMaxRedirects = 10;

HttpResult perform(const std::string& firstUrl, const std::string* postBody, const std::string& userName,
                   long timeoutMs) {
    initCurl();
    HttpResult result;
    const std::optional<Origin> origin = originOf(firstUrl);
    if (!origin || !ServiceUrlAllowed(firstUrl)) {
        result.error = "service address refused: https is required (plain http only on this machine)";
        return result;
    }
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        result.error = "curl init failed";
        return result;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_slist* headers = nullptr;
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, openSocket);
    // Redirects are followed here, one hop at a time, and only within the
    // origin of the call: the form may carry the account's credentials.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_PROXY, "");  // the engine's own calls go direct
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxReplyBody));
    if (postBody != nullptr) {
        const Settings s = Engine::instance().settings();
        headers = curl_slist_append(headers, "Content-Type: application/x-www-form-urlencoded");
        headers = curl_slist_append(headers, "User-Agent: haldenwindows");
        headers = curl_slist_append(headers, ("platform: " + s.platform).c_str());
        headers = curl_slist_append(headers, ("username: " + userName).c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, postBody->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postBody->size()));
    }
    std::string url = firstUrl;
    for (int hop = 0;; ++hop) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            result.error = "timed out";
            break;
        }
        result.body.clear();
        result.status = 0;
        errbuf[0] = '\0';
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
        const CURLcode rc = curl_easy_perform(curl);
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
        if (rc == CURLE_WRITE_ERROR || rc == CURLE_FILESIZE_EXCEEDED) {
            result.error = "reply body larger than " + std::to_string(kMaxReplyBody) + " bytes";
            result.body.clear();
            break;
        }
        if (rc != CURLE_OK) {
            result.error = errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(rc);
            break;
        }
        char* location = nullptr;
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
        if (!isRedirect(result.status) || location == nullptr) break;
        const std::string next = location;
        if (originOf(next) != origin) {
            result.error = "redirect to another origin refused";
            result.body.clear();
            break;
        }
        if (hop + 1 >= kMaxRedirects) {
            result.error = "too many redirects";
            result.body.clear();
            break;
        }
        // As browsers do: 303, and 301/302 after a POST, go on as GET.
        if (result.status == 303 || ((result.status == 301 || result.status == 302) && postBody != nullptr)) {
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
            postBody = nullptr;
        }
        url = next;
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return result;
}

bool unreserved(unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
}

std::string queryEscape(const std::string& s) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        if (unreserved(c)) {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

}  // namespace

bool ServiceUrlAllowed(const std::string& url) {
    const std::optional<Origin> o = originOf(url);
    if (!o || o->host.empty()) return false;
    if (o->scheme == "https") return true;
    if (o->scheme != "http") return false;
    if (o->host == "localhost") return true;
    std::string host = o->host;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(host, ec);
    return !ec && address.is_loopback();
}

std::string EncodeForm(const std::map<std::string, std::string>& fields) {
    std::string out;
    for (const auto& [k, v] : fields) {
        if (!out.empty()) out.push_back('&');
        out += queryEscape(k);
        out.push_back('=');
        out += queryEscape(v);
    }
    return out;
}

namespace {

// One service call, run on a pool thread. Its time limit counts from the
// moment the call was made: a call that waited in the queue gets only what
// is left of it, and one that waited past it is answered at once without
// being sent.
struct PooledCall {
    std::string url;
    std::optional<std::string> body;
    std::string userName;
    Clock::time_point deadline;

    HttpResult run() const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            HttpResult late;
            late.error = "timed out before it could be sent";
            return late;
        }
        return perform(url, body ? &*body : nullptr, userName, static_cast<long>(left.count()));
    }
};

asio::awaitable<HttpResult> runCall(PooledCall call) { co_return call.run(); }

// Runs the call on the caller pool and waits for its answer, which always
// comes by the call's deadline (curl's own time limit is what is left of
// it). No timer is raced against it: with the answer coming from the pool
// at once, as when no descriptor is left for the request, such a race
// crashed now and then in the sanitizer build.
asio::awaitable<HttpResult> callService(std::string url, std::optional<std::string> body, std::string userName,
                                        Clock::duration limit) {
    PooledCall call{std::move(url), std::move(body), std::move(userName), Clock::now() + limit};
    auto task = runCall(std::move(call));
    auto pool = curlPool().get_executor();
    HttpResult result = co_await asio::co_spawn(pool, std::move(task), asio::use_awaitable);
    co_return result;
}

}  // namespace

asio::awaitable<HttpResult> HttpPost(std::string url, std::map<std::string, std::string> fields,
                                     std::string userName) {
    std::optional<std::string> body = EncodeForm(fields);
    HttpResult result = co_await callService(std::move(url), std::move(body), std::move(userName), kPostLimit);
    co_return result;
}

asio::awaitable<std::string> HttpGet(std::string url) {
    std::optional<std::string> none;
    std::string nobody;
    HttpResult r = co_await callService(std::move(url), std::move(none), std::move(nobody), kGetLimit);
    if (!r.error.empty() || r.status != 200) co_return std::string();
    co_return r.body;
}

bool PostReport(std::string url, std::map<std::string, std::string> fields, std::string userName) {
    if (gQueuedReports.fetch_add(1) >= kMaxQueuedReports) {
        gQueuedReports.fetch_sub(1);
        logLine("service report dropped (queue full): " + url);
        return false;
    }
    struct Report {
        PooledCall call;
        void operator()() const {
            call.run();
            gQueuedReports.fetch_sub(1);
        }
    };
    PooledCall call{std::move(url), EncodeForm(fields), std::move(userName), Clock::now() + kPostLimit};
    asio::post(reportPool(), Report{std::move(call)});
    return true;
}

void InitServiceCalls() { initCurl(); }

}  // namespace halden::proxy
