// Declared ports: the runner as a child process with --ports-file, binding
// through its own control API's extraction against fake services, keeping
// the ports bound, and applying a changed file on SIGHUP.
#include "proxy_fixture.h"
#include "support/fake_service.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

using namespace halden::test;
using Json = nlohmann::ordered_json;

namespace {

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class DeclaredPorts : public ::testing::Test {
protected:
    void SetUp() override {
        resource.answer("/api/check_ip", scramble("US"));
        resource.answer("/api/socks_ip", R"({"code":0,"msg":"ok","data":{"ip_num":1000}})");
        resource.answer("/api/put_tl", R"({"code":0})");
        account.answer("/v2/log/tiqu", R"({"code":0})");
        // As many exits as asked for, each a new one, all relayed by `up`.
        resource.on("/api/get_line_list", [this](const Recorded& r) {
            Json list = Json::array();
            const int n = noExits ? 0 : std::atoi(r.form.at("num").c_str());
            for (int i = 0; i < n; ++i) {
                const int id = ++exits;
                list.push_back({{"ip", "203.0.113." + std::to_string(id)},
                                {"country", r.form.at("country")},
                                {"city", r.form.at("city")},
                                {"isp", r.form.at("isp")},
                                {"sn", scramble("sn" + std::to_string(id))},
                                {"server", scramble("srv")},
                                {"postal", ""},
                                {"state", r.form.at("state")},
                                {"forward", scramble("127.0.0.1:" + std::to_string(up.port()))}});
            }
            FakeService::Answer a;
            a.body = Json({{"code", 0}, {"data", list}}).dump();
            return a;
        });
        char dir[] = "/tmp/declared-ports-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        folder = dir;
        path = folder + "/ports.conf";
        first = freePortRange(6);
    }
    void TearDown() override {
        if (engine && HasFailure()) std::fprintf(stderr, "runner output:\n%s\n", engine->process().output().c_str());
        std::remove(path.c_str());
        ::rmdir(folder.c_str());
    }

    void write(const std::string& text) { std::ofstream(path) << text; }
    std::string p(int i) const { return std::to_string(first + i); }

    void start() {
        EngineOptions o;
        o.portNum = 1;
        o.resourceBaseUrl = resource.baseUrl();
        o.accountBaseUrl = account.baseUrl();
        o.extraArgs = {"--ports-file", path};
        o.env = {{"HALDEN_PORTS_CHECK_MS", "100"}, {"HALDEN_PORTS_REBIND_MS", "500"},
                 {"HALDEN_ALLOWED_PEERS", "127.0.0.0/8,::1/128"}};
        engine = std::make_unique<EngineProcess>(o);
    }
    std::string log() { return engine->process().output(); }
    bool logged(const std::string& text) {
        return waitUntil([&] { return log().find(text) != std::string::npos; });
    }
    // The port's figures (null when not listed).
    Json figures(int i) {
        const Json reply = Json::parse(httpGet(engine->apiUrl("/api/port_stats")).body);
        for (const auto& f : reply["data"]["ports"]) {
            if (f["port"] == first + i) return f;
        }
        return nullptr;
    }
    bool bound(int i) {
        const Json f = figures(i);
        return !f.is_null() && f["bound"] == true;
    }
    // One client through the port; true when the exit's tunnel answered.
    bool relays(int i) {
        const int fd = connectTo(first + i);
        if (fd < 0) return false;
        socks5Connect(fd, "target.test", 80);
        const bool ok = recvExactly(fd, 9) == "upstream\n";
        ::close(fd);
        return ok;
    }
    // The filters of each line-list request, as "country/city/num".
    std::vector<std::string> lineRequests() {
        std::vector<std::string> out;
        for (auto& r : resource.requests("/api/get_line_list")) {
            out.push_back(r.form["country"] + "/" + r.form["city"] + "/" + r.form["num"]);
        }
        return out;
    }

    FakeService resource, account;
    RecordingUpstream up;
    std::atomic<int> exits{0};
    std::atomic<bool> noExits{false};
    std::string folder, path;
    int first = 0;
    std::unique_ptr<EngineProcess> engine;
};

// Bound at start; a reload with one line changed, one removed and one bad:
// the unchanged ports keep their binding (their figures go on), the changed
// one is bound anew, the removed one freed, the bad line named in the log.
TEST_F(DeclaredPorts, BoundAtStartAndAReloadAppliesOnlyTheChanges) {
    write("# kept bound by the runner\n" +
          p(0) + "-" + p(1) + " country=us city=\"Las Vegas\"\n" +
          p(2) + " country=DE\n" +
          p(3) + " country=FR hours=3\n" +
          p(4) + " mode=static\n");
    start();
    ASSERT_TRUE(waitUntil([&] { return bound(0) && bound(1) && bound(2) && bound(3); }));
    EXPECT_TRUE(logged("ports file line 5: mode=static: static exits are bound from the app's long-term list"));
    EXPECT_FALSE(bound(4));
    auto requests = lineRequests();
    std::sort(requests.begin(), requests.end());
    EXPECT_EQ(requests, (std::vector<std::string>{"DE//1", "FR//1", "US/Las Vegas/2"}));
    const auto extractions = resource.requests("/api/socks_ip").size();
    for (int i : {0, 2}) EXPECT_TRUE(relays(i)) << i;
    ASSERT_EQ(figures(0)["connections"], 1);

    write(p(0) + "-" + p(1) + " country=US city=\"Las Vegas\" hours=2\n" +  // the hours alone: kept
          p(2) + " country=GB\n" +
          p(5) + " hours=9\n");
    ASSERT_EQ(::kill(engine->process().pid(), SIGHUP), 0);
    ASSERT_TRUE(logged("ports file line 2: port " + p(2) + ": bound")) << log();
    EXPECT_TRUE(logged("ports file reloaded: 3 ports on 2 lines (1 refused); 2 unchanged, 1 to bind, 1 to free"));
    EXPECT_TRUE(logged("ports file line 3: hours=9: an extracted exit is held at most 6 hours"));
    EXPECT_TRUE(logged("ports file line 4: port " + p(3) + ": no longer declared (the line of the earlier file), freed"));
    EXPECT_TRUE(waitUntil([&] { return !bound(3); }));
    EXPECT_TRUE(figures(3).is_null()) << "a freed port outside the started range is forgotten";
    // The unchanged ports were not touched: no extraction for them, and
    // their figures since binding go on.
    EXPECT_EQ(figures(0)["connections"], 1);
    EXPECT_TRUE(bound(0) && bound(1));
    EXPECT_EQ(lineRequests().back(), "GB//1");
    EXPECT_EQ(resource.requests("/api/socks_ip").size(), extractions + 1);
    // The changed port carries its new exit, with figures afresh.
    EXPECT_TRUE(bound(2));
    EXPECT_EQ(figures(2)["connections"], 0);
    EXPECT_TRUE(relays(2));

    // A file that cannot be read changes nothing.
    std::remove(path.c_str());
    ASSERT_EQ(::kill(engine->process().pid(), SIGHUP), 0);
    EXPECT_TRUE(logged("No such file or directory; the ports declared stay as they are"));
    EXPECT_TRUE(bound(0) && bound(2));
    EXPECT_EQ(engine->process().wait(std::chrono::milliseconds(0)), -1) << "the runner ended";
}

// A declared port that loses its binding, that never got one (the service
// had no exit) or whose exit turns unhealthy is extracted anew.
TEST_F(DeclaredPorts, DeclaredPortsAreKeptBound) {
    noExits = true;
    write(p(0) + " country=US\n");
    start();
    ASSERT_TRUE(logged("ports file line 1: port " + p(0) + ": 0 of 1 bound (Please change the parameters)"));
    noExits = false;
    ASSERT_TRUE(waitUntil([&] { return bound(0); })) << "never bound";
    EXPECT_TRUE(logged("ports file line 1: port " + p(0) + ": not bound yet; extracting anew"));

    // Freed by someone else.
    const auto before = resource.count("/api/get_line_list");
    ASSERT_EQ(httpGet(engine->apiUrl("/v1/ips?t=free&num=1&port=" + p(0))).body, "success");
    ASSERT_TRUE(logged("ports file line 1: port " + p(0) + ": no longer bound; extracting anew"));
    ASSERT_TRUE(waitUntil([&] { return bound(0); }));
    EXPECT_EQ(resource.count("/api/get_line_list"), before + 1);

    // Its exit fails three dials in a row.
    up.requirePassword("another");
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(relays(0));
    ASSERT_TRUE(logged("ports file line 1: port " + p(0) + ": unhealthy; extracting anew"));
    up.requirePassword("");
    ASSERT_TRUE(waitUntil([&] { return bound(0) && figures(0)["health"] == "unknown"; }));
    EXPECT_EQ(resource.count("/api/get_line_list"), before + 2);
    EXPECT_TRUE(relays(0));
}

// Without a ports file a SIGHUP (a reload of a unit) says so and ends
// nothing.
TEST_F(DeclaredPorts, WithoutAPortsFileSighupIsHarmless) {
    EngineOptions o;
    o.portNum = 1;
    engine = std::make_unique<EngineProcess>(o);
    ASSERT_EQ(::kill(engine->process().pid(), SIGHUP), 0);
    EXPECT_TRUE(logged("SIGHUP: no ports file (--ports-file) to apply"));
    EXPECT_EQ(engine->process().wait(std::chrono::milliseconds(200)), -1) << "the runner ended";
}

}  // namespace
