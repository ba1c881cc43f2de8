// The runner's --heal against haldensim: ports bound by extraction whose
// exit haldensim makes drop or stall get another exit of the same place on
// the same local port; what must not be replaced is not; the limits hold.
// The replacement limits themselves are checked in process first.
#include "proxy_fixture.h"
#include "runner/replacement_budget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <thread>

using namespace halden::test;
using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// ------------------------------------------------------------ the limits

using halden::runner::HealLimits;
using halden::runner::ReplacementBudget;
using Wait = ReplacementBudget::Wait;

// The cases pin down how the three limits combine: with 60 s, 3600 s and 10, wait() names the
// limit in force at the asked moment, and nextTry() gives the moment it lifts.
TEST(ReplacementBudget, IntervalWindowAndBackOff) {
    const HealLimits limits{60s, 3600s, 10};
    // Histories reach back before t0 (down to t0 - 200s), so t0 lies a day after the clock's epoch
    // and those times stay positive.
    const auto t0 = ReplacementBudget::Clock::time_point{} + 24h;
    struct Case {
        const char* name;
        std::function<void(ReplacementBudget&)> before;  // history, relative to t0
        std::chrono::seconds at;                         // asked at t0 + at
        Wait expected;
        // When nothing stands in the way this is the asked time itself: nine replacements asked
        // about at 700 s give 700 s, not some earlier moment.
        std::chrono::seconds nextTry;                    // from t0
    };
    // Builds a history of n replacements at t0, t0 + step and so on. With ten at 61 s the last
    // falls at 549 s, so at 700 s the 60 s interval is over and the window alone can hold the next
    // one back, until the first leaves it at 3600 s.
    const auto every = [t0](int n, std::chrono::seconds step) {
        // Captured by value: the returned function is stored in the table and runs after this call
        // has ended.
        return [=](ReplacementBudget& b) {
            for (int i = 0; i < n; ++i) b.replaced(t0 + i * step);
        };
    };
    const Case cases[] = {
        {"nothing yet", [](ReplacementBudget&) {}, 0s, Wait::None, 0s},
        {"one a moment ago", every(1, 0s), 59s, Wait::Interval, 60s},
        {"one a minute ago", every(1, 0s), 60s, Wait::None, 60s},
        {"ten within the hour", every(10, 61s), 700s, Wait::Window, 3600s},
        {"the first of ten leaves the hour", every(10, 61s), 3600s, Wait::None, 3600s},
        {"nine within the hour", every(9, 61s), 700s, Wait::None, 700s},
        {"none given once", [t0](ReplacementBudget& b) { b.noneGiven(t0); }, 30s, Wait::BackOff, 60s},
        {"none given three times: doubled twice",
         [t0](ReplacementBudget& b) {
             // The wait starts at 60 s and doubles with each further miss: 60, 120, 240. It counts
             // from the latest miss, at t0, so 200 s is still too early and 240 s is the next try.
             b.noneGiven(t0 - 180s);
             b.noneGiven(t0 - 120s);
             b.noneGiven(t0);
         },
         200s, Wait::BackOff, 240s},
        {"back-off stops at a quarter of the window",
         [t0](ReplacementBudget& b) {
             // Doubling unchecked, twelve misses would mean 60 s times 2048. The cap is 3600 s / 4
             // = 900 s.
             for (int i = 0; i < 12; ++i) b.noneGiven(t0);
         },
         0s, Wait::BackOff, 900s},
        {"a replacement ends the back-off",
         [t0](ReplacementBudget& b) {
             // Two misses alone would hold until t0 + 20s (120 s after the second). The
             // replacement at t0 - 61s clears that, and its own 60 s interval ended a second
             // before t0, so nothing is left to wait for.
             b.noneGiven(t0 - 200s);
             b.noneGiven(t0 - 100s);
             b.replaced(t0 - 61s);
         },
         0s, Wait::None, 0s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new budget for each case, since history would otherwise carry over from one to the
        // next.
        ReplacementBudget b(limits);
        c.before(b);
        EXPECT_EQ(b.wait(t0 + c.at), c.expected);
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(b.nextTry(t0 + c.at) - t0), c.nextTry);
    }
}

// ------------------------------------------------------------ haldensim and the runner

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    // The condition is tested before the clock, so it is asked at least once, and once more after
    // the last sleep. A slow condition can overrun the limit, because the deadline is looked at
    // between calls and does not interrupt one.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// Picks the value of " name=value" out of the ready line. The leading space keeps a name from
// matching the tail of a longer one; the value runs to the next space or line end, or to the end
// of the text when neither follows. A missing field gives an empty string.
std::string readyField(const std::string& line, const std::string& name) {
    const auto at = line.find(" " + name + "=");
    if (at == std::string::npos) return {};
    // Skips the space, the name and the equals sign, hence the name's length plus 2.
    const auto from = at + name.size() + 2;
    return line.substr(from, line.find_first_of(" \n", from) - from);
}

// haldensim with one signed-in account; exits looked up and faulted
// through its admin interface.
struct Sim {
    static constexpr const char* kUser = "healer";
    static constexpr const char* kPassword = "heal-pw-1";
    std::unique_ptr<ChildProcess> child;
    std::string account, resource, admin, session;

    // Starts haldensim, reads its addresses from the ready line, then signs in over the account
    // address for the session the runner is given later. Failures throw, because gtest's ASSERT
    // macros cannot be used in a constructor; the exception then fails the test.
    Sim() {
        child = std::make_unique<ChildProcess>(
            binDir() + "/haldensim", std::vector<std::string>{"--demo-user", kUser},
            std::map<std::string, std::string>{{"HALDENSIM_DEMO_PASSWORD", kPassword}, {"HALDEN_CODEC_KEY", kTestKey}});
        if (!child->waitForOutput("haldensim ready", 20s)) throw std::runtime_error("haldensim did not start");
        const std::string out = child->output();
        const std::string line = out.substr(out.find("haldensim ready"));
        account = readyField(line, "account");
        resource = readyField(line, "resource");
        admin = readyField(line, "admin");
        const HttpReply login = httpPost(account + "/v2/user/login", {{"email", kUser}, {"password", kPassword}});
        const auto at = login.body.find("\"session_id\":\"");
        if (at == std::string::npos) throw std::runtime_error("signing in failed: " + login.body);
        // 14 is the length of the searched text "session_id":" with its quotes and colon, so this
        // is the first character of the session itself.
        const auto from = at + 14;
        session = login.body.substr(from, login.body.find('"', from) - from);
    }

    Json get(const std::string& path) const { return Json::parse(httpGet(admin + path).body); }
    Json post(const std::string& path, const Json& body) const {
        return Json::parse(httpPostRaw(admin + path, body.dump(), "application/json").body);
    }
    void fault(const std::string& ip, const std::string& mode) const {
        post("/admin/exits/fault", {{"ips", {ip}}, {"mode", mode}});
    }
    // A null Json when haldensim lists no exit at this address.
    Json exitAt(const std::string& ip) const {
        const Json list = get("/admin/exits?ip=" + ip + "&num=1");
        return list.empty() ? Json() : list[0];
    }
    // Exits of the country (rotating, or static), up to num.
    Json exits(const std::string& country, bool statics = false, int num = 6000) const {
        return get("/admin/exits?country=" + country + "&num=" + std::to_string(num) + (statics ? "&static=1" : ""));
    }
    // A city of the country with at least `least` rotating exits.
    std::string cityWith(const std::string& country, std::size_t least) const {
        // The map is sorted by name, so the same set of exits yields the same city on each run.
        // With no city large enough the result is empty, which the callers assert against.
        std::map<std::string, std::size_t> count;
        for (const auto& e : exits(country)) ++count[e["city"].get<std::string>()];
        for (const auto& [city, n] : count) {
            if (n >= least) return city;
        }
        return {};
    }
};

// Percent-encodes a value for a query string, byte by byte: "New York" becomes "New%20York". The
// bytes are taken as unsigned char because isalnum is undefined for negative values, and because
// %02X must give two digits, which is all the four-byte buffer has room for.
std::string pct(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c)) out.push_back(static_cast<char>(c));
        else {
            char b[4];
            std::snprintf(b, sizeof b, "%%%02X", c);
            out += b;
        }
    }
    return out;
}

// gtest builds this fixture anew for each test, so faults, offline exits and logs do not leak
// between tests. Members are destroyed in reverse order: the runner goes first, while haldensim
// and the target still exist.
class Heal : public ::testing::Test {
protected:
    Sim sim;
    std::unique_ptr<TcpServer> target = httpTarget();
    std::unique_ptr<EngineProcess> engine;

    // Called by each test rather than by the constructor, so that a test can pass its own timings.
    // Entries in env win over the defaults set here.
    void start(std::map<std::string, std::string> env = {}) {
        EngineOptions o;
        o.username = Sim::kUser;
        o.password = Sim::kPassword;
        o.session = sim.session;
        o.portNum = 3;
        o.resourceBaseUrl = sim.resource;
        o.accountBaseUrl = sim.account;
        o.extraArgs = {"--heal"};
        // Checks every 200 ms and 500 ms between replacements keep the tests short. The fixed 2 s
        // sleeps further down are sized to these values and must grow if these do.
        o.env = {{"HALDEN_PORTS_CHECK_MS", "200"}, {"HALDEN_HEAL_INTERVAL_MS", "500"}};
        for (const auto& [k, v] : env) o.env[k] = v;
        engine = std::make_unique<EngineProcess>(o);
        // Healing has to be on before a test starts to make exits fail.
        ASSERT_TRUE(engine->process().waitForOutput("heal: on", 10s));
    }
    void TearDown() override {
        // The engine is null when a test failed before start() created it.
        if (engine && HasFailure()) std::fprintf(stderr, "runner output:\n%s\n", engine->process().output().c_str());
    }
    int port(int i = 0) const { return engine->startPort() + i; }
    std::string log() const { return engine->process().output(); }

    // Binds port(i) by extraction with these filters ("country=US&city=..");
    // the exit's address.
    std::string extract(int i, const std::string& filters) {
        // Takes a port's index, not its number: callers that hold a port number pass p - port().
        const HttpReply r =
            httpGet(engine->apiUrl("/v1/ips?t=json&num=1&port=" + std::to_string(port(i)) + "&" + filters));
        // Parsing without exceptions gives a discarded value on malformed text, which is not an
        // object and so ends up in the failure branch with the raw body shown.
        const Json j = Json::parse(r.body, nullptr, false);
        if (!j.is_object() || j.value("code", 0) != 1 || j["data"].empty()) {
            // ASSERT macros return nothing and so cannot be used in a function that returns a
            // string. The failure is recorded, and the empty result lets the caller stop.
            ADD_FAILURE() << "extraction failed: " << r.body;
            return {};
        }
        return j["data"][0]["out_ip"].get<std::string>();
    }
    // A null Json when the runner does not list the port.
    Json stats(int p) const {
        const Json j = Json::parse(httpGet(engine->apiUrl("/api/port_stats")).body);
        for (const auto& s : j["data"]["ports"]) {
            if (s["port"] == p) return s;
        }
        return Json();
    }
    // Empty while the port is unbound. Waiting for "not the old exit" is therefore met by an
    // unbound port too; tests that need a new exit also ask for a non-empty one.
    std::string exitOf(int p) const {
        const Json s = stats(p);
        return s.is_object() && s.value("bound", false) ? s.value("exit", std::string()) : std::string();
    }
    // A relay through the port to our target; true when it came through.
    bool relay(int p) const {
        // A status of 200 is not enough by itself: the body must carry the target's "seen:" as
        // well.
        const HttpReply r = httpGetVia("http://127.0.0.1:" + std::to_string(target->port()) + "/heal",
                                       "socks5h://127.0.0.1:" + std::to_string(p));
        return r.status == 200 && r.body.find("seen:") != std::string::npos;
    }
    // Three relays at once (a stalled exit holds each for the dial's 15 s).
    void failThrice(int p) const {
        // launch::async forces real threads. A deferred task would run inside get(), and three
        // stalled dials would then take 45 s instead of 15 s.
        std::vector<std::future<bool>> tries;
        for (int i = 0; i < 3; ++i) tries.push_back(std::async(std::launch::async, [this, p] { return relay(p); }));
        for (auto& t : tries) EXPECT_FALSE(t.get());
    }
    bool unhealthy(int p) const { return stats(p).value("health", std::string()) == "unhealthy"; }
    int replacements() const {
        int n = 0;
        const std::string out = log();
        // Counts over all ports, by the wording of the runner's log; a change to that message has
        // to be made here as well.
        for (auto at = out.find("; replaced by "); at != std::string::npos; at = out.find("; replaced by ", at + 1)) ++n;
        return n;
    }
};

// A dead exit (dropped or stalled by haldensim) is replaced, within a bound
// time, by another of the same city (or country, when the city has no other
// one left), of the request's ISP where it named one; the local port stays
// and relays come through again.
TEST_F(Heal, DeadExitIsReplacedFromTheSamePlace) {
    start();
    // The first two cases leave two exits of this city dead and two more held by ports 0 and 1, so
    // the city needs several to spare for the last one.
    const std::string city = sim.cityWith("US", 8);
    ASSERT_FALSE(city.empty());
    const std::string someIsp = sim.exits("US")[0]["isp"].get<std::string>();
    struct Case {
        const char* name;
        std::string filters;
        const char* mode;
        bool cityEmptied;  // the city's other exits go offline first
    };
    const Case cases[] = {
        {"dropped, city asked for", "country=US&city=" + pct(city), "drop", false},
        {"stalled, city asked for", "country=US&city=" + pct(city), "stall", false},
        {"dropped, ISP asked for", "country=US&isp=" + pct(someIsp), "drop", false},
        {"dropped, no other exit in the city", "country=US&city=" + pct(city), "drop", true},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Four cases on three ports: the last one extracts anew on port 0.
        const int p = port(i++ % 3);
        const std::string old = extract(p - port(), c.filters);
        ASSERT_FALSE(old.empty());
        ASSERT_TRUE(relay(p));
        const Json was = sim.exitAt(old);
        std::vector<std::string> offline;
        if (c.cityEmptied) {
            // With the city's other exits offline, a search there finds nothing and the
            // replacement has to come from elsewhere in the country.
            for (const auto& e : sim.exits("US")) {
                if (e["city"] == was["city"] && e["ip"] != old) offline.push_back(e["ip"]);
            }
            sim.post("/admin/exits", {{"ips", offline}, {"online", false}});
        }
        sim.fault(old, c.mode);
        failThrice(p);
        // The runner may replace the exit between two polls, so "unhealthy" can go unseen; an exit
        // that has already changed counts as well.
        ASSERT_TRUE(waitUntil([&] { return unhealthy(p) || exitOf(p) != old; }, 5s));
        const auto dead = std::chrono::steady_clock::now();
        // Waits for up to 10 s although 5 s is the bound, so that a late replacement is reported
        // as late and the checks after it still run.
        ASSERT_TRUE(waitUntil([&] { return !exitOf(p).empty() && exitOf(p) != old; }, 10s));
        EXPECT_LT(std::chrono::steady_clock::now() - dead, 5s);
        const Json now = sim.exitAt(exitOf(p));
        EXPECT_EQ(now["code"], was["code"]);
        if (c.cityEmptied) EXPECT_NE(now["city"], was["city"]);
        else if (c.filters.find("city=") != std::string::npos) EXPECT_EQ(now["city"], was["city"]);
        if (c.filters.find("isp=") != std::string::npos) EXPECT_EQ(now["isp"], someIsp);
        EXPECT_TRUE(relay(p)) << "the same local port relays through the new exit";
        EXPECT_NE(log().find("heal: port " + std::to_string(p) + ": exit " + old), std::string::npos);
        EXPECT_NE(log().find("replaced by " + now["ip"].get<std::string>()), std::string::npos);
        if (!offline.empty()) sim.post("/admin/exits", {{"ips", offline}, {"online", true}});
    }
}

// Extraction's "replace" binds only over the exit the port holds by
// extraction now: a port freed or bound anew meanwhile keeps what it has.
TEST_F(Heal, ReplaceBindsOnlyOverTheExitThePortHolds) {
    start();
    const std::string held = extract(0, "country=US");
    ASSERT_FALSE(held.empty());
    const Json fixed = sim.exits("US", true, 1)[0];
    // Binds port 1 to a static exit by hand. This interface answers 0 for success, while
    // extraction answers 1, and -1 for a refusal.
    const Json bound = engine->postScrambled(
        "/api/set_static_port", {{"port", std::to_string(port(1))}, {"user_session", scramble(Sim::kUser)},
                                 {"session_id", sim.session}, {"area", "US"}, {"sync", "0"},
                                 {"forward", scramble(fixed["forward"].get<std::string>())},
                                 {"ip", fixed["ip"].get<std::string>()}});
    ASSERT_EQ(bound.value("code", -1), 0) << bound.dump();
    std::string many;
    for (int i = 0; i < 101; ++i) many += (many.empty() ? "" : ",") + ("192.0.2." + std::to_string(i));
    const std::string notThat = "The port is not bound to that exit by extraction";
    struct Case {
        const char* name;
        std::string query;
        std::string msg;
    };
    const Case cases[] = {
        {"a port bound to no exit", "port=" + std::to_string(port(2)) + "&replace=" + held, notThat},
        {"another exit than the port's", "port=" + std::to_string(port()) + "&replace=192.0.2.1", notThat},
        {"a static exit", "port=" + std::to_string(port(1)) + "&replace=" + fixed["ip"].get<std::string>(), notThat},
        {"two ports at once", "port=" + std::to_string(port()) + "&num=2&replace=" + held, "Please change the parameters"},
        {"over 100 exits to avoid", "port=" + std::to_string(port()) + "&replace=" + held + "&avoid=" + many,
         "Please change the parameters"},
    };
    // The first extraction's report may arrive before or after this count, which is why one more
    // is accepted below.
    const std::size_t reports = sim.get("/admin/reports").size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json reply = Json::parse(httpGet(engine->apiUrl("/v1/ips?t=json&country=US&" + c.query)).body);
        EXPECT_EQ(reply.value("code", 0), -1);
        EXPECT_EQ(reply.value("msg", std::string()), c.msg);
    }
    // After all the refusals the three ports are as they were: extracted, static and unbound.
    EXPECT_EQ(exitOf(port()), held);
    EXPECT_EQ(exitOf(port(1)), fixed["ip"]);
    EXPECT_EQ(exitOf(port(2)), "");
    EXPECT_LE(sim.get("/admin/reports").size(), reports + 1) << "nothing but the first extraction's report";
    // Over the exit it holds: another one, kept with the first request's
    // filters.
    const Json reply = Json::parse(
        httpGet(engine->apiUrl("/v1/ips?t=json&country=US&city=all&port=" + std::to_string(port()) + "&replace=" + held))
            .body);
    // The same request with the right exit succeeds, which shows that the refusals above came from
    // their conditions and not from "replace" as such.
    ASSERT_EQ(reply.value("code", 0), 1) << reply.dump();
    EXPECT_NE(exitOf(port()), held);
    EXPECT_EQ(stats(port())["extraction"]["country"], "US");
}

// The city's only other exit is held by another port: the dead one is
// replaced from elsewhere in the country, and the other port keeps its own.
TEST_F(Heal, NeverAnExitAnotherPortHolds) {
    start();
    const std::string city = sim.cityWith("US", 3);
    ASSERT_FALSE(city.empty());
    const std::string a = extract(0, "country=US&city=" + pct(city));
    const std::string b = extract(1, "country=US&city=" + pct(city));
    ASSERT_NE(a, b);
    std::vector<std::string> others;
    // Leaves b as the city's one live exit, so a replacement that ignored what other ports hold
    // would land on it.
    for (const auto& e : sim.exits("US")) {
        if (e["city"] == city && e["ip"] != a && e["ip"] != b) others.push_back(e["ip"]);
    }
    sim.post("/admin/exits", {{"ips", others}, {"online", false}});
    sim.fault(a, "drop");
    failThrice(port(0));
    ASSERT_TRUE(waitUntil([&] { return !exitOf(port(0)).empty() && exitOf(port(0)) != a; }, 10s));
    const std::string now = exitOf(port(0));
    EXPECT_NE(now, b);
    EXPECT_NE(sim.exitAt(now)["city"], city);
    EXPECT_EQ(sim.exitAt(now)["code"], "US");
    EXPECT_EQ(exitOf(port(1)), b);
}

// What is the target's fault, and exits the runner must not replace.
TEST_F(Heal, NotReplaced) {
    start();
    const Json rotating = sim.exits("US", false, 1)[0];
    const Json fixed = sim.exits("US", true, 1)[0];
    // Nothing listens here, so a connection through a working exit is refused by the target's
    // side.
    const int closed = freePort();
    struct Case {
        const char* name;
        std::function<std::string(int)> bind;  // binds the port, returns its exit
        bool exitDies;                         // else: relays to a target that refuses
        const char* told;                      // what the log says, if anything
    };
    // Returns a binder that keeps its own copy of the exit and calls the hand-binding interface
    // when the case runs. A static exit is named by country alone; a rotating one needs country
    // and city joined by a dash, plus its sn and server.
    const auto byHand = [this](const Json& e, bool statics) {
        return [this, e, statics](int p) {
            std::map<std::string, std::string> form = {
                {"port", std::to_string(p)},  {"user_session", scramble(Sim::kUser)},
                {"session_id", sim.session},  {"forward", scramble(e["forward"].get<std::string>())},
                {"ip", e["ip"].get<std::string>()}, {"sync", "0"}};
            if (statics) {
                form["area"] = e["code"].get<std::string>();
            } else {
                form["area"] = e["code"].get<std::string>() + "-" + e["city"].get<std::string>();
                form["sn"] = scramble(e["sn"].get<std::string>());
                form["server"] = scramble(e["server"].get<std::string>());
            }
            const Json reply =
                Json::parse(unscramble(engine->post(statics ? "/api/set_static_port" : "/api/set_port_session", form).body));
            EXPECT_EQ(reply.value("code", -1), 0) << reply.dump();
            return e["ip"].get<std::string>();
        };
    };
    const Case cases[] = {
        {"the target refuses", [this](int p) { return extract(p - port(), "country=US"); }, false, nullptr},
        {"a static exit", byHand(fixed, true), true, "static exits are not replaced automatically"},
        {"an exit bound by hand", byHand(rotating, false), true, "it was not bound by extraction"},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A port of its own for each case, so the refusal count checked below starts from zero.
        const int p = port(i++);
        const std::string exit = c.bind(p);
        ASSERT_FALSE(exit.empty());
        if (c.exitDies) {
            sim.fault(exit, "drop");
            failThrice(p);
            // The runner must have seen the exit die; otherwise an unchanged exit would prove
            // nothing.
            ASSERT_TRUE(waitUntil([&] { return unhealthy(p); }, 5s));
        } else {
            // Five refusals are more than the three failed relays that mark a dead exit unhealthy,
            // yet they must be counted against the target alone.
            for (int k = 0; k < 5; ++k) {
                const HttpReply r = httpGetVia("http://127.0.0.1:" + std::to_string(closed) + "/",
                                               "socks5h://127.0.0.1:" + std::to_string(p));
                EXPECT_NE(r.status, 200);
            }
            EXPECT_EQ(stats(p)["target_refusals"], 5);
            EXPECT_NE(stats(p)["health"], "unhealthy");
        }
        // Ten checks of the runner.
        std::this_thread::sleep_for(2s);
        EXPECT_EQ(exitOf(p), exit);
        if (c.told != nullptr) EXPECT_NE(log().find(c.told), std::string::npos);
        sim.fault(exit, "none");
    }
    EXPECT_EQ(replacements(), 0);
}

// An exit that keeps dying (each new one dropped as soon as it is bound):
// ten replacements within the window, never back to an exit that died, and
// then none until the window has passed.
TEST_F(Heal, TenReplacementsAWindowUnderAFlappingExit) {
    start({{"HALDEN_HEAL_INTERVAL_MS", "100"}, {"HALDEN_HEAL_WINDOW_MS", "40000"}});
    // Taken before the first replacement, so 40 s from here ends no later than the window that
    // replacement opens.
    const auto begin = std::chrono::steady_clock::now();
    const int p = port();
    std::string exit = extract(0, "country=US");
    ASSERT_FALSE(exit.empty());
    // The relays' results are ignored: the runner may replace the exit between two of them, and a
    // later one then comes through.
    const auto kill = [&] {
        sim.fault(exit, "drop");
        for (int k = 0; k < 3; ++k) relay(p);
    };
    std::vector<std::string> seen{exit};
    // Gives up at 35 s, short of the 40 s window, so that the ten counted here all belong to one
    // window.
    while (replacements() < 10 && std::chrono::steady_clock::now() - begin < 35s) {
        kill();
        waitUntil([&] { return exitOf(p) != exit; }, 3s);
        const std::string now = exitOf(p);
        // A port caught between two exits reads as empty; the loop then goes round again with the
        // same exit.
        if (now != exit && !now.empty()) {
            EXPECT_EQ(std::count(seen.begin(), seen.end(), now), 0) << now << " died before";
            seen.push_back(now);
            exit = now;
        }
    }
    ASSERT_EQ(replacements(), 10);
    kill();  // the tenth one dies too
    ASSERT_TRUE(waitUntil([&] { return log().find("10 replacements within 40 s already") != std::string::npos; }, 5s));
    EXPECT_EQ(exitOf(p), exit);
    EXPECT_EQ(replacements(), 10);
    // Past the window an eleventh replacement would be legitimate, and the count of ten above
    // would say nothing about the limit.
    ASSERT_LT(std::chrono::steady_clock::now() - begin, 40s) << "the test ran past the window";
    // The window passes: replacements start again.
    ASSERT_TRUE(waitUntil([&] { return replacements() == 11; }, 45s));
}

// Once the ports are freed (every port at sign-out, or one by extraction's
// "free"), nothing binds them again, however their old exit fares.
TEST_F(Heal, NothingAfterTheirPortsAreFreed) {
    start();
    struct Case {
        const char* name;
        std::function<void(int)> free;
    };
    const Case cases[] = {
        {"sign-out frees every port", [this](int) { engine->post("/api/freed_proxy_port"); }},
        {"extraction frees the port",
         [this](int p) { httpGet(engine->apiUrl("/v1/ips?t=free&num=1&port=" + std::to_string(p))); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases use port 0, which the first one leaves free for the second.
        const int p = port();
        const std::string exit = extract(0, "country=US");
        ASSERT_FALSE(exit.empty());
        // The extraction's own report first (sent on its own time).
        ASSERT_TRUE(waitUntil(
            [&] {
                for (const auto& r : sim.get("/admin/reports")) {
                    if (r.value("ip", std::string()) == exit) return true;
                }
                return false;
            },
            5s));
        // Counted once the extraction's own report is in, so that any increase means a further
        // extraction.
        const std::size_t reports = sim.get("/admin/reports").size();
        // The exit fails before the port is freed, so the runner has a dead exit and a freed port
        // to deal with at the same time.
        sim.fault(exit, "drop");
        c.free(p);
        for (int k = 0; k < 3; ++k) EXPECT_FALSE(relay(p));
        // Ten checks and four replacement intervals, time enough for an unwanted binding to show.
        std::this_thread::sleep_for(2s);
        EXPECT_EQ(exitOf(p), "");
        EXPECT_EQ(sim.get("/admin/reports").size(), reports) << "no exit was extracted";
        sim.fault(exit, "none");
    }
    EXPECT_EQ(replacements(), 0);
}

}  // namespace
