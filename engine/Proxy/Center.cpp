#include "Proxy/Center.h"

#include "Proxy/Api.h"
#include "Proxy/Auth.h"
#include "Proxy/OpenApi.h"
#include "util/config.h"
#include "util/log.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdlib>
#include <future>

namespace halden::proxy {

namespace {

std::string trimSpace(const std::string& s) {
    const char* ws = " \t\n\r\v\f";
    auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

asio::awaitable<void> acceptLoop(std::shared_ptr<tcp::acceptor> acceptor, std::int64_t port, std::string user,
                                 std::string password) {
    Engine& engine = Engine::instance();
    asio::steady_timer backoff(acceptor->get_executor());
    std::chrono::milliseconds delay{0};
    for (;;) {
        boost::system::error_code ec;
        // Each connection runs on a single-threaded context: its handler
        // and both directions of its relay never run at the same time.
        tcp::socket conn(engine.connectionIo());
        co_await acceptor->async_accept(conn, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            if (!acceptor->is_open() || ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) {
                co_return;
            }
            // Out of descriptors or a transient error: wait a little and go on.
            delay = delay.count() == 0 ? std::chrono::milliseconds(5) : std::min(delay * 2, std::chrono::milliseconds(1000));
            backoff.expires_after(delay);
            co_await backoff.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        delay = std::chrono::milliseconds(0);
        auto peer = conn.remote_endpoint(ec);
        if (ec || !engine.peers().allows(peer.address())) {
            conn.close(ec);
            continue;
        }
        auto ex = conn.get_executor();
        asio::co_spawn(ex, handleHTTPProxy(std::move(conn), port, user, password),
                       [](std::exception_ptr e) {
                           if (!e) return;
                           try {
                               std::rethrow_exception(e);
                           } catch (const std::exception& ex) {
                               logLine(std::string("connection handler fault: ") + ex.what());
                           } catch (...) {
                               logLine("connection handler fault");
                           }
                       });
    }
}

asio::awaitable<void> serveApi(std::shared_ptr<tcp::acceptor> api, std::shared_ptr<net::Router> router) {
    net::ServerOptions options;
    options.logTag = "API";
    co_await net::serve(*api, *router, Engine::instance().peers(), options);
}

}  // namespace

bool HttpToSocks5(const std::string& listenAddr, std::int64_t port, const std::string& user,
                  const std::string& password) {
    (void)listenAddr;  // always ":" + port: every interface
    Engine& engine = Engine::instance();
    std::shared_ptr<tcp::acceptor> acceptor;
    try {
        if (port < 1 || port > 65535) {
            throw boost::system::system_error(asio::error::invalid_argument);
        }
        acceptor = std::make_shared<tcp::acceptor>(
            // The accept loop runs on a single-threaded connection context:
            // each accepted connection is handed on without waking another
            // thread of a shared pool.
            net::openListener(engine.connectionIo().get_executor(), static_cast<unsigned short>(port)));
    } catch (const boost::system::system_error& e) {
        logLine("listen tcp :" + std::to_string(port) + ": bind: " + e.code().message());
        logLine("Port exits");
        return false;
    }
    engine.setListener(port, acceptor);
    asio::co_spawn(acceptor->get_executor(), acceptLoop(acceptor, port, user, password), asio::detached);
    return true;
}

void InitSocks(std::int64_t startPort, std::int64_t portNum, const std::string& user, const std::string& password) {
    Engine& engine = Engine::instance();
    for (std::int64_t p = startPort; p < startPort + portNum; ++p) {
        HttpToSocks5(":" + std::to_string(p), p, user, password);
        engine.store(p, Session{});
    }
}

void InitProxy(const StartArgs& args) {
    if (args.username.empty() || args.password.empty() || args.startPort == 0 || args.portNum == 0 ||
        args.apiPort == 0) {
        logLine("Params error");
        std::exit(1);
    }
    reloadConfig();
    Engine& engine = Engine::instance();

    Settings s;
    s.userName = trimSpace(args.username);
    s.userPassword = trimSpace(args.password);
    s.serverHost = args.server;
    s.platform = args.platform;
    s.apiForwardAddr = args.apiForward;
    s.resourceBaseUrl = config().resourceBaseUrl;
    s.accountBaseUrl = config().accountBaseUrl;
    engine.setSettings(s);
    engine.setEngineSessionId(args.session);
    SetCurrentAuth(s.userName, s.userPassword);

    InitSocks(args.startPort, args.portNum, s.userName, s.userPassword);

    engine.countryCheckPending = true;
    asio::co_spawn(engine.io(), CheckCn(), asio::detached);

    logLine("Started");

    if (args.apiPort < 1 || args.apiPort > 65535) return;
    std::shared_ptr<tcp::acceptor> api;
    try {
        api = std::make_shared<tcp::acceptor>(
            net::openListener(asio::make_strand(engine.io()), static_cast<unsigned short>(args.apiPort)));
    } catch (const boost::system::system_error&) {
        return;
    }
    auto router = std::make_shared<net::Router>(BuildRouter());
    std::promise<void> done;
    auto finished = done.get_future();
    asio::co_spawn(api->get_executor(), serveApi(api, router), [&done](std::exception_ptr) { done.set_value(); });
    finished.wait();
}

}  // namespace halden::proxy
