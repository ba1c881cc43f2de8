// Test harness for haldensim: starts it (or the engine runner) as a child
// process with a private temp dir, reads the ports it reports, talks HTTP
// to it with libcurl, and offers a tiny local HTTP target.
#pragma once

#include "support/process.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace simtest {

using Json = nlohmann::json;
using Fields = std::vector<std::pair<std::string, std::string>>;

struct HttpResult {
    long status = 0;
    std::string body;
    std::string error;  // transport failure
    Json json() const { return Json::parse(body, nullptr, false); }
};

// POST a URL-encoded form (or GET when `post` is false). Headers as "Name: value".
HttpResult Http(const std::string& url, const Fields& form = {}, const std::vector<std::string>& headers = {},
                bool post = true);
// POST a JSON body (admin interface).
HttpResult PostJson(const std::string& url, const Json& body);
// GET through a proxy URL such as socks5h://user:pass@127.0.0.1:1080, with
// the proxy credentials given separately.
HttpResult GetVia(const std::string& url, const std::string& proxy, const std::string& user = {},
                  const std::string& password = {});

std::string UrlEncode(const std::string& s);

// A child process; stdout and stderr go to a file in its own temp dir.
class Child {
public:
    Child(std::vector<std::string> argv, std::vector<std::string> env = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Waits up to `ms` for a line of the output containing `needle`.
    std::string WaitForLine(const std::string& needle, int ms = 10000) const;
    std::string Output() const;
    // SIGTERM, then waits; returns the exit status (or -1).
    int Stop();
    // Waits for the process to end on its own.
    int Wait(int ms = 10000);
    int pid() const;

private:
    std::unique_ptr<halden::test::ChildProcess> process_;
};

// haldensim with free ports, parsed from its ready line.
class Sim {
public:
    explicit Sim(std::vector<std::string> extra = {}, std::vector<std::string> env = {});
    std::string account, resource, admin;
    std::vector<std::string> upstreams;  // host:port
    Child& process() { return *child_; }

    Json Admin(const std::string& path, const Json& body) const { return PostJson(admin + path, body).json(); }
    Json AdminGet(const std::string& path) const { return Http(admin + path, {}, {}, false).json(); }

private:
    std::unique_ptr<Child> child_;
};

// A tiny HTTP server on 127.0.0.1 answering every request with `body`.
class TinyServer {
public:
    explicit TinyServer(std::string body);
    ~TinyServer();
    int port() const { return port_; }
    int hits() const { return hits_.load(); }

private:
    int fd_ = -1;
    int port_ = 0;
    std::string body_;
    std::atomic<int> hits_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::string MakeTempDir();
int FreePort();
std::string Scramble(const std::string& plain);
std::string Unscramble(const std::string& text);

}  // namespace simtest
