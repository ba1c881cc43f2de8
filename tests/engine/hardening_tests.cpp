// In-process checks of the engine's defences: the deadline and accept
// helpers, detached-task faults, listeners that end, log escaping, the
// default peer list, the control API server's limits and "/api_domain".
#include "Proxy/Api.h"
#include "Proxy/Center.h"
#include "Proxy/Engine.h"
#include "net/accept.h"
#include "net/conn_deadline.h"
#include "net/deadline.h"
#include "net/http_server.h"
#include "net/sockets.h"
#include "net/spawn.h"
#include "sps/utils/util.h"
#include "support/process.h"
#include "util/config.h"
#include "util/log.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <thread>

using namespace halden;
namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// Runs a coroutine on a fresh context until it ends; its result.
template <typename T>
T runCoroutine(asio::awaitable<T> task) {
    asio::io_context io;
    auto fut = asio::co_spawn(io, std::move(task), asio::use_future);
    io.run();
    return fut.get();
}

std::string pctEncode(const std::string& s) {
    std::string out;
    for (unsigned char ch : s) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", ch);
        out += hex;
    }
    return out;
}

asio::awaitable<int> after(std::chrono::milliseconds d, int value) {
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer t(ex);
    t.expires_after(d);
    co_await t.async_wait(asio::use_awaitable);
    co_return value;
}

asio::awaitable<std::optional<int>> raced(std::chrono::milliseconds opTime, std::chrono::milliseconds limit) {
    auto op = after(opTime, 7);
    std::optional<int> r = co_await net::withDeadline(std::move(op), limit);
    co_return r;
}

// Milliseconds until the peer closes the connection (-1: not within `limit`).
long msUntilClosed(int fd, std::chrono::milliseconds limit) {
    const auto start = std::chrono::steady_clock::now();
    char buf[512];
    for (;;) {
        const auto left = limit - std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - start);
        if (left.count() <= 0) return -1;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return -1;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count();
        }
    }
}

// A connected pair of sockets on `io`.
std::pair<asio::ip::tcp::socket, asio::ip::tcp::socket> connectedPair(asio::io_context& io) {
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    asio::ip::tcp::socket a(io);
    a.connect(acceptor.local_endpoint());
    asio::ip::tcp::socket b = acceptor.accept();
    return {std::move(a), std::move(b)};
}

// What one step of a connection saw: its read's error and the watch's
// verdicts.
struct StepSeen {
    boost::system::error_code readError;
    bool expired = false;
    bool gone = false;
    bool open = false;
};

// One step: arms `deadline` with `limit`, reads from `sock` (watched), and
// reports how the read ended.
asio::awaitable<StepSeen> readStep(net::ConnDeadline& deadline, asio::ip::tcp::socket& sock,
                                   std::chrono::milliseconds limit, asio::ip::tcp::socket* client) {
    deadline.arm(limit);
    deadline.watch(sock);
    if (client != nullptr) deadline.closeWhenGone(*client);
    char byte = 0;
    StepSeen seen;
    co_await sock.async_read_some(asio::buffer(&byte, 1), asio::redirect_error(asio::use_awaitable, seen.readError));
    seen.expired = deadline.expired();
    seen.gone = deadline.gone();
    deadline.disarm(client);
    seen.open = sock.is_open();
    co_return seen;
}

// Runs one readStep on `io` to its end.
StepSeen runStep(asio::io_context& io, net::ConnDeadline& deadline, asio::ip::tcp::socket& sock,
                 std::chrono::milliseconds limit, asio::ip::tcp::socket* client = nullptr) {
    auto seen = asio::co_spawn(io, readStep(deadline, sock, limit, client), asio::use_future);
    io.run();
    io.restart();
    return seen.get();
}

asio::awaitable<void> throwing() {
    throw std::runtime_error("boom");
    co_return;
}

}  // namespace

TEST(DeadlineHelper, TheFirstToFinishWins) {
    EXPECT_EQ(runCoroutine(raced(10ms, 2000ms)), std::optional<int>(7));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(runCoroutine(raced(5000ms, 50ms)), std::nullopt);
    // The slow operation was cancelled, not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);
}

// One timer serves every step of a connection: a step that finishes in time
// leaves its socket open and the timer quiet; a step whose limit passes has
// its socket closed (its last word said first); a later step starts afresh;
// a client that leaves ends the step, one that sends bytes does not.
TEST(ConnectionDeadline, EachStepHasItsLimitAndAClientLeavingEndsIt) {
    asio::io_context io;
    auto [step, stepPeer] = connectedPair(io);
    auto [client, clientPeer] = connectedPair(io);
    net::ConnDeadline deadline(io.get_executor());

    // In time: the peer's byte comes at once.
    ASSERT_EQ(::send(stepPeer.native_handle(), "x", 1, 0), 1);
    StepSeen seen = runStep(io, deadline, step, 2000ms);
    EXPECT_FALSE(seen.readError);
    EXPECT_FALSE(seen.expired);
    EXPECT_TRUE(seen.open);

    // Bytes from the client while the step waits: not a departure.
    ASSERT_EQ(::send(clientPeer.native_handle(), "y", 1, 0), 1);
    int lastWords = 0;
    const auto start = std::chrono::steady_clock::now();
    seen = runStep(io, deadline, step, 80ms, &client);
    EXPECT_TRUE(seen.readError);
    EXPECT_TRUE(seen.expired);
    EXPECT_FALSE(seen.gone);
    EXPECT_FALSE(seen.open);
    EXPECT_TRUE(client.is_open());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 80ms);

    // A later step starts afresh, with its own last word; the client closing
    // ends it long before its limit.
    auto [step2, step2Peer] = connectedPair(io);
    auto [client2, client2Peer] = connectedPair(io);
    auto countWord = [](void* context) { ++*static_cast<int*>(context); };
    deadline.arm(5000ms, countWord, &lastWords);
    deadline.disarm();
    EXPECT_EQ(lastWords, 0);
    client2Peer.close();
    const auto start2 = std::chrono::steady_clock::now();
    seen = runStep(io, deadline, step2, 5000ms, &client2);
    EXPECT_TRUE(seen.gone);
    EXPECT_FALSE(seen.expired);
    EXPECT_FALSE(seen.open);
    EXPECT_LT(std::chrono::steady_clock::now() - start2, 2000ms);

    // A last word is said once, when the limit passes.
    auto [step3, step3Peer] = connectedPair(io);
    deadline.arm(30ms, countWord, &lastWords);
    deadline.watch(step3);
    io.run_for(300ms);
    EXPECT_EQ(lastWords, 1);
    EXPECT_TRUE(deadline.expired());
    EXPECT_FALSE(step3.is_open());
}

TEST(AcceptHelper, DescriptorExhaustionIsTransientOtherErrorsEndTheLoop) {
    using boost::system::error_code;
    const auto sys = [](int e) { return error_code(e, boost::system::system_category()); };
    for (int e : {EMFILE, ENFILE, ENOBUFS, ENOMEM, ECONNABORTED}) EXPECT_TRUE(net::transientAcceptError(sys(e))) << e;
    for (int e : {EINVAL, EBADF, ENOTSOCK}) EXPECT_FALSE(net::transientAcceptError(sys(e))) << e;
}

// With no descriptor left, the loop backs off and says so in its figures
// (the proxy ports' "/healthz" and metrics read them); once descriptors are
// back it takes the waiting connections and is no longer backing off.
TEST(AcceptHelper, FiguresTellDescriptorExhaustionAndTheBackOff) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer build's dynamic-type check probes memory through a pipe:
    // with no descriptor left it reports live objects as invalid (see
    // tests/ubsan.supp), here in every I/O step.
    GTEST_SKIP() << "no descriptor left for the dynamic-type check of the sanitizer build";
#endif
    asio::io_context io;
    net::tcp::acceptor listener = net::openListener(io.get_executor(), 0, "127.0.0.1");
    const int port = listener.local_endpoint().port();
    std::vector<int> clients;
    for (int i = 0; i < 3; ++i) clients.push_back(test::connectTo(port));
    net::AcceptFigures figures;
    net::AcceptOptions options;
    options.tag = "test";
    options.figures = &figures;
    std::vector<net::tcp::socket> taken;
    net::OnConnection onConnection = [&taken](net::tcp::socket s) { taken.push_back(std::move(s)); };
    net::spawnLogged(io.get_executor(), net::acceptLoop(listener, options, onConnection), "accept loop");

    testing::internal::CaptureStdout();
    // The lowest free descriptor is the limit: no descriptor is left.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowest = ::dup(0);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    rlimit none = saved;
    none.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    io.run_for(100ms);
    const std::int64_t backingOff = figures.backingOff.load();
    const std::uint64_t exhausted = figures.outOfDescriptors.load();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(backingOff, 1);
    EXPECT_GE(exhausted, 1u);
    EXPECT_TRUE(taken.empty());
    EXPECT_NE(log.find("[test] accept: Too many open files; backing off"), std::string::npos) << log;

    for (int i = 0; i < 100 && taken.size() < clients.size(); ++i) io.run_for(20ms);
    EXPECT_EQ(taken.size(), clients.size());
    EXPECT_EQ(figures.backingOff.load(), 0);
    for (int fd : clients) ::close(fd);
}

TEST(DetachedTasks, AFaultIsLoggedNotLost) {
    asio::io_context io;
    testing::internal::CaptureStdout();
    net::spawnLogged(io.get_executor(), throwing(), "test task");
    io.run();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "test task fault: boom\n");
}

TEST(Listeners, AListenerThatEndsLeavesTheTableAndTheNextBindingReopensIt) {
    proxy::Engine& engine = proxy::Engine::instance();
    const int port = test::freePort();
    ASSERT_TRUE(proxy::HttpToSocks5(":" + std::to_string(port), port, "alice", "pw"));
    auto acceptor = engine.listener(port);
    ASSERT_NE(acceptor, nullptr);
    // A listening socket shut down under the loop: accept fails with EINVAL
    // for ever. The loop must end and say so, not retry a dead port.
    ::shutdown(acceptor->native_handle(), SHUT_RDWR);
    for (int i = 0; i < 300 && engine.hasListener(port); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(engine.hasListener(port));
    acceptor.reset();
    for (int i = 0; i < 300 && engine.listener(port) == nullptr; ++i) {
        proxy::detail::ensureListener(port);  // what the next binding does
        if (!engine.hasListener(port)) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(engine.hasListener(port));
    const int fd = test::connectTo(port);
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);
}

#if defined(__linux__)
// A proxy port's connections get their options from the listener and are
// handed over once their first bytes are in (with those bytes, their peer's
// address and close-on-exec); a client that stays silent is still handed
// over within seconds, so the front's own time limit applies to it.
TEST(ProxyPortSockets, ConnectionsTakeTheListenersOptionsAndSilentClientsAreStillHandedOver) {
    asio::io_context io;
    net::tcp::acceptor listener = net::openListener(io.get_executor(), 0, "127.0.0.1");
    sps::TuneListener(listener, proxy::kProxyKeepAliveSeconds);
    listener.non_blocking(true);
    const int port = listener.local_endpoint().port();
    const net::tcp protocol = listener.local_endpoint().protocol();
    auto acceptWithin = [&](net::tcp::socket& conn, net::tcp::endpoint& peer, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        boost::system::error_code ec = asio::error::would_block;
        while (ec == asio::error::would_block && std::chrono::steady_clock::now() < end) {
            net::acceptCloexec(listener, protocol, conn, peer, ec);
            if (ec == asio::error::would_block) std::this_thread::sleep_for(10ms);
        }
        return !ec;
    };
    auto option = [](int fd, int level, int name) {
        int v = -1;
        socklen_t len = sizeof v;
        ::getsockopt(fd, level, name, &v, &len);
        return v;
    };

    const int speaker = test::connectTo(port);
    ASSERT_GE(speaker, 0);
    ASSERT_EQ(::send(speaker, "\x05\x01\x00", 3, 0), 3);
    net::tcp::socket conn(io);
    net::tcp::endpoint peer;
    ASSERT_TRUE(acceptWithin(conn, peer, 3000ms));
    const int fd = conn.native_handle();
    EXPECT_NE(option(fd, IPPROTO_TCP, TCP_NODELAY), 0);
    EXPECT_NE(option(fd, SOL_SOCKET, SO_KEEPALIVE), 0);
    EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_KEEPIDLE), proxy::kProxyKeepAliveSeconds);
    EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_KEEPINTVL), proxy::kProxyKeepAliveSeconds);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    sockaddr_in local{};
    socklen_t localLen = sizeof local;
    ASSERT_EQ(::getsockname(speaker, reinterpret_cast<sockaddr*>(&local), &localLen), 0);
    EXPECT_EQ(peer.port(), ntohs(local.sin_port));
    char greeting[3];
    EXPECT_EQ(::recv(fd, greeting, sizeof greeting, MSG_DONTWAIT), 3);

    const int silent = test::connectTo(port);
    ASSERT_GE(silent, 0);
    net::tcp::socket quiet(io);
    EXPECT_TRUE(acceptWithin(quiet, peer, 6000ms));
    ::close(speaker);
    ::close(silent);
}
#endif

TEST(EngineLog, ControlCharactersAreEscaped) {
    struct Case {
        std::string in, out;
    };
    for (const Case& c : std::vector<Case>{{"plain text", "plain text"},
                                           {"US\nStarted", "US\\nStarted"},
                                           {"a\r\nb\tc", "a\\r\\nb\\tc"},
                                           {std::string("x\0y", 3) + "\x1b[2J\x7f", "x\\x00y\\x1b[2J\\x7f"},
                                           {"caf\xc3\xa9", "caf\xc3\xa9"}}) {
        EXPECT_EQ(escapeControls(c.in), c.out);
    }
    testing::internal::CaptureStdout();
    logLine("area ==  US\nStarted");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "area ==  US\\nStarted\n");
}

TEST(PeerList, DefaultServesLoopbackAndPrivateRangesOnly) {
    const auto filter = net::PeerFilter::parse(defaultConfig().allowedPeers);
    struct Case {
        const char* address;
        bool allowed;
    };
    for (const Case& c : std::vector<Case>{{"127.0.0.1", true},      {"::1", true},
                                           {"10.1.2.3", true},       {"172.16.0.9", true},
                                           {"192.168.1.20", true},   {"fd12:3456::1", true},
                                           {"169.254.10.1", false},  {"fe80::1", false},
                                           {"100.64.0.1", false},    {"100.127.255.254", false},
                                           {"8.8.8.8", false},       {"2001:db8::1", false}}) {
        EXPECT_EQ(filter.allows(asio::ip::make_address(c.address)), c.allowed) << c.address;
    }
}

// The control API's peers: HALDEN_API_PEERS when set; set but blank, this
// machine only (never the proxy ports' wider list); unset, the proxy ports'
// list.
TEST(PeerList, ABlankControlApiListServesThisMachineOnly) {
    struct Case {
        const char* name;
        const char* apiPeers;  // null: unset
        bool lanServed;
        bool v6LoopbackServed;
    };
    ::setenv("HALDEN_ALLOWED_PEERS", "127.0.0.0/8,::1/128,10.0.0.0/8", 1);
    for (const Case& c : std::vector<Case>{{"unset", nullptr, true, true},
                                           {"empty", "", false, true},
                                           {"blanks", " ", false, true},
                                           {"a list", "127.0.0.1/32,10.0.0.0/8", true, false}}) {
        SCOPED_TRACE(c.name);
        if (c.apiPeers == nullptr) ::unsetenv("HALDEN_API_PEERS");
        else ::setenv("HALDEN_API_PEERS", c.apiPeers, 1);
        reloadConfig();
        const auto filter = net::PeerFilter::apiFromConfig();
        EXPECT_TRUE(filter.allows(asio::ip::make_address("127.0.0.1")));
        EXPECT_EQ(filter.allows(asio::ip::make_address("::1")), c.v6LoopbackServed);
        EXPECT_EQ(filter.allows(asio::ip::make_address("10.1.2.3")), c.lanServed);
    }
    ::unsetenv("HALDEN_API_PEERS");
    ::unsetenv("HALDEN_ALLOWED_PEERS");
    reloadConfig();
}

TEST(ApiDomain, OnlyLoopbackPeersMayChangeTheServiceAddress) {
    proxy::Engine& engine = proxy::Engine::instance();
    proxy::Settings s = engine.settings();
    s.resourceBaseUrl = "http://127.0.0.1:1";
    engine.setSettings(s);
    const std::string refused = R"({"code":-1,"data":{},"msg":"The service address can only be set from this machine"})";
    const std::string insecure =
        R"x({"code":-1,"data":{},"msg":"The service address must use https (plain http only to this machine)"})x";
    const std::string ok = R"({"code":0,"data":{},"msg":"OK"})";
    struct Row {
        const char* peer;
        std::string domain;
        std::string body;
        std::string base;
    };
    for (const Row& c : std::vector<Row>{{"192.168.1.20", "https://evil.test", refused, "http://127.0.0.1:1"},
                                         {"10.0.0.5", "https://evil.test", refused, "http://127.0.0.1:1"},
                                         {"fd00::5", "https://evil.test", refused, "http://127.0.0.1:1"},
                                         {"127.0.0.1", "https://evil.test", ok, "https://evil.test"},
                                         {"::1", "https://evil.test", ok, "https://evil.test"},
                                         // Plain http only to this machine; nothing that is no URL.
                                         {"127.0.0.1", "http://evil.test", insecure, "http://127.0.0.1:1"},
                                         {"127.0.0.1", "ftp://127.0.0.1", insecure, "http://127.0.0.1:1"},
                                         {"127.0.0.1", "evil.test", insecure, "http://127.0.0.1:1"},
                                         {"127.0.0.1", "http://localhost:8080", ok, "http://localhost:8080"},
                                         {"127.0.0.1", "http://[::1]:8080", ok, "http://[::1]:8080"}}) {
        engine.setResourceBaseUrl("http://127.0.0.1:1");
        net::Request req{net::http::verb::post, "/api_domain", 11};
        net::Context ctx{req, "/api_domain", {}, net::Params::parse("domain=" + pctEncode(c.domain)),
                         asio::ip::make_address(c.peer)};
        const net::Response res = runCoroutine(proxy::SetApiDomain(ctx));
        EXPECT_EQ(res.body(), c.body) << c.peer << " " << c.domain;
        EXPECT_EQ(engine.settings().resourceBaseUrl, c.base) << c.peer << " " << c.domain;
    }
}

TEST(FormParser, KeepsAtMostTheLimitOfPairs) {
    bool overflow = true;
    auto p = net::Params::parse("a=1&b=2&a=3", 4, &overflow);
    EXPECT_FALSE(overflow);
    EXPECT_EQ(p.value("a"), "1");
    std::string many;
    for (int i = 0; i < 10; ++i) many += "k" + std::to_string(i) + "=v&";
    p = net::Params::parse(many, 4, &overflow);
    EXPECT_TRUE(overflow);
    EXPECT_EQ(p.items().size(), 4u);
}

// The control API's server with short limits: a client that never finishes
// its head is dropped; an oversized body or too many pairs get the refusal.
class ServerLimits : public ::testing::Test {
protected:
    void SetUp() override {
        acceptor = std::make_unique<net::tcp::acceptor>(net::openListener(io.get_executor(), 0, "127.0.0.1"));
        port = acceptor->local_endpoint().port();
        router.add(net::http::verb::post, "/echo", [](net::Context& ctx) -> asio::awaitable<net::Response> {
            co_return net::makeResponse(net::http::status::ok, "text/plain", ctx.form.value("a"));
        });
        net::ServerOptions o;
        o.logRequests = false;
        o.bodyLimit = 1024;
        o.maxPairs = 8;
        o.readDeadline = 300ms;
        o.refusal = [](std::string_view why) {
            return net::makeResponse(net::http::status::ok, "text/plain", "refused: " + std::string(why));
        };
        net::spawnLogged(io.get_executor(), net::serve(*acceptor, router, peers, o), "test server");
        thread = std::thread([this] { io.run(); });
    }
    void TearDown() override {
        io.stop();
        thread.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/echo"; }

    asio::io_context io;
    std::unique_ptr<net::tcp::acceptor> acceptor;
    net::Router router;
    net::PeerFilter peers = net::PeerFilter::parse("127.0.0.0/8");
    std::thread thread;
    int port = 0;
};

TEST_F(ServerLimits, ASlowClientIsDroppedAtTheDeadline) {
    for (const std::string sent : {std::string(), std::string("POST /echo HTTP/1.1\r\nHost: x\r\n"),
                                   std::string("POST /echo HTTP/1.1\r\nContent-Length: 10\r\n\r\na=")}) {
        const int fd = test::connectTo(port);
        ASSERT_GE(fd, 0);
        if (!sent.empty()) ASSERT_EQ(::send(fd, sent.data(), sent.size(), 0), static_cast<ssize_t>(sent.size()));
        const long ms = msUntilClosed(fd, 3000ms);
        ::close(fd);
        EXPECT_GE(ms, 0) << "still open: " << sent;
    }
    // The server still serves.
    EXPECT_EQ(test::httpPost(url(), {{"a", "ok"}}).body, "ok");
}

TEST_F(ServerLimits, OversizedBodiesAndTooManyPairsGetTheRefusal) {
    std::string many;
    for (int i = 0; i < 20; ++i) many += "k" + std::to_string(i) + "=v&";
    struct Case {
        std::string body, reply;
    };
    for (const Case& c : std::vector<Case>{{"a=" + std::string(2000, 'x'), "refused: Request body too large"},
                                           {"a=" + std::string(300000, 'x'), "refused: Request body too large"},
                                           {many, "refused: Too many form fields"},
                                           {"a=fine", "fine"}}) {
        const auto r = test::httpPostRaw(url(), c.body, "application/x-www-form-urlencoded");
        EXPECT_EQ(r.status, 200) << r.error;
        EXPECT_EQ(r.body, c.reply);
    }
}

// The engine's I/O threads run for the life of the process (as in the host):
// end without running static destructors under them.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::fflush(stdout);
    std::_Exit(result);
}
