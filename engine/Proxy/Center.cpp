#include "Proxy/Center.h"

#include "Proxy/Api.h"
#include "Proxy/ApiKey.h"
#include "Proxy/Auth.h"
#include "Proxy/OpenApi.h"
#include "sps/utils/util.h"
#include "util/config.h"
#include "util/log.h"

#include "net/accept.h"
#include "net/spawn.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/resource.h>

#include <cerrno>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <future>
#include <mutex>

namespace halden::proxy {

namespace {

// The port this process's control API listens on; 0 while none.
std::atomic<std::int64_t> gApiPort{0};

std::string trimSpace(const std::string& s) {
    const char* ws = " \t\n\r\v\f";
    auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// Starts the task of one accepted client connection of a port.
void startConnection(tcp::socket conn, std::int64_t port) {
    auto ex = conn.get_executor();
    net::spawnLogged(ex, handleHTTPProxy(std::move(conn), port), "connection handler");
}

// The accept task of one port. When it ends for any reason other than
// being closed on purpose, the port leaves the listener table, so that the
// next binding of the port opens it again. The listener holds no
// credentials: each connection takes the engine's current ones, so a port
// opened under one start relays with those of a later start in the same
// process (a new password, or another account).
asio::awaitable<void> portListener(std::shared_ptr<tcp::acceptor> acceptor, std::int64_t port) {
    Engine& engine = Engine::instance();
    net::AcceptOptions options;
    options.tag = "port " + std::to_string(port);
    options.peers = &engine.peers();
    options.figures = &engine.portAccepts();
    // Each connection runs on a single-threaded context: its handler and
    // both directions of its relay never run at the same time.
    options.nextExecutor = [&engine]() -> asio::any_io_executor { return engine.connectionIo().get_executor(); };
    net::OnConnection onConnection = [port](tcp::socket conn) { startConnection(std::move(conn), port); };
    try {
        co_await net::acceptLoop(*acceptor, std::move(options), std::move(onConnection));
    } catch (const std::exception& e) {
        logLine("port " + std::to_string(port) + " listener fault: " + e.what());
    }
    engine.removeListener(port, acceptor);
}

// Silence allowed before each request: 10 s, or HALDEN_API_IDLE_MS (read
// once; tests use a short one).
std::chrono::milliseconds apiIdleLimit() {
    static const std::chrono::milliseconds limit = [] {
        const char* v = std::getenv("HALDEN_API_IDLE_MS");
        const long ms = v != nullptr ? std::atol(v) : 0;
        return ms > 0 ? std::chrono::milliseconds(ms) : std::chrono::milliseconds(kApiIdleLimit);
    }();
    return limit;
}

asio::awaitable<void> serveApi(std::shared_ptr<tcp::acceptor> api, std::shared_ptr<const net::Router> router) {
    net::ServerOptions options;
    options.logTag = "API";
    // Far above any real form of the control API.
    options.bodyLimit = 64 * 1024;
    options.refusal = [](std::string_view reason) { return detail::plain(-1, reason); };
    // However many programs or machines call it, the control API keeps
    // descriptors for the proxy ports: a few hundred connections, a few per
    // peer, none kept silent for long.
    options.maxConnections = kMaxApiConnections;
    options.maxConnectionsPerPeer = kMaxApiConnectionsPerPeer;
    options.idleDeadline = apiIdleLimit();
    const net::PeerFilter& peers = Engine::instance().apiPeers();
    co_await net::serve(*api, std::move(router), peers, options);
}

}  // namespace

void RaiseDescriptorLimit() {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return;
    lim.rlim_cur = lim.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &lim) != 0) logLine(std::string("descriptor limit: ") + std::strerror(errno));
}

bool HttpToSocks5(const std::string& listenAddr, std::int64_t port, const std::string& user,
                  const std::string& password) {
    (void)listenAddr;  // always ":" + port: every interface
    // The callers pass the credentials of the current start; the port's
    // connections read them from the engine when they arrive instead.
    (void)user;
    (void)password;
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
    sps::TuneListener(*acceptor, kProxyKeepAliveSeconds);
    engine.setListener(port, acceptor);
    auto ex = acceptor->get_executor();
    net::spawnLogged(ex, portListener(acceptor, port), "port " + std::to_string(port) + " listener");
    return true;
}

void InitSocks(std::int64_t startPort, std::int64_t portNum, const std::string& user, const std::string& password) {
    Engine& engine = Engine::instance();
    engine.setStartedRange(startPort, portNum);
    for (std::int64_t p = startPort; p < startPort + portNum; ++p) {
        HttpToSocks5(":" + std::to_string(p), p, user, password);
        engine.store(p, Session{});
    }
}

void InitProxy(const StartArgs& args) {
    // The port range and the control API port must lie within 1..65535
    // (compared without overflow).
    const bool rangeOk = args.startPort >= 1 && args.startPort <= 65535 && args.portNum >= 1 &&
                         args.portNum <= 65536 - args.startPort;
    const bool apiOk = args.apiPort >= 1 && args.apiPort <= 65535;
    if (args.username.empty() || args.password.empty() || !rangeOk || !apiOk) {
        // Refused, never the end of the process: the caller may be a
        // desktop app whose window is up.
        logLine("Params error");
        return;
    }
    // Starts run one after the other up to the control API listener: a
    // later start (new credentials) sees the ports and the API port of the
    // first one taken, and its values are the ones that stay.
    static std::mutex startMutex;
    static bool apiServing = false;  // guarded by startMutex
    std::unique_lock startLock(startMutex);
    RaiseDescriptorLimit();
    reloadConfig();
    Engine& engine = Engine::instance();
    if (ApiKey::instance().take() == "random") {
        logLine("control API: no key was given, so a random one nobody knows is in use (no program can call the API)");
    }

    Settings s;
    s.userName = trimSpace(args.username);
    s.userPassword = trimSpace(args.password);
    // The address extraction writes in front of each port: the gateway's
    // setting, else the caller's; when both are empty, each request gets
    // the address it arrived on.
    s.serverHost = config().gatewayAddress.empty() ? args.server : config().gatewayAddress;
    s.platform = args.platform;
    s.apiForwardAddr = args.apiForward;
    s.resourceBaseUrl = config().resourceBaseUrl;
    s.accountBaseUrl = config().accountBaseUrl;
    engine.setSettings(s);
    engine.setEngineSessionId(args.session);
    SetCurrentAuth(s.userName, s.userPassword);

    InitServiceCalls();
    InitSocks(args.startPort, args.portNum, s.userName, s.userPassword);

    engine.countryCheckPending = true;
    net::spawnLogged(asio::make_strand(engine.io()), CheckCn(), "country check");

    logLine("Started");

    std::shared_ptr<tcp::acceptor> api;
    try {
        api = std::make_shared<tcp::acceptor>(
            net::openListener(asio::make_strand(engine.io()), static_cast<unsigned short>(args.apiPort)));
    } catch (const boost::system::system_error& e) {
        // Taken by the first start of this process (a later start only
        // hands over its values), or by another program: then the control
        // API cannot be served, and the log says so.
        if (!apiServing) {
            logLine("control API: cannot listen on port " + std::to_string(args.apiPort) + ": " +
                    e.code().message());
        }
        return;
    }
    apiServing = true;
    gApiPort = args.apiPort;
    startLock.unlock();
    detail::RememberMachineNames();
    std::shared_ptr<const net::Router> router = std::make_shared<net::Router>(BuildRouter());
    std::promise<void> done;
    auto finished = done.get_future();
    asio::co_spawn(api->get_executor(), serveApi(api, router), [&done](std::exception_ptr e) {
        net::LogFault{"control API server"}(e);
        done.set_value();
    });
    finished.wait();
    gApiPort = 0;
}

std::int64_t ApiListeningPort() { return gApiPort.load(); }

}  // namespace halden::proxy
