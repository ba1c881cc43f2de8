// The connection log: the ring in process (bounds, order, revisions, the
// switch, close by id), then the engine runner as a child process with its
// ports bound to a recording upstream of the test: the entries of real
// transfers, failed and refused dials, closing a connection by id, and the
// routes' errors.
#include "Proxy/ConnectionLog.h"
#include "proxy_fixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <thread>

using namespace halden::test;
using halden::proxy::ConnectionLog;
using halden::proxy::ConnProtocol;
using halden::proxy::ConnState;
using Json = nlohmann::json;

namespace {

// ---- The ring in process -------------------------------------------------

std::vector<std::uint64_t> ids(const ConnectionLog::Listing& l) {
    std::vector<std::uint64_t> out;
    for (const auto& r : l.rows) out.push_back(r.id);
    return out;
}

std::uint64_t begin(ConnectionLog& log, std::int64_t port, std::function<void()> stop = {}) {
    const auto c = log.begin({port, {}, "example.com", 443, ConnProtocol::Connect, std::move(stop)});
    return c ? c->id : 0;
}

// Each port keeps its last entries, and all ports together at most the
// total; the oldest entry goes first, open or not; lists are oldest first.
TEST(ConnectionRing, KeepsTheLastEntriesPerPortAndInAllOldestDroppedFirst) {
    ConnectionLog log(3, 5);
    for (int i = 0; i < 4; ++i) begin(log, 1000);  // ids 1..4: 1 dropped (3 per port)
    EXPECT_EQ(ids(log.list(1000, std::nullopt)), (std::vector<std::uint64_t>{2, 3, 4}));
    begin(log, 2000);  // 5
    begin(log, 2000);  // 6: five in all
    EXPECT_EQ(ids(log.list(0, std::nullopt)), (std::vector<std::uint64_t>{2, 3, 4, 5, 6}));
    begin(log, 3000);  // 7: six in all, 2 dropped (the oldest of all)
    begin(log, 3000);  // 8: 3 dropped
    EXPECT_EQ(ids(log.list(0, std::nullopt)), (std::vector<std::uint64_t>{4, 5, 6, 7, 8}));
    EXPECT_EQ(ids(log.list(1000, std::nullopt)), (std::vector<std::uint64_t>{4}));
    EXPECT_TRUE(log.list(4000, std::nullopt).rows.empty());
    // A dropped entry's end changes nothing, and it cannot be closed.
    EXPECT_FALSE(log.close(3));
}

// Fields as begun, the bytes its relay counted, the first end only; the
// duration runs while open and stands still once ended.
TEST(ConnectionRing, AnEntryEndsOnceWithItsStateAndError) {
    ConnectionLog log;
    const boost::asio::ip::tcp::endpoint loopbackV6(boost::asio::ip::make_address("::1"), 6000);
    const auto c = log.begin({7, loopbackV6, "203.0.113.9", 80, ConnProtocol::Http, {}});
    ASSERT_TRUE(c);
    c->up += 10;
    c->down += 20;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ConnectionLog::Row open = log.list(7, std::nullopt).rows.at(0);
    EXPECT_EQ(open.state, ConnState::Open);
    EXPECT_GE(open.durationMs, 20);
    log.end(*c, ConnState::Refused, "connection refused");
    log.end(*c, ConnState::Closed, "later");
    const ConnectionLog::Row r = log.list(7, std::nullopt).rows.at(0);
    EXPECT_EQ(r.client, "[::1]:6000");
    EXPECT_EQ(r.host, "203.0.113.9");
    EXPECT_EQ(r.targetPort, 80);
    EXPECT_EQ(r.protocol, ConnProtocol::Http);
    EXPECT_EQ(r.up, 10u);
    EXPECT_EQ(r.down, 20u);
    EXPECT_EQ(r.state, ConnState::Refused);
    EXPECT_EQ(r.error, "connection refused");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(log.list(7, std::nullopt).rows.at(0).durationMs, r.durationMs);
}

// Clients are listed as address:port; IPv6 in brackets, an IPv4 client of
// a dual-stack port as IPv4.
TEST(ConnectionRing, ClientAddressesReadAsAddressAndPort) {
    using boost::asio::ip::make_address;
    using boost::asio::ip::tcp;
    EXPECT_EQ(halden::proxy::EndpointText(tcp::endpoint(make_address("127.0.0.1"), 51234)), "127.0.0.1:51234");
    EXPECT_EQ(halden::proxy::EndpointText(tcp::endpoint(make_address("::ffff:192.0.2.7"), 80)), "192.0.2.7:80");
    EXPECT_EQ(halden::proxy::EndpointText(tcp::endpoint(make_address("2001:db8::1"), 443)), "[2001:db8::1]:443");
}

// since=REV: what began or ended after REV, and every open entry.
TEST(ConnectionRing, SinceListsWhatChangedAfterARevisionAndEveryOpenEntry) {
    ConnectionLog log;
    const auto a = log.begin({1, {}, "a", 1, ConnProtocol::Socks5, {}});
    const auto b = log.begin({1, {}, "b", 1, ConnProtocol::Socks5, {}});
    log.end(*a, ConnState::Closed);
    const std::uint64_t rev = log.list(0, std::nullopt).rev;
    EXPECT_EQ(ids(log.list(0, rev)), (std::vector<std::uint64_t>{b->id}));  // open
    const auto c = log.begin({1, {}, "c", 1, ConnProtocol::Socks5, {}});
    log.end(*b, ConnState::Closed);
    log.end(*c, ConnState::Failed, "x");
    EXPECT_EQ(ids(log.list(1, rev)), (std::vector<std::uint64_t>{b->id, c->id}));
    EXPECT_GT(log.list(0, rev).rev, rev);
    EXPECT_TRUE(log.list(0, log.list(0, std::nullopt).rev).rows.empty());
}

// Close by id runs an open entry's stop; not an ended or unknown one.
TEST(ConnectionRing, CloseRunsTheStopOfAnOpenEntryOnly) {
    ConnectionLog log;
    int stops = 0;
    const auto c = log.begin({1, {}, "h", 1, ConnProtocol::Socks5, [&] { ++stops; }});
    EXPECT_TRUE(log.close(c->id));
    EXPECT_EQ(stops, 1);
    log.end(*c, ConnState::Closed);
    EXPECT_FALSE(log.close(c->id));
    EXPECT_FALSE(log.close(c->id + 1));
    EXPECT_EQ(stops, 1);
}

// keep=false clears and records nothing until kept again; clear empties
// the rings and goes on recording.
TEST(ConnectionRing, TheSwitchClearsAndStopsRecording) {
    ConnectionLog log;
    EXPECT_TRUE(log.keep());
    const auto open = log.begin({1, {}, "h", 1, ConnProtocol::Socks5, {}});
    log.setKeep(false);
    EXPECT_FALSE(log.keep());
    EXPECT_TRUE(log.list(0, std::nullopt).rows.empty());
    EXPECT_FALSE(log.begin({1, {}, "h", 1, ConnProtocol::Socks5, {}}));
    log.end(*open, ConnState::Closed);  // cleared meanwhile: nothing
    log.setKeep(true);
    EXPECT_TRUE(log.list(0, std::nullopt).rows.empty());
    begin(log, 1);
    begin(log, 2);
    log.clear();
    EXPECT_TRUE(log.list(0, std::nullopt).rows.empty());
    EXPECT_TRUE(log.keep());
    EXPECT_EQ(ids(log.list(0, std::nullopt)), std::vector<std::uint64_t>{});
    EXPECT_NE(begin(log, 1), 0u);
}

// ---- The engine runner ---------------------------------------------------

std::string hostPort(int port) { return "127.0.0.1:" + std::to_string(port); }

std::int64_t unixMsNow() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The client's address as the engine sees it.
std::string localAddress(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
}

class ConnectionLogRoutes : public ::testing::Test {
protected:
    ConnectionLogRoutes() : engine(std::map<std::string, std::string>{{"HALDEN_DIAL_LIMIT_MS", "1500"}}) {}

    void TearDown() override {
        EXPECT_TRUE(engine.alive());
        if (HasFailure()) std::fprintf(stderr, "engine output:\n%s\n", engine.log().c_str());
    }

    int bound() {
        const int port = freePort();
        EXPECT_EQ(engine.bindRotating(port, hostPort(up.port()), "0")["code"], 0);
        return port;
    }

    Json get(const std::string& pathAndQuery) {
        const HttpReply r = httpGet(engine.engine.apiUrl(pathAndQuery));
        EXPECT_EQ(r.status, 200) << pathAndQuery;
        return Json::parse(r.body);
    }
    Json entries(int port, const std::string& more = "") {
        const Json r = get("/api/port_connections?port=" + std::to_string(port) + more);
        EXPECT_EQ(r["code"], 0) << r.dump();
        return r["data"];
    }
    // The port's only entry once it is no longer open (null after 5 s).
    Json ended(int port) {
        for (int i = 0; i < 500; ++i) {
            const Json c = entries(port)["connections"];
            if (c.size() == 1 && c[0]["state"] != "open") return c[0];
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return nullptr;
    }

    ProxyEngine engine;
    RecordingUpstream up;
};

// One transfer of each protocol: every field of its entry, exactly. The
// upstream says "upstream\n" once the tunnel stands and then echoes; the
// bytes the engine itself answers (SOCKS5 reply, "200 Connection
// established") are not the target's and do not count.
TEST_F(ConnectionLogRoutes, EachProtocolsTransferIsLoggedExactly) {
    const std::string rewritten = "GET /path?q=1 HTTP/1.1\r\nHost: site.test:8080\r\n\r\n";
    struct Case {
        std::string protocol;
        std::function<void(int fd)> open;  // up to the tunnel
        std::string host;
        int targetPort;
        std::string sentInOpening;  // bytes of the opening that reach the target
    };
    const std::vector<Case> cases = {
        {"SOCKS5", [](int fd) { socks5Connect(fd, "target.test", 80); }, "target.test", 80, ""},
        {"SOCKS5", [](int fd) { socks5Connect(fd, "198.51.100.7", 8443); }, "198.51.100.7", 8443, ""},
        {"CONNECT",
         [](int fd) {
             sendAll(fd, "CONNECT secure.test:443 HTTP/1.1\r\nHost: secure.test:443\r\n\r\n");
             const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
             EXPECT_EQ(recvExactly(fd, established.size()), established);
         },
         "secure.test", 443, ""},
        {"HTTP",
         [](int fd) { sendAll(fd, "GET http://site.test:8080/path?q=1 HTTP/1.1\r\nHost: site.test:8080\r\n\r\n"); },
         "site.test", 8080, rewritten},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.protocol + " to " + c.host);
        const int port = bound();
        const std::int64_t before = unixMsNow();
        const int fd = connectTo(port);
        ASSERT_GE(fd, 0);
        const std::string client = localAddress(fd);
        c.open(fd);
        const std::string greeting = "upstream\n";
        ASSERT_EQ(recvExactly(fd, greeting.size() + c.sentInOpening.size()), greeting + c.sentInOpening);
        const std::string payload(3000, 'x');  // two relay chunks
        ASSERT_TRUE(sendAll(fd, payload));
        ASSERT_EQ(recvExactly(fd, payload.size()).size(), payload.size());
        ::close(fd);
        const std::int64_t after = unixMsNow();

        const Json e = ended(port);
        ASSERT_FALSE(e.is_null()) << entries(port).dump();
        EXPECT_GT(e["id"].get<std::int64_t>(), 0);
        EXPECT_EQ(e["port"], port);
        EXPECT_GE(e["start"].get<std::int64_t>(), before);
        EXPECT_LE(e["start"].get<std::int64_t>(), after);
        EXPECT_EQ(e["client"], client);
        EXPECT_EQ(e["host"], c.host);
        EXPECT_EQ(e["target_port"], c.targetPort);
        EXPECT_EQ(e["protocol"], c.protocol);
        EXPECT_EQ(e["up"], c.sentInOpening.size() + payload.size());
        EXPECT_EQ(e["down"], greeting.size() + c.sentInOpening.size() + payload.size());
        EXPECT_GE(e["duration_ms"].get<std::int64_t>(), 0);
        EXPECT_LE(e["duration_ms"].get<std::int64_t>(), after - before + 1000);
        EXPECT_EQ(e["state"], "closed");
        EXPECT_EQ(e["error"], "");
    }
    // Every port's entries together, oldest first.
    const Json all = get("/api/port_connections")["data"]["connections"];
    ASSERT_EQ(all.size(), cases.size());
    for (std::size_t i = 1; i < all.size(); ++i) EXPECT_LT(all[i - 1]["id"], all[i]["id"]);
}

// A dial that fails says why, in the text the client got; the target's
// refusal is "refused"; an upstream that does not answer in time "timed
// out"; a port that cannot serve the connection "failed" with its refusal.
TEST_F(ConnectionLogRoutes, AFailedConnectionSaysHowAndWhy) {
    struct Case {
        std::string name;
        std::function<int()> port;  // a port whose next connection fails
        std::string state;
        std::string errorHas;
    };
    const std::vector<Case> cases = {
        {"the login fails",
         [&] {
             up.requirePassword("another");
             return bound();
         },
         "failed", "username/password authentication failed"},
        {"the target refuses",
         [&] {
             up.requirePassword("");
             up.refuse({"target.test:80"}, 5);
             return bound();
         },
         "refused", "connection refused"},
        {"the target cannot be reached",
         [&] {
             up.refuse({"target.test:80"}, 4);
             return bound();
         },
         "refused", "host unreachable"},
        {"the upstream does not answer the CONNECT",
         [&] {
             up.refuse({});
             up.stallAt("CONNECT");
             return bound();
         },
         "timed out", "i/o timeout"},
        {"nothing listens at the forward address",
         [&] {
             up.stallAt("");
             const int port = freePort();
             EXPECT_EQ(engine.bindRotating(port, hostPort(freePort()), "0")["code"], 0);
             return port;
         },
         "failed", "dial tcp"},
        {"the port was never bound", [&] { return engine.startPort(); }, "failed",
         "The IP specified by the port is not available"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int port = c.port();
        const int fd = connectTo(port);
        ASSERT_GE(fd, 0);
        socks5Connect(fd, "target.test", 80);
        const std::string told = recvUntilClose(fd);
        ::close(fd);
        const Json e = ended(port);
        ASSERT_FALSE(e.is_null()) << entries(port).dump();
        EXPECT_EQ(e["state"], c.state) << e.dump();
        const std::string error = e["error"];
        EXPECT_NE(error.find(c.errorHas), std::string::npos) << error;
        // The very text the client was refused with.
        EXPECT_EQ(told.substr(told.find("errorMsg: ") + 10), error);
        EXPECT_EQ(e["up"], 0);
        EXPECT_EQ(e["down"], 0);
    }
}

// Closing an open connection by id ends its relay: the client sees the end
// of the stream, the upstream sees its side closed, the entry is "closed".
TEST_F(ConnectionLogRoutes, ClosingAConnectionByIdEndsItsRelay) {
    const int port = bound();
    const int fd = connectTo(port);
    ASSERT_GE(fd, 0);
    socks5Connect(fd, "held.test", 80);
    ASSERT_EQ(recvExactly(fd, 9), "upstream\n");
    const Json open = entries(port)["connections"];
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0]["state"], "open");
    const std::string id = std::to_string(open[0]["id"].get<std::int64_t>());

    EXPECT_EQ(engine.post("/api/close_connection", {{"id", id}})["code"], 0);
    char byte = 0;
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);  // end of stream, not the 5 s receive limit
    ::close(fd);
    const Json e = ended(port);
    ASSERT_FALSE(e.is_null());
    EXPECT_EQ(e["state"], "closed");
    for (int i = 0; i < 500 && up.clientClosed("held.test:80") == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(up.clientClosed("held.test:80"), 1);
    const Json again = engine.post("/api/close_connection", {{"id", id}});
    EXPECT_EQ(again["code"], -1);
    EXPECT_EQ(again["msg"], "No such connection");
}

// keep=false clears every ring and records nothing until keep=true;
// clear=1 clears and goes on recording; GET tells the switch.
TEST_F(ConnectionLogRoutes, TheSwitchClearsAndStopsRecording) {
    const int port = engine.startPort();  // never bound: each connection is refused at once
    auto connectOnce = [&] {
        const int fd = connectTo(port);
        socks5Connect(fd, "target.test", 80);
        recvUntilClose(fd);
        ::close(fd);
    };
    auto logged = [&] { return entries(port)["connections"].size(); };
    EXPECT_EQ(get("/api/connection_log")["data"]["keep"], true);
    connectOnce();
    EXPECT_EQ(logged(), 1u);

    Json r = engine.post("/api/connection_log", {{"keep", "false"}});
    EXPECT_EQ(r["code"], 0);
    EXPECT_EQ(r["data"]["keep"], false);
    EXPECT_EQ(logged(), 0u);
    connectOnce();
    EXPECT_EQ(logged(), 0u);
    EXPECT_EQ(get("/api/connection_log")["data"]["keep"], false);
    EXPECT_EQ(entries(0)["keep"], false);

    EXPECT_EQ(engine.post("/api/connection_log", {{"keep", "true"}})["data"]["keep"], true);
    connectOnce();
    connectOnce();
    EXPECT_EQ(logged(), 2u);
    EXPECT_EQ(engine.post("/api/connection_log", {{"clear", "1"}})["data"]["keep"], true);
    EXPECT_EQ(logged(), 0u);
    connectOnce();
    EXPECT_EQ(logged(), 1u);
}

// since=REV over the routes: an entry that ended before REV is left out,
// one still open is listed, one that ended after REV is listed.
TEST_F(ConnectionLogRoutes, SinceListsTheChangesAndTheOpenConnections) {
    const int port = bound();
    auto transfer = [&] {
        const int fd = connectTo(port);
        socks5Connect(fd, "target.test", 80);
        recvExactly(fd, 9);
        return fd;
    };
    ::close(transfer());
    ASSERT_FALSE(ended(port).is_null());
    const std::uint64_t rev = entries(port)["rev"];
    const int held = transfer();
    const Json changed = entries(port, "&since=" + std::to_string(rev))["connections"];
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0]["state"], "open");
    EXPECT_EQ(entries(port, "&since=" + std::to_string(rev))["rev"].get<std::uint64_t>(), rev + 1);
    ::close(held);
    for (int i = 0; i < 500 && entries(port, "&since=" + std::to_string(rev))["connections"][0]["state"] == "open";
         ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const Json later = entries(port, "&since=" + std::to_string(rev))["connections"];
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0]["state"], "closed");
    EXPECT_EQ(entries(port)["connections"].size(), 2u);
}

// Bad parameters get their envelope; without the key, 401 on every route.
TEST_F(ConnectionLogRoutes, BadRequestsGetAClearError) {
    struct Case {
        std::string method, path;
        std::map<std::string, std::string> form;  // POST
        std::string msg;
    };
    const std::vector<Case> cases = {
        {"GET", "/api/port_connections?port=abc", {}, "Invalid port"},
        {"GET", "/api/port_connections?port=70000", {}, "Invalid port"},
        {"GET", "/api/port_connections?port=-1", {}, "Invalid port"},
        {"GET", "/api/port_connections?since=x", {}, "Invalid since"},
        {"GET", "/api/port_connections?port=1&since=-5", {}, "Invalid since"},
        {"GET", "/api/port_connections?since=", {}, "Invalid since"},
        {"POST", "/api/close_connection", {}, "No such connection"},
        {"POST", "/api/close_connection", {{"id", "abc"}}, "No such connection"},
        {"POST", "/api/close_connection", {{"id", "0"}}, "No such connection"},
        {"POST", "/api/close_connection", {{"id", "987654"}}, "No such connection"},
        {"POST", "/api/connection_log", {{"keep", "yes"}}, "Invalid keep"},
        {"POST", "/api/connection_log", {{"clear", "all"}}, "Invalid clear"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        const Json r = c.method == "GET" ? get(c.path) : engine.post(c.path, c.form);
        EXPECT_EQ(r["code"], -1);
        EXPECT_EQ(r["msg"], c.msg);
        EXPECT_EQ(r["data"], Json::object());
    }
    EXPECT_EQ(get("/api/connection_log")["data"]["keep"], true);  // nothing changed the switch
    for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
             {"GET", "/api/port_connections"},
             {"POST", "/api/close_connection"},
             {"GET", "/api/connection_log"},
             {"POST", "/api/connection_log"}}) {
        const HttpReply r = httpRequest(method, engine.engine.apiUrl(path), "", {"X-Halden-Key:"});
        EXPECT_EQ(r.status, 401) << method << " " << path;
    }
}

}  // namespace
