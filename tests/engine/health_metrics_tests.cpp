// Port health, "/healthz" and "/metrics" against the engine runner as a child
// process, its ports bound to upstreams of the test that record, refuse or
// fail on demand.
#include "proxy_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

using namespace halden::test;
using Json = nlohmann::json;

namespace {

std::string hostPort(int port) { return "127.0.0.1:" + std::to_string(port); }

std::int64_t unixNow() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Without the key, however the caller names one.
const std::vector<std::string> kNoKey = {"X-Halden-Key:"};

class PortHealth : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_TRUE(engine.alive());
        if (HasFailure()) std::fprintf(stderr, "engine output:\n%s\n", engine.log().c_str());
    }

    int bound(int forwardPort) {
        const int port = freePort();
        EXPECT_EQ(engine.bindRotating(port, hostPort(forwardPort), "0")["code"], 0);
        return port;
    }

    // One SOCKS5 client through the port to target.test:80; true when the
    // upstream's tunnel answered.
    bool dial(int port) {
        const int fd = connectTo(port);
        if (fd < 0) return false;
        socks5Connect(fd, "target.test", 80);
        const std::string first = recvExactly(fd, 9);
        if (first != "upstream\n") recvUntilClose(fd);
        ::close(fd);
        return first == "upstream\n";
    }

    // The port's figures from "/api/port_stats" (null when not listed).
    Json figures(int port) {
        const Json reply = Json::parse(httpGet(engine.engine.apiUrl("/api/port_stats")).body);
        for (const auto& p : reply["data"]["ports"]) {
            if (p["port"] == port) return p;
        }
        return nullptr;
    }
    std::string health(int port) {
        const Json f = figures(port);
        return f.is_null() ? "not listed" : f["health"].get<std::string>();
    }

    HttpReply healthz(const std::vector<std::string>& headers = kNoKey) {
        return httpRequest("GET", engine.engine.apiUrl("/healthz"), "", headers);
    }

    ProxyEngine engine;
    RecordingUpstream up;
};

// A port is unhealthy after 3 dials in a row that failed at the upstream
// (the upstream's fault: nothing listens, the login fails, the upstream
// fails the request); a target that refuses or cannot be reached (codes 3,
// 4, 5: the upstream did its part) tells nothing. One success makes it
// healthy again and starts the count afresh.
TEST_F(PortHealth, ThreeExitFailuresInARowMakeAPortUnhealthyTargetRefusalsDoNot) {
    const int port = bound(up.port());
    const std::int64_t boundAt = unixNow();
    Json f = figures(port);
    EXPECT_EQ(f["health"], "unknown");
    EXPECT_NEAR(f["health_since"].get<std::int64_t>(), boundAt, 5);

    for (unsigned char code : {3, 4, 5}) {
        up.refuse({"target.test:80"}, code);
        EXPECT_FALSE(dial(port));
    }
    f = figures(port);
    EXPECT_EQ(f["health"], "unknown") << f.dump();
    EXPECT_EQ(f["target_refusals"], 3);
    EXPECT_EQ(f["failed_dials"], 3);

    struct Cause {
        std::string name;
        std::function<int()> bind;     // a port whose dials fail
        std::function<void()> mend;    // makes its next dial succeed (none: cannot)
    };
    const int closedPort = freePort();
    const std::vector<Cause> causes = {
        {"the login fails",
         [&] {
             up.refuse({});
             up.requirePassword("another");
             return bound(up.port());
         },
         [&] { up.requirePassword(""); }},
        {"the upstream fails the request (code 1)",
         [&] {
             up.refuse({"target.test:80"}, 1);
             return bound(up.port());
         },
         [&] { up.refuse({}); }},
        {"nothing listens at the forward address", [&] { return bound(closedPort); }, nullptr},
    };
    for (const Cause& c : causes) {
        SCOPED_TRACE(c.name);
        const int p = c.bind();
        EXPECT_FALSE(dial(p));
        EXPECT_FALSE(dial(p));
        EXPECT_EQ(health(p), "unknown");
        const std::int64_t before = unixNow();
        EXPECT_FALSE(dial(p));
        f = figures(p);
        EXPECT_EQ(f["health"], "unhealthy") << f.dump();
        EXPECT_GE(f["health_since"].get<std::int64_t>(), before);
        EXPECT_EQ(f["target_refusals"], 0);
        if (!c.mend) continue;
        c.mend();
        EXPECT_TRUE(dial(p));
        EXPECT_EQ(health(p), "healthy");
        // The count starts afresh after a success: two failures are not three.
        up.requirePassword("another");
        EXPECT_FALSE(dial(p));
        EXPECT_FALSE(dial(p));
        EXPECT_EQ(health(p), "healthy");
        up.requirePassword("");
    }
}

// Health belongs to one binding: bound anew or freed, a port is unknown
// again; a port outside the started range is forgotten once freed.
TEST_F(PortHealth, BindingAnewOrFreeingStartsHealthAfresh) {
    up.requirePassword("another");
    const int ranged = engine.startPort();
    ASSERT_EQ(engine.bindRotating(ranged, hostPort(up.port()), "0")["code"], 0);
    const int extra = bound(up.port());
    for (int p : {ranged, extra}) {
        for (int i = 0; i < 3; ++i) dial(p);
        ASSERT_EQ(health(p), "unhealthy") << p;
    }
    ASSERT_EQ(engine.bindRotating(extra, hostPort(up.port()), "0")["code"], 0);
    EXPECT_EQ(health(extra), "unknown");
    ASSERT_EQ(engine.post("/api/del_port_session", {{"port", std::to_string(ranged)}})["code"], 0);
    EXPECT_EQ(health(ranged), "unknown");
    ASSERT_EQ(engine.post("/api/del_port_session", {{"port", std::to_string(extra)}})["code"], 0);
    EXPECT_EQ(health(extra), "not listed");
}

// One latency test tells: a failed one makes the port unhealthy at once, a
// successful one healthy.
TEST_F(PortHealth, TheLatencyTestTellsHealth) {
    const int port = bound(up.port());
    up.requirePassword("another");
    Json r = engine.post("/api/test_port", {{"port", std::to_string(port)}});
    ASSERT_EQ(r["msg"], "no answer") << r.dump();
    EXPECT_EQ(health(port), "unhealthy");
    up.requirePassword("");
    r = engine.post("/api/test_port", {{"port", std::to_string(port)}});
    ASSERT_EQ(r["code"], 0) << r.dump();
    EXPECT_EQ(health(port), "healthy");
}

// "/healthz" needs no key and says "ok" or "unhealthy", nothing else: ok
// while no port is bound, or while one bound port is not unhealthy.
TEST_F(PortHealth, HealthzIsUnhealthyOnlyWhenEveryBoundPortIs) {
    const auto expectOk = [&](const std::string& why) {
        const HttpReply r = healthz();
        EXPECT_EQ(r.status, 200) << why;
        EXPECT_EQ(r.body, "ok") << why;
    };
    expectOk("nothing bound");
    const int a = bound(up.port());
    const int b = bound(up.port());
    expectOk("bound, nothing tried");
    up.requirePassword("another");
    for (int i = 0; i < 3; ++i) dial(a);
    expectOk("one of two unhealthy");
    for (int i = 0; i < 3; ++i) dial(b);
    const HttpReply sick = healthz();
    EXPECT_EQ(sick.status, 503);
    EXPECT_EQ(sick.body, "unhealthy");
    EXPECT_EQ(sick.contentType, "text/plain; charset=utf-8");
    up.requirePassword("");
    EXPECT_TRUE(dial(b));
    expectOk("one healthy again");

    // Whatever key (or none) and headers it comes with; GET only.
    for (const auto& headers : std::vector<std::vector<std::string>>{
             {}, {"X-Halden-Key: wrong"}, {"X-Halden-Key:", "Origin: https://pages.example"}}) {
        EXPECT_EQ(healthz(headers).body, "ok");
    }
    EXPECT_EQ(httpRequest("POST", engine.engine.apiUrl("/healthz"), "", kNoKey).status, 401);
    // Polled all the time: only an unhealthy answer gets a log line.
    std::istringstream log(engine.log());
    int logged = 0;
    for (std::string line; std::getline(log, line);) {
        if (line.find("GET ") == std::string::npos || line.find("\"/healthz\"") == std::string::npos) continue;
        ++logged;
        EXPECT_NE(line.find("| 503 |"), std::string::npos) << line;
    }
    EXPECT_EQ(logged, 1);
}

// The proxy front full (1,024 connections still sending their request, from
// 16 peers at most 64 each): "/healthz" says unhealthy, and the next
// connection, refused, counts in the metrics.
TEST_F(PortHealth, AFullFrontIsUnhealthyAndItsRefusalsCount) {
    const int port = engine.startPort();
    std::vector<int> held;
    for (int i = 0; i < 1024; ++i) {
        const int fd = connectFrom("127.0.0." + std::to_string(2 + i / 64), port);
        ASSERT_GE(fd, 0) << i;
        held.push_back(fd);
    }
    HttpReply r;
    for (int i = 0; i < 300 && r.status != 503; ++i) {
        r = healthz();
        if (r.status != 503) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.body, "unhealthy");
    const int refused = connectFrom("127.0.0.30", port);
    EXPECT_EQ(recvUntilClose(refused), "");
    ::close(refused);
    const std::string metrics = httpGet(engine.engine.apiUrl("/metrics")).body;
    EXPECT_NE(metrics.find("halden_front_refusals_total{reason=\"front_full\"} 1\n"), std::string::npos) << metrics;
    for (int fd : held) ::close(fd);
    r = HttpReply{};
    for (int i = 0; i < 300 && r.status != 200; ++i) {
        r = healthz();
        if (r.status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(r.body, "ok");
}

// The value of one series of a "/metrics" reply (nullopt when absent).
std::optional<std::string> series(const std::string& metrics, const std::string& name) {
    const std::string head = name + " ";
    std::size_t at = 0;
    while ((at = metrics.find(head, at)) != std::string::npos) {
        if (at == 0 || metrics[at - 1] == '\n') {
            const std::size_t end = metrics.find('\n', at);
            return metrics.substr(at + head.size(), end - at - head.size());
        }
        at += head.size();
    }
    return std::nullopt;
}

TEST_F(PortHealth, MetricsCarryEachPortsFiguresAndTheEngines) {
    const HttpReply refused = httpRequest("GET", engine.engine.apiUrl("/metrics"), "", kNoKey);
    EXPECT_EQ(refused.status, 401);

    const int good = bound(up.port());
    const int bad = bound(freePort());
    // An open relay with bytes each way, and one dial the target refused.
    const int fd = connectTo(good);
    socks5Connect(fd, "echo.test", 80);
    ASSERT_EQ(recvExactly(fd, 9), "upstream\n");
    ASSERT_TRUE(sendAll(fd, "hello"));
    ASSERT_EQ(recvExactly(fd, 5), "hello");
    up.refuse({"target.test:80"}, 4);
    EXPECT_FALSE(dial(good));
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(dial(bad));

    const HttpReply r = httpGet(engine.engine.apiUrl("/metrics"));
    ASSERT_EQ(r.status, 200) << r.error;
    EXPECT_EQ(r.contentType, "text/plain; version=0.0.4; charset=utf-8");
    const std::string m = r.body;
    const std::string g = "{port=\"" + std::to_string(good) + "\"";
    const std::string b = "{port=\"" + std::to_string(bad) + "\"";
    const std::string unknown = "{port=\"" + std::to_string(engine.startPort()) + "\"";
    struct Expected {
        std::string series;
        std::optional<std::string> value;
    };
    for (const Expected& e : std::vector<Expected>{
             {"halden_port_bytes_total" + g + ",direction=\"up\"}", "5"},
             {"halden_port_bytes_total" + g + ",direction=\"down\"}", "14"},
             {"halden_port_connections_open" + g + "}", "1"},
             {"halden_port_connections_total" + g + "}", "2"},
             {"halden_port_failed_dials_total" + g + ",cause=\"target\"}", "1"},
             {"halden_port_failed_dials_total" + g + ",cause=\"exit\"}", "0"},
             {"halden_port_failed_dials_total" + b + ",cause=\"exit\"}", "3"},
             {"halden_port_healthy" + g + "}", "1"},
             {"halden_port_healthy" + b + "}", "0"},
             {"halden_port_healthy" + unknown + "}", std::nullopt},
             {"halden_port_bound" + g + "}", "1"},
             {"halden_port_bound" + unknown + "}", "0"},
             {"halden_relays_open", "1"},
             {"halden_relay_pipes_in_use", "0"},
             {"halden_front_refusals_total{reason=\"peer_front_full\"}", "0"},
         }) {
        EXPECT_EQ(series(m, e.series), e.value) << e.series << "\n" << m;
    }
    const long open = std::stol(series(m, "halden_open_descriptors").value_or("-1"));
    const long limit = std::stol(series(m, "halden_descriptor_limit").value_or("-1"));
    EXPECT_GT(open, 5);
    EXPECT_LT(open, limit);

    ::close(fd);
    std::string after;
    for (int i = 0; i < 300 && series(after, "halden_relays_open") != "0"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        after = httpGet(engine.engine.apiUrl("/metrics")).body;
    }
    EXPECT_EQ(series(after, "halden_relays_open"), "0");
    EXPECT_EQ(series(after, "halden_port_connections_open" + g + "}"), "0");
}

}  // namespace
