/*
 * Serves HTTP on a loopback port from its own thread, logs each request that reaches the fallback
 * and answers with the handler set for its path, or 404. Tests set handlers and read the log from
 * their threads while the server thread uses both, so mutex_ guards them.
 */
#include "fake_service.h"

#include "net/spawn.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>

namespace halden::test {

namespace asio = boost::asio;

FakeService::FakeService() : peers_(net::PeerFilter::parse("127.0.0.0/8,::1")) {
    acceptor_ = std::make_unique<net::tcp::acceptor>(net::openListener(io_.get_executor(), 0, "127.0.0.1"));
    port_ = acceptor_->local_endpoint().port();
    router_.setFallback([this](net::Context& ctx) -> asio::awaitable<net::Response> {
        Recorded r;
        r.method = std::string(ctx.request.method_string());
        r.path = ctx.path;
        for (const auto& f : ctx.request) {
            std::string name(f.name_string());
            // Names are lowercased so that tests can look them up in one spelling; a repeated
            // header keeps its last value.
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            r.headers[name] = std::string(f.value());
        }
        for (const auto& [k, v] : ctx.form.items()) r.form.emplace(k, v);
        for (const auto& [k, v] : ctx.query.items()) r.query.emplace(k, v);
        Handler h;
        {
            // The handler is copied out and runs after the lock is released, so it can call on()
            // or requests() itself. The request is logged before it is answered, so waitFor() can
            // return before the client has its reply.
            std::lock_guard lock(mutex_);
            log_.push_back(r);
            auto it = handlers_.find(r.path);
            if (it != handlers_.end()) h = it->second;
        }
        Answer a = h ? h(r) : Answer{404, "not found"};
        if (a.delayMs > 0) {
            auto ex = co_await asio::this_coro::executor;
            asio::steady_timer timer(ex);
            timer.expires_after(std::chrono::milliseconds(a.delayMs));
            boost::system::error_code ec;
            // Waiting on a timer leaves the single server thread free for other requests during
            // the delay.
            co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
        net::Response res = net::makeResponse(static_cast<net::http::status>(a.status), a.contentType, a.body);
        if (!a.location.empty()) res.set(net::http::field::location, a.location);
        co_return res;
    });
    net::ServerOptions options;
    options.logRequests = false;
    net::spawnLogged(io_.get_executor(), net::serve(*acceptor_, router_, peers_, options), "fake service");
    // The server is spawned first because run() returns at once when the context has no work.
    thread_ = std::thread([this] { io_.run(); });
}

FakeService::~FakeService() {
    // Stopping drops answers still being delayed; the join then keeps the members alive until the
    // thread has finished with them.
    io_.stop();
    thread_.join();
}

void FakeService::on(const std::string& path, Handler h) {
    std::lock_guard lock(mutex_);
    handlers_[path] = std::move(h);
}

void FakeService::answer(const std::string& path, std::string body, int status) {
    on(path, [body, status](const Recorded&) { return Answer{status, body}; });
}

std::vector<Recorded> FakeService::requests(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::vector<Recorded> out;
    for (const auto& r : log_) {
        if (path.empty() || r.path == path) out.push_back(r);
    }
    return out;
}

bool FakeService::waitFor(const std::string& path, std::size_t n, int timeoutMs) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (count(path) >= n) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look after the deadline, which is also the only one when the timeout is 0.
    return count(path) >= n;
}

}  // namespace halden::test
