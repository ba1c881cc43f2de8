// Blocking libcurl calls run on a small pool of their own; callers await them.
#include "Proxy/Engine.h"
#include "Proxy/OpenApi.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <curl/curl.h>

#include <mutex>
#include <optional>

namespace halden::proxy {

namespace {

asio::thread_pool& curlPool() {
    static auto* pool = new asio::thread_pool(4);
    return *pool;
}

void initCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t collect(char* data, size_t size, size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
}

HttpResult perform(const std::string& url, const std::string* postBody, const std::string& userName,
                   long timeoutMs) {
    initCurl();
    HttpResult result;
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        result.error = "curl init failed";
        return result;
    }
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_slist* headers = nullptr;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_PROXY, "");  // the engine's own calls go direct
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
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
    CURLcode rc = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    if (rc != CURLE_OK) {
        result.error = errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(rc);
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

// Plain coroutine functions rather than capturing lambdas: g++ 12 destroys
// temporaries inside co_await expressions twice, which breaks lambda captures.
asio::awaitable<HttpResult> performOnPool(std::string url, std::optional<std::string> body, std::string userName,
                                          long timeoutMs) {
    co_return perform(url, body ? &*body : nullptr, userName, timeoutMs);
}

asio::awaitable<HttpResult> HttpPost(std::string url, std::map<std::string, std::string> fields,
                                     std::string userName) {
    std::optional<std::string> body = EncodeForm(fields);
    auto task = performOnPool(std::move(url), std::move(body), std::move(userName), 12000);
    HttpResult result = co_await asio::co_spawn(curlPool().get_executor(), std::move(task), asio::use_awaitable);
    co_return result;
}

asio::awaitable<std::string> HttpGet(std::string url) {
    auto task = performOnPool(std::move(url), std::nullopt, std::string(), 15000);
    HttpResult r = co_await asio::co_spawn(curlPool().get_executor(), std::move(task), asio::use_awaitable);
    if (!r.error.empty() || r.status != 200) co_return std::string();
    co_return r.body;
}

}  // namespace halden::proxy
