#include "sim_harness.h"

#include "util/config.h"
#include "util/util.h"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace simtest {

namespace {

size_t Collect(char* data, size_t size, size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
}

HttpResult Perform(const std::string& url, const std::string* body, const std::vector<std::string>& headers,
                   const std::string& proxy = {}, const std::string& user = {}, const std::string& password = {}) {
    static const bool init = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    (void)init;
    HttpResult r;
    CURL* c = curl_easy_init();
    curl_slist* list = nullptr;
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 15000L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
    if (!user.empty()) {
        curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, user.c_str());
        curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, password.c_str());
    }
    if (list != nullptr) curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
    if (body != nullptr) {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->c_str());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
    }
    char err[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, err);
    if (curl_easy_perform(c) != CURLE_OK) r.error = err[0] ? err : "transport failure";
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(c);
    return r;
}

}  // namespace

std::string UrlEncode(const std::string& s) {
    std::string out;
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (unsigned char ch : s) {
        if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
            out.push_back(static_cast<char>(ch));
        } else {
            out += '%';
            out += kHex[ch >> 4];
            out += kHex[ch & 15];
        }
    }
    return out;
}

HttpResult Http(const std::string& url, const Fields& form, const std::vector<std::string>& headers, bool post) {
    std::string body;
    for (const auto& [k, v] : form) body += (body.empty() ? "" : "&") + UrlEncode(k) + "=" + UrlEncode(v);
    return Perform(url, post ? &body : nullptr, headers);
}

HttpResult PostJson(const std::string& url, const Json& body) {
    const std::string text = body.dump();
    return Perform(url, &text, {"Content-Type: application/json"});
}

HttpResult GetVia(const std::string& url, const std::string& proxy, const std::string& user,
                  const std::string& password) {
    return Perform(url, nullptr, {}, proxy, user, password);
}

std::string MakeTempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "haldensim-test-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

int FreePort() { return halden::test::freePort(); }

std::string Scramble(const std::string& plain) { return halden::util::TvEncode(plain, halden::config().codecKey); }
std::string Unscramble(const std::string& text) { return halden::util::TvDecode(text, halden::config().codecKey); }

Child::Child(std::vector<std::string> argv, std::vector<std::string> env) {
    std::map<std::string, std::string> vars;
    for (const auto& e : env) {
        const auto eq = e.find('=');
        if (eq != std::string::npos) vars[e.substr(0, eq)] = e.substr(eq + 1);
    }
    const std::string program = argv.front();
    argv.erase(argv.begin());
    process_ = std::make_unique<halden::test::ChildProcess>(program, argv, vars);
}

Child::~Child() = default;

std::string Child::Output() const { return process_->output(); }

int Child::pid() const { return process_->pid(); }

std::string Child::WaitForLine(const std::string& needle, int ms) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        std::istringstream lines(Output());
        for (std::string line; std::getline(lines, line);) {
            if (line.find(needle) != std::string::npos && !lines.eof()) return line;
        }
        usleep(20000);
    }
    return {};
}

int Child::Wait(int ms) {
    const int status = process_->wait(std::chrono::milliseconds(ms));
    return status == -1 ? -2 : status;  // -2: still running
}

int Child::Stop() {
    process_->kill();
    return process_->wait(std::chrono::milliseconds(0));
}

Sim::Sim(std::vector<std::string> extra, std::vector<std::string> env) {
    std::vector<std::string> argv{HALDENSIM_BIN};
    for (auto& e : extra) argv.push_back(e);
    child_ = std::make_unique<Child>(argv, env);
    const std::string line = child_->WaitForLine("haldensim ready");
    if (line.empty()) throw std::runtime_error("haldensim did not start: " + child_->Output());
    auto field = [&](const std::string& key) {
        const auto p = line.find(key + "=");
        const auto e = line.find(' ', p);
        return line.substr(p + key.size() + 1, e == std::string::npos ? std::string::npos : e - p - key.size() - 1);
    };
    account = field("account");
    resource = field("resource");
    admin = field("admin");
    std::stringstream ss(field("upstream"));
    for (std::string u; std::getline(ss, u, ',');) upstreams.push_back(u);
}

TinyServer::TinyServer(std::string body) : body_(std::move(body)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 16);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            std::string req;
            char buf[2048];
            while (req.find("\r\n\r\n") == std::string::npos) {
                pollfd q{c, POLLIN, 0};
                if (poll(&q, 1, 2000) <= 0) break;
                const ssize_t n = read(c, buf, sizeof buf);
                if (n <= 0) break;
                req.append(buf, static_cast<std::size_t>(n));
            }
            ++hits_;
            const std::string res = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                                    std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
            (void)!write(c, res.data(), res.size());
            close(c);
        }
    });
}

TinyServer::~TinyServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
}

}  // namespace simtest
