// An in-process HTTP service on loopback for tests, built on the engine's own
// router: each path answers what the test sets, and every request is kept.
#pragma once

#include "net/http_server.h"

#include <boost/asio/io_context.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace halden::test {

struct Recorded {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // lower-case names
    std::map<std::string, std::string> form;
    std::map<std::string, std::string> query;
};

class FakeService {
public:
    // Handler result: status, body (Content-Type text/plain unless set).
    struct Answer {
        int status = 200;
        std::string body;
        std::string contentType = "text/plain; charset=utf-8";
        int delayMs = 0;  // answer only after this long (without blocking other requests)
        std::string location;  // a Location header, for redirects
    };
    using Handler = std::function<Answer(const Recorded&)>;

    FakeService();
    ~FakeService();

    int port() const { return port_; }
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

    void on(const std::string& path, Handler h);
    void answer(const std::string& path, std::string body, int status = 200);
    std::vector<Recorded> requests(const std::string& path = {}) const;
    std::size_t count(const std::string& path) const { return requests(path).size(); }
    // Waits until `path` was requested at least `n` times.
    bool waitFor(const std::string& path, std::size_t n, int timeoutMs = 5000) const;

private:
    boost::asio::io_context io_;
    std::unique_ptr<net::tcp::acceptor> acceptor_;
    net::Router router_;
    net::PeerFilter peers_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, Handler> handlers_;
    std::vector<Recorded> log_;
};

}  // namespace halden::test
