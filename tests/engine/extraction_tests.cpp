// GET /v1/ips against fake account and resource services.
#include "support/engine_process.h"
#include "support/fake_service.h"

#include "util/util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace halden::test;
using Json = nlohmann::ordered_json;

namespace {

Json exitRecord(int i) {
    return {{"ip", "203.0.113." + std::to_string(i)},
            {"country", "United States"},
            {"city", "Las Vegas"},
            {"isp", "Comcast"},
            {"sn", scramble("sn" + std::to_string(i))},
            {"server", scramble("srv" + std::to_string(i))},
            {"postal", "8910" + std::to_string(i)},
            {"state", "NV"},
            {"forward", scramble("127.0.0.1:1")}};
}

// The ip_num here is the balance that caps an extraction: with 2 here and num=5 in the query, the
// engine asks the line service for 2 exits.
std::string balanceBody(int n) { return Json({{"code", 0}, {"msg", "ok"}, {"data", {{"ip_num", n}}}}).dump(); }

// The list holds n exits whatever num the engine sends, so a test can make the service list more
// exits than were asked for.
std::string linesBody(int n) {
    Json list = Json::array();
    for (int i = 1; i <= n; ++i) list.push_back(exitRecord(i));
    return Json({{"code", 0}, {"data", list}}).dump();
}

// Runs a real engine process between two fake services whose default answers let an extraction
// succeed. A test replaces single answers, before or after start(), to provoke the case it is
// about; start() has to come before ips(), which needs the engine's URL.
class Extraction : public ::testing::Test {
protected:
    void SetUp() override {
        resource.answer("/api/check_ip", scramble("US"));
        resource.answer("/api/socks_ip", balanceBody(5));
        resource.answer("/api/get_line_list", linesBody(2));
        resource.answer("/api/put_tl", R"({"code":0})");
        account.answer("/v2/log/tiqu", R"({"code":0})");
    }
    // Both service addresses in `o` are overwritten, so callers set just the other options. Called
    // again, it launches the new engine before the assignment destroys the old one, so the two
    // processes overlap briefly.
    void start(EngineOptions o = {}) {
        o.resourceBaseUrl = resource.baseUrl();
        o.accountBaseUrl = account.baseUrl();
        engine = std::make_unique<EngineProcess>(o);
        // Three ports in a row: tests bind at most the first two, and the third lets them check
        // that nothing was opened beyond the balance.
        port = freePortRange(3);
    }
    // The engine sends its refusals with status 200 as well, so any other status means that the
    // call itself went wrong. The failure is recorded with the engine's output, but the reply is
    // still returned and the caller's own checks run on.
    HttpReply ips(const std::string& query) {
        HttpReply r = httpGet(engine->apiUrl("/v1/ips?" + query));
        if (r.status != 200) ADD_FAILURE() << "no reply (" << r.error << "); engine output:\n" << engine->process().output();
        return r;
    }
    // Address written before each port: the engine's server setting, or,
    // when that is empty, the address the request arrived on (the same here).
    std::string host() const { return "127.0.0.1"; }

    // Declared before the engine on purpose: members are destroyed in reverse order, so the engine
    // goes first and its services are still there while it ends.
    FakeService resource, account;
    std::unique_ptr<EngineProcess> engine;
    int port = 0;
};

}  // namespace

// With num=2 the exits go to `port` and `port + 1` in the order the service listed them. The body
// is compared as text, so the order of the keys counts too.
TEST_F(Extraction, JsonListBindsConsecutivePortsAndReportsEach) {
    start();
    HttpReply r = ips("port=" + std::to_string(port) + "&num=2&t=json&country=us");
    EXPECT_EQ(r.contentType, "text/html; charset=utf-8");
    // In each item "ip" is the gateway a client connects to, while the exit's own address is in
    // "out_ip"; "zip" is the service's "postal".
    const std::string item1 = R"({"ip":")" + host() + R"(","port":)" + std::to_string(port) +
                              R"(,"country":"United States","state":"NV","city":"Las Vegas","zip":"89101","out_ip":"203.0.113.1"})";
    const std::string item2 = R"({"ip":")" + host() + R"(","port":)" + std::to_string(port + 1) +
                              R"(,"country":"United States","state":"NV","city":"Las Vegas","zip":"89102","out_ip":"203.0.113.2"})";
    EXPECT_EQ(r.body, R"({"code":1,"data":[)" + item1 + "," + item2 + R"(],"msg":"ok"})");

    // What the services received.
    auto balance = resource.requests("/api/socks_ip");
    // Fatal on a mismatch, because the lines below index the first request.
    ASSERT_EQ(balance.size(), 1u);
    EXPECT_EQ(unscramble(balance[0].form["s"]), "alice");
    EXPECT_EQ(balance[0].headers["user-agent"], "haldenwindows");
    EXPECT_EQ(balance[0].headers["platform"], "mac");
    EXPECT_EQ(balance[0].headers["username"], "alice");
    EXPECT_EQ(balance[0].headers["content-type"], "application/x-www-form-urlencoded");
    // The fixed-filler encoder gives the same text each time.
    auto lines = resource.requests("/api/get_line_list");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].form["user"], balance[0].form["s"]);
    EXPECT_EQ(unscramble(lines[0].form["pwd"]), "secret");
    // The query said "us"; the engine sends the code in upper case.
    EXPECT_EQ(lines[0].form["country"], "US");
    EXPECT_EQ(lines[0].form["num"], "2");
    // Filters that the caller left out must not reach the service with a value of the engine's
    // own.
    for (const char* k : {"city", "postal", "state", "isp", "start_ip", "end_ip"}) EXPECT_EQ(lines[0].form[k], "") << k;

    // The reports, one for each bound port, are not part of the reply, so the test has to wait for
    // them to arrive before it reads them.
    ASSERT_TRUE(resource.waitFor("/api/put_tl", 2));
    auto reports = resource.requests("/api/put_tl");
    // A set, because the two reports may arrive in either order.
    std::set<std::string> sns;
    for (auto& rep : reports) {
        sns.insert(unscramble(rep.form["sn"]));
        // The area is country and city with their spaces removed, joined by a hyphen: "United
        // States" and "Las Vegas" become "UnitedStates-LasVegas".
        EXPECT_EQ(rep.form["area"], "UnitedStates-LasVegas");
        EXPECT_EQ(unscramble(rep.form["username"]), "alice");
        EXPECT_GT(std::stoll(rep.form["bind_time"]), 1700000000LL);
    }
    EXPECT_EQ(sns, (std::set<std::string>{"sn1", "sn2"}));
    // This log entry covers the whole extraction, unlike the reports above, which are sent per
    // port.
    ASSERT_TRUE(account.waitFor("/v2/log/tiqu", 1));
    auto log = account.requests("/v2/log/tiqu")[0];
    EXPECT_EQ(log.form["tq_type"], "api");
    EXPECT_EQ(log.form["use_type"], "1");
}

// The caller wants 5, the balance allows 2 and the service lists 3: the smallest of these decides,
// so two ports are bound. The country "all" means no filter and is sent as an empty field.
TEST_F(Extraction, TextLinesStopAtTheBalance) {
    resource.answer("/api/socks_ip", balanceBody(2));
    resource.answer("/api/get_line_list", linesBody(3));
    EngineOptions o;
    o.server = "";
    start(o);
    HttpReply r = ips("port=" + std::to_string(port) + "&num=5&country=all");
    EXPECT_EQ(r.contentType, "text/plain;charset=UTF-8");
    // Each line, the last included, ends with CRLF.
    EXPECT_EQ(r.body, host() + ":" + std::to_string(port) + "\r\n" + host() + ":" + std::to_string(port + 1) + "\r\n");
    EXPECT_EQ(resource.requests("/api/get_line_list")[0].form["num"], "2");
    EXPECT_EQ(resource.requests("/api/get_line_list")[0].form["country"], "");
    // However many exits the service lists, no more ports are bound than
    // the balance allows.
    EXPECT_EQ(connectTo(port + 2, 1), -1) << "a third port was opened";
    // Any other "t" still gets text lines on success.
    r = ips("port=" + std::to_string(port) + "&t=xml");
    EXPECT_EQ(r.contentType, "text/plain;charset=UTF-8");
}

// The address in front of each port: HALDEN_GATEWAY_ADDRESS, else the
// engine's server setting, else the address each request arrived on; never
// a caller's Host, which would reach every later caller.
TEST_F(Extraction, PortsAreNamedByTheGatewayAddressOrTheAddressCalled) {
    struct Case {
        std::string name, server, gateway;  // gateway: HALDEN_GATEWAY_ADDRESS
        std::string named;                  // empty: the address called
    };
    for (const Case& c : std::vector<Case>{{"nothing set", "", "", ""},
                                           {"gateway address", "", "gw.example.test", "gw.example.test"},
                                           {"gateway address over the server setting", "127.0.0.1",
                                            "gw.example.test", "gw.example.test"},
                                           {"server setting", "127.0.0.1", "", "127.0.0.1"}}) {
        SCOPED_TRACE(c.name);
        EngineOptions o;
        o.server = c.server;
        if (!c.gateway.empty()) o.env["HALDEN_GATEWAY_ADDRESS"] = c.gateway;
        // The gateway address is passed through the child's environment, so each case needs an
        // engine process of its own.
        start(o);
        const std::string api = std::to_string(engine->apiPort());
        // The first caller names another machine in its Host.
        for (const std::string called : {"127.0.0.2", "127.0.0.1", "[::1]"}) {
            SCOPED_TRACE(called);
            const HttpReply r = httpRequest("GET", "http://" + called + ":" + api + "/v1/ips?port=" +
                                                       std::to_string(port) + "&num=1",
                                            "", {"Host: 203.0.113.9:" + api});
            const std::string named = c.named.empty() ? called : c.named;
            EXPECT_EQ(r.body, named + ":" + std::to_string(port) + "\r\n") << r.error;
        }
    }
}

// Refusals are plain text when "t" is missing and JSON for a value such as "xml", although a
// successful request with t=xml is answered in text lines.
TEST_F(Extraction, RefusalFormsAndTheZeroBalanceCache) {
    resource.answer("/api/socks_ip", balanceBody(0));
    start();
    const std::string q = "port=" + std::to_string(port);
    HttpReply r = ips(q);
    EXPECT_EQ(r.contentType, "text/plain;charset=UTF-8");
    EXPECT_EQ(r.body, "Balance is zero");
    r = ips(q + "&t=xml");
    EXPECT_EQ(r.body, R"({"code":-1,"data":{},"msg":"Balance is zero"})");
    EXPECT_EQ(resource.count("/api/socks_ip"), 1u) << "second request within 5 s must use the cache";
}

TEST_F(Extraction, ServiceFailuresBecomeRefusals) {
    // `balance` and `lines` are the bodies the two calls get, `balanceStatus` is the HTTP status
    // of the balance call, and `expected` is the refusal as plain text, since the request has no
    // "t".
    struct Case {
        std::string name, balance, lines;
        int balanceStatus;
        std::string expected;
    };
    // A message from the balance service is passed on to the caller, while the three faults of the
    // line list share one general text. An empty balance body is a failed call, but one that is
    // not JSON counts as a balance of zero.
    const std::vector<Case> cases = {
        {"balance refused by service", R"({"code":7,"msg":"account frozen"})", linesBody(1), 200, "account frozen"},
        {"balance empty", "", linesBody(1), 200, "Failed to get balance"},
        {"lines not JSON", balanceBody(3), "nope", 200, "Please change the parameters"},
        {"lines empty list", balanceBody(3), R"({"code":0,"data":[]})", 200, "Please change the parameters"},
        {"lines error code", balanceBody(3), R"({"code":1,"data":[{}]})", 200, "Please change the parameters"},
        // Last: a zero balance is cached for 5 s, so nothing may follow it.
        {"balance not JSON", "<html>oops</html>", linesBody(1), 500, "Balance is zero"},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resource.answer("/api/socks_ip", c.balance, c.balanceStatus);
        resource.answer("/api/get_line_list", c.lines);
        EXPECT_EQ(ips("port=" + std::to_string(port)).body, c.expected);
    }
}

// The limit is checked before any service is asked, hence the count of zero balance calls after
// num=501. The request for 500 succeeds although the service lists just two exits.
TEST_F(Extraction, AtMostFiveHundredPortsPerRequest) {
    start();
    EXPECT_EQ(ips("port=" + std::to_string(port) + "&num=501&t=json").body,
              R"({"code":-1,"data":{},"msg":"Please change the parameters"})");
    EXPECT_EQ(resource.count("/api/socks_ip"), 0u);
    // Position 1 is right after the opening brace, so "code" must be the first key and its value
    // must begin with 1.
    EXPECT_EQ(ips("port=" + std::to_string(port) + "&num=500&t=json").body.find("\"code\":1"), 1u);
}

// The balance call carries the account's scrambled name; a redirect may take
// it only within the service's own origin.
TEST_F(Extraction, RedirectsStayWithinTheServiceOrigin) {
    // Same host as `resource` but another port, which already makes it a different origin.
    FakeService elsewhere;
    elsewhere.answer("/api/socks_ip", balanceBody(5));
    struct Case {
        std::string name;
        int status;
        std::string location;
        bool followed;
    };
    const std::vector<Case> cases = {
        {"same origin, 307", 307, resource.baseUrl() + "/api/socks_ip_moved", true},
        {"same origin, relative 301", 301, "/api/socks_ip_moved", true},
        {"other origin, 307", 307, elsewhere.baseUrl() + "/api/socks_ip", false},
        {"other origin, 301", 301, elsewhere.baseUrl() + "/api/socks_ip", false},
        {"other scheme (https to http alike)", 308, "https://127.0.0.1:" + std::to_string(resource.port()) + "/x",
         false},
    };
    start();
    resource.answer("/api/socks_ip_moved", balanceBody(5));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case is captured by value because the handler stays installed in the service after
        // this pass of the loop has ended.
        resource.on("/api/socks_ip", [c](const Recorded&) {
            FakeService::Answer a{c.status, "moved"};
            a.location = c.location;
            return a;
        });
        // The count adds up over the cases, so each one compares with the value just before its
        // own request.
        const std::size_t movedBefore = resource.count("/api/socks_ip_moved");
        const std::string body = ips("port=" + std::to_string(port) + "&num=1&t=json").body;
        if (c.followed) {
            EXPECT_EQ(body.find("\"code\":1"), 1u) << body;
            EXPECT_EQ(resource.count("/api/socks_ip_moved"), movedBefore + 1);
        } else {
            // A redirect that is not followed ends like an unreachable service: the caller sees
            // the general failure, not the 307 or its body.
            EXPECT_EQ(body, R"({"code":-1,"data":{},"msg":"Failed to get balance"})");
        }
    }
    EXPECT_EQ(elsewhere.count("/api/socks_ip"), 0u) << "the account's name went to another origin";
}

// The engine starts with working services and is then moved to a dead address through its own API,
// so the failure hits a running engine.
TEST_F(Extraction, UnreachableServiceFailsCleanly) {
    EngineOptions o;
    start(o);
    // Point the engine at a closed port: the balance call fails at once.
    EXPECT_EQ(engine->post("/api_domain", {{"domain", "http://127.0.0.1:1"}}).status, 200);
    EXPECT_EQ(ips("port=" + std::to_string(port) + "&t=json").body,
              R"({"code":-1,"data":{},"msg":"Failed to get balance"})");
    // The failed extraction must leave the control API serving.
    EXPECT_EQ(engine->post("/api/get_server_status").status, 200);
}

TEST_F(Extraction, FreeUnbindsWithoutABalanceCall) {
    start();
    // Something must be bound before it can be freed. A line break tells success from a refusal,
    // whose text has none.
    ASSERT_NE(ips("port=" + std::to_string(port) + "&num=2").body.find("\r\n"), std::string::npos);
    // The extraction above made balance calls of its own, so the check below compares with this
    // count and not with zero.
    const auto balanceCalls = resource.count("/api/socks_ip");
    HttpReply r = ips("port=" + std::to_string(port) + "&num=2&t=free");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "success");
    EXPECT_EQ(resource.count("/api/socks_ip"), balanceCalls);
    // The second entry belongs to the freeing; the first came from the extraction.
    EXPECT_TRUE(account.waitFor("/v2/log/tiqu", 2));
    EXPECT_EQ(ips("port=abc").body, "Please change the parameters");
}

// The receiver is bound before the engine starts, so a notice sent before recv() is reached waits
// in the socket's buffer and is not lost.
TEST_F(Extraction, UdpNoticeGoesToTheForwardAddress) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in `a` is still zero, so the system picks a free one; getsockname() below reads it
    // back for the engine's option.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    // Without this limit of 5 s, a notice that never comes would hang the test; with it recv()
    // returns -1 and the check on `n` fails.
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

    // One exit, so one datagram is expected.
    resource.answer("/api/get_line_list", linesBody(1));
    EngineOptions o;
    o.apiForward = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    start(o);
    ips("port=" + std::to_string(port));
    char buf[2048];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    close(fd);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)),
              R"({"ApiForward":{"port":")" + std::to_string(port) +
                  R"(","bind_ip":"203.0.113.1","country":"United States","city":"Las Vegas","Isp":"Comcast"}})");
}

TEST_F(Extraction, ExtractedPortsRelayThroughTheUpstream) {
    // The upstream accepts exactly the relay name the engine composes for exit 1.
    const int upstreamPort = freePort();
    // The name is made of the account, the area, the sn and server in unscrambled form, and the
    // exit's address among other parts, and the password is the account's own. A single differing
    // character makes the upstream reject the login, so a relayed reply proves the whole name.
    ChildProcess upstream("/usr/bin/microsocks",
                          {"-i", "127.0.0.1", "-p", std::to_string(upstreamPort), "-u",
                           "alice-UnitedStates-LasVegas-sn1-srv1-sess-1-21600-203.0.113.1-1", "-P", "secret"});
    Json one = exitRecord(1);
    // The record's default forward leads nowhere useful, so it is pointed at the upstream started
    // above.
    one["forward"] = scramble("127.0.0.1:" + std::to_string(upstreamPort));
    resource.answer("/api/get_line_list", Json({{"code", 0}, {"data", Json::array({one})}}).dump());
    FakeService target;
    target.answer("/hello", "hello through the exit");
    start();
    ASSERT_EQ(ips("port=" + std::to_string(port)).body, "127.0.0.1:" + std::to_string(port) + "\r\n");

    const std::string via = "127.0.0.1:" + std::to_string(port);
    // The same port has to serve SOCKS5, with the host name left to the proxy, and HTTP proxying
    // both without and with a tunnel.
    for (const auto& [proxy, tunnel] : std::vector<std::pair<std::string, bool>>{
             {"socks5h://" + via, false}, {"http://" + via, false}, {"http://" + via, true}}) {
        HttpReply r;
        // Up to 50 tries with 20 ms between them, so about one second of pauses at most; the first
        // 200 ends the loop.
        for (int i = 0; i < 50 && r.status != 200; ++i) {  // microsocks may still be starting
            r = httpGetVia(target.baseUrl() + "/hello", proxy, tunnel);
            if (r.status != 200) usleep(20000);
        }
        EXPECT_EQ(r.status, 200) << proxy << " tunnel=" << tunnel << " " << r.error << " " << r.body;
        EXPECT_EQ(r.body, "hello through the exit");
    }
}

TEST_F(Extraction, ASlowServiceDoesNotHoldUpTheEngine) {
    std::atomic<bool> release{false};
    resource.on("/api/socks_ip", [&](const Recorded&) {
        // Holds the balance call until the test releases it, or for about 3 s (300 × 10 ms), so
        // the handler ends even if `release` is never set.
        for (int i = 0; i < 300 && !release; ++i) usleep(10000);
        return FakeService::Answer{200, balanceBody(0)};
    });
    start();
    // ips() blocks until the balance call is answered, so it needs a thread of its own.
    std::thread slow([&] { ips("port=" + std::to_string(port)); });
    // The calls below prove something only while the extraction is really waiting, so the test
    // first makes sure that its balance call has arrived.
    ASSERT_TRUE(resource.waitFor("/api/socks_ip", 1));
    // While the extraction waits on the service, other requests are served.
    EXPECT_EQ(engine->post("/api/get_server_status").status, 200);
    EXPECT_EQ(engine->post("/api/del_port_session", {{"port", "5"}}).body, R"({"code":0,"data":{},"msg":"OK"})");
    EXPECT_FALSE(release);
    // Released before the join, which would otherwise wait out the handler's full time. The join
    // also keeps `release`, captured by reference, alive until the client has its reply.
    release = true;
    slow.join();
}

namespace {

// True when a client on the proxy port gets its refusal within 5 s: the
// engine is not stuck (the lookup takes the session lock).
bool proxyPortAnswers(int port) {
    const int fd = connectTo(port);
    if (fd < 0) return false;
    const std::string req = "GET http://a.test/ HTTP/1.1\r\nHost: a.test\r\n\r\n";
    send(fd, req.data(), req.size(), 0);
    std::string got;
    char buf[1024];
    // Reads on until the engine closes the connection or recv() fails, as the refusal may arrive
    // in several pieces.
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    close(fd);
    // The marker shows that the engine itself answered; a connection that was accepted and then
    // closed without a word does not count.
    return got.find("errorMsg: ") != std::string::npos;
}

// Uses the steady clock, so a change of the system time during a test does not distort the result.
double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

TEST_F(Extraction, HugeNegativeZeroAndNonNumericRangesAnswerAtOnce) {
    start();
    const std::string refusedText = "Please change the parameters";
    const std::string refusedJson = R"({"code":-1,"data":{},"msg":"Please change the parameters"})";
    // Port and num are kept as text so that the table can hold values that are no numbers at all.
    struct Case {
        std::string port, num, t, body;
    };
    // The range has to end at 65535 or below: port 65535 with num=1 fits, with num=2 it would
    // reach 65536. Port and num both at the largest 64-bit value would overflow if simply added.
    // When freeing, a num that is zero, negative or not a number still succeeds, while a bad port
    // is refused.
    const std::vector<Case> cases = {
        {"30000", "9223372036854775807", "free", refusedJson},
        {"30000", "9223372036854775807", "txt", refusedText},
        {"1", "9223372036854775807", "json", refusedJson},
        {"9223372036854775807", "1", "txt", refusedText},
        {"9223372036854775807", "9223372036854775807", "free", refusedJson},
        {"65535", "2", "free", refusedJson},
        {"30000", "65536", "free", refusedJson},
        {"-5", "1", "txt", refusedText},
        {"abc", "1", "txt", refusedText},
        {"30000", "-9223372036854775808", "free", "success"},
        {"30000", "0", "free", "success"},
        {"30000", "abc", "free", "success"},
        {"65535", "1", "free", "success"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("port=" + c.port + " num=" + c.num + " t=" + c.t);
        const auto started = std::chrono::steady_clock::now();
        HttpReply r = ips("port=" + c.port + "&num=" + c.num + "&t=" + c.t);
        EXPECT_EQ(r.body, c.body);
        // Going through a huge range port by port would take far longer than this.
        EXPECT_LT(secondsSince(started), 2.0);
        // A quick reply is not enough: the sessions must be usable afterwards too, so a proxy port
        // is tried after each case.
        EXPECT_TRUE(proxyPortAnswers(engine->startPort()));
        // Stops at the first failing case, since a stuck engine would make the later ones wait out
        // their time limits as well.
        if (HasFailure()) return;
    }
}

TEST_F(Extraction, SlowReportsNeverDelayTheCallsAUserWaitsFor) {
    // The last field delays the answer by 20 s, far beyond the 3 s allowed below, so an extraction
    // that waited for even one report would fail.
    const auto slow = [](const Recorded&) { return FakeService::Answer{200, R"({"code":0})", "text/plain", 20000}; };
    resource.on("/api/put_tl", slow);
    account.on("/v2/log/tiqu", slow);
    // Enough for the five extractions of 8 exits, 40 in all.
    resource.answer("/api/socks_ip", balanceBody(50));
    resource.answer("/api/get_line_list", linesBody(8));
    start();
    // The fixture's own range has three ports; this test needs 5 × 8 = 40.
    const int first = freePortRange(40);
    // Each extraction leaves nine reports waiting on the slow service.
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const auto started = std::chrono::steady_clock::now();
        // Each pass takes the next eight ports: 0 to 7 from `first`, then 8 to 15, up to 32 to 39.
        // By the last pass, the four before it have left 36 reports behind.
        HttpReply r = ips("port=" + std::to_string(first + 8 * i) + "&num=8&t=json");
        EXPECT_EQ(Json::parse(r.body)["code"], 1);
        EXPECT_LT(secondsSince(started), 3.0);
    }
}

TEST_F(Extraction, ServiceTimeLimitsCountFromTheCall) {
    // More calls at once than the pool has threads, all to a service that
    // never answers in time: each still ends at its own 12 s limit.
    resource.on("/api/socks_ip", [](const Recorded&) {
        return FakeService::Answer{200, balanceBody(1), "text/plain", 30000};
    });
    start();
    std::vector<std::thread> clients;
    // Both vectors have their full size before the threads start, so each thread writes to its own
    // element and needs no lock.
    std::vector<double> took(7, 0);
    std::vector<std::string> bodies(7);
    for (int i = 0; i < 7; ++i) {
        // The index is captured by value because the loop changes it while the threads run.
        clients.emplace_back([&, i] {
            const auto started = std::chrono::steady_clock::now();
            bodies[i] = httpGet(engine->apiUrl("/v1/ips?port=" + std::to_string(port))).body;
            took[i] = secondsSince(started);
        });
    }
    // The results may be read only after the threads have ended.
    for (auto& t : clients) t.join();
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(bodies[i], "Failed to get balance") << i;
        // Allows 4 s on top of the 12 s limit. A call whose time began only after an earlier one
        // had given up its thread would need about 24 s and fail here.
        EXPECT_LT(took[i], 16.0) << i;
    }
}

TEST_F(Extraction, ServiceRepliesOverFourMebibytesAreRefused) {
    // Makes a valid list larger with an extra field, so that its size is the sole reason for a
    // refusal.
    const auto padded = [](std::size_t bytes) {
        Json j = Json::parse(linesBody(1));
        j["pad"] = std::string(bytes, 'x');
        return j.dump();
    };
    // 5 MiB is above the limit and 3 MiB, used further down, is below it. The same engine gets
    // both, which also shows that a refused reply does not spoil the next extraction.
    resource.answer("/api/get_line_list", padded(5u << 20));
    start();
    EXPECT_EQ(ips("port=" + std::to_string(port)).body, "Please change the parameters");
    resource.answer("/api/get_line_list", padded(3u << 20));
    EXPECT_EQ(ips("port=" + std::to_string(port)).body, "127.0.0.1:" + std::to_string(port) + "\r\n");
}
