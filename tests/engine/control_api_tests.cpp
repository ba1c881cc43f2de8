// The control API as a client sees it: the headless engine runs as a child
// process against a fake resource service.
#include "support/engine_process.h"
#include "support/fake_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace halden::test;
using Json = nlohmann::ordered_json;

namespace {

constexpr const char* kEnvelopeType = "text/html; charset=utf-8";

bool canConnect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// A complete, valid rotating binding form for `port`.
std::map<std::string, std::string> bindForm(int port, const std::string& forward = "127.0.0.1:1") {
    return {{"user_session", scramble("alice")}, {"sn", scramble("7f3a")},  {"server", scramble("s12")},
            {"area", "US-Dallas"},               {"port", std::to_string(port)}, {"session_id", "k9"},
            {"forward", scramble(forward)},      {"ip", "203.0.113.5"},     {"sync", "0"}};
}

class ControlApi : public ::testing::Test {
protected:
    void SetUp() override {
        service.answer("/api/check_ip", scramble("US"));
        EngineOptions o;
        o.resourceBaseUrl = service.baseUrl();
        engine = std::make_unique<EngineProcess>(o);
    }
    FakeService service;
    std::unique_ptr<EngineProcess> engine;
};

}  // namespace

TEST(EngineStart, RefusedArgumentsAreLoggedAndX5GoReturns) {
    struct Case {
        std::string user, pass, start, num, api;
    };
    for (const Case& c : std::vector<Case>{{"alice", "", "40000", "1", "9049"},
                                           {"", "pw", "40000", "1", "9049"},
                                           {"alice", "pw", "40000", "1", "0"},
                                           {"alice", "pw", "0", "1", "9049"},
                                           {"alice", "pw", "40000", "0", "9049"},
                                           // Ranges that leave 1..65535.
                                           {"alice", "pw", "65535", "2", "9049"},
                                           {"alice", "pw", "70000", "1", "9049"},
                                           {"alice", "pw", "-5", "1", "9049"},
                                           {"alice", "pw", "40000", "-1", "9049"},
                                           {"alice", "pw", "1", "9223372036854775807", "9049"},
                                           {"alice", "pw", "40000", "1", "70000"}}) {
        // The caller goes on (a desktop app keeps its window): X5Go returns.
        ChildProcess p(binDir() + "/x5go_caller", {c.user, c.pass, c.start, c.num, c.api});
        EXPECT_EQ(p.wait(), 3) << c.start << " " << c.num << " " << c.api;
        EXPECT_EQ(p.output(), "Params error\nX5Go returned\n");
    }
}

// The runner as a service: without its account it says so and ends with
// status 2 (which the service does not restart on), before opening a port.
TEST(EngineStart, RunnerWithoutAnAccountEndsWithStatusTwo) {
    const int start = freePortRange(1);
    for (const auto& [user, password] : std::vector<std::pair<std::string, std::string>>{{"", "pw"}, {"alice", ""}}) {
        ChildProcess p(binDir() + "/haldenengine",
                       {"--username", user, "--start-port", std::to_string(start), "--port-num", "1", "--api-port",
                        std::to_string(freePort())},
                       {{"HALDEN_ENGINE_PASSWORD", password}});
        EXPECT_EQ(p.wait(), 2) << "user '" << user << "'";
        EXPECT_NE(p.output().find("no account"), std::string::npos) << p.output();
        EXPECT_EQ(p.output().find("Started"), std::string::npos);
    }
}

TEST(EngineStart, CallableFromCAndOpensTheRange) {
    const int start = freePortRange(4);
    const int api = freePort();
    ChildProcess p(binDir() + "/x5go_caller", {"alice", "pw", std::to_string(start), "3", std::to_string(api)},
                   {{"HALDEN_RESOURCE_BASE_URL", "http://127.0.0.1:1"}, {"HALDEN_API_KEY", kTestApiKey}});
    ASSERT_TRUE(p.waitForOutput("Started"));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(canConnect(start + i)) << start + i;
    EXPECT_FALSE(canConnect(start + 3));
    HttpReply r;
    for (int i = 0; i < 1000 && r.status != 200; ++i) {
        r = httpPost("http://127.0.0.1:" + std::to_string(api) + "/api/get_server_status", {});
        if (r.status != 200) usleep(10000);
    }
    EXPECT_EQ(r.body, R"({"code":0,"data":{},"msg":"Started successfully"})");
}

TEST_F(ControlApi, StatusDomainAndRouterReplies) {
    HttpReply r = engine->post("/api/get_server_status");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.contentType, kEnvelopeType);
    EXPECT_EQ(r.body, R"({"code":0,"data":{},"msg":"Started successfully"})");
    r = httpPostRaw(engine->apiUrl("/api/get_server_status"), "anything at all", "text/plain");
    EXPECT_EQ(r.body, R"({"code":0,"data":{},"msg":"Started successfully"})");

    for (const auto& form : std::vector<std::map<std::string, std::string>>{{}, {{"domain", ""}}}) {
        r = engine->post("/api_domain", form);
        EXPECT_EQ(r.body, R"({"code":0,"data":{},"msg":"OK"})");
    }
    // Wrong method and unknown path: the router's own 404, not the envelope.
    r = httpGet(engine->apiUrl("/api/get_server_status"));
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body.find("\"code\""), std::string::npos);
    r = engine->post("/api/nothing_here");
    EXPECT_EQ(r.status, 404);
}

// Without the key every request, to a route or not, gets the same refusal;
// the refusals of one peer are logged once a minute at most, and the key
// never reaches the log.
TEST_F(ControlApi, RequestsWithoutTheKeyAreRefusedAlikeAndTheKeyIsNeverLogged) {
    const std::string refusal = R"({"code":-1,"data":{},"msg":"Key required"})";
    const std::vector<std::string> noKey = {"X-Halden-Key:"};
    for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
             {"POST", "/api/get_server_status"}, {"POST", "/api/freed_proxy_port"}, {"GET", "/v1/ips?port=1"},
             {"POST", "/api/nothing_here"}, {"GET", "/"}}) {
        SCOPED_TRACE(method + " " + path);
        const HttpReply r = httpRequest(method, engine->apiUrl(path), "", noKey);
        EXPECT_EQ(r.status, 401);
        EXPECT_EQ(r.contentType, kEnvelopeType);
        EXPECT_EQ(r.body, refusal);
    }
    // The key in the query serves the request; the log shows it masked.
    HttpReply r = httpRequest("POST", engine->apiUrl("/api/get_server_status?key=" + kTestApiKey), "", noKey);
    EXPECT_EQ(r.status, 200);
    r = httpRequest("GET", engine->apiUrl("/v1/ips?port=1&%6Bey=" + kTestApiKey), "", {});
    ASSERT_TRUE(engine->process().waitForOutput("key=***"));
    ASSERT_TRUE(engine->process().waitForOutput("%6Bey=***"));
    const std::string log = engine->process().output();
    EXPECT_EQ(log.find(kTestApiKey), std::string::npos) << log;
    std::size_t lines = 0;
    for (auto at = log.find("without the API key"); at != std::string::npos; at = log.find("without the API key", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 1u) << log;
}

// The engine entered from C without a key serves no one (its random key is
// known to nobody) rather than everyone.
TEST(EngineStart, WithoutAKeyTheControlApiServesNoOne) {
    const int api = freePort();
    ChildProcess p(binDir() + "/x5go_caller", {"alice", "pw", std::to_string(freePortRange(1)), "1", std::to_string(api)},
                   {{"HALDEN_RESOURCE_BASE_URL", "http://127.0.0.1:1"}});
    ASSERT_TRUE(p.waitForOutput("no key was given"));
    HttpReply r;
    for (int i = 0; i < 500 && r.status == 0; ++i) {
        r = httpPost("http://127.0.0.1:" + std::to_string(api) + "/api/get_server_status", {});
        if (r.status == 0) usleep(10000);
    }
    EXPECT_EQ(r.status, 401);
    p.kill();
}

// The runner without HALDEN_API_KEY keeps a key of its own in a 0600 file of
// a 0700 folder, says where, and reads the same key at its next start; it
// never follows a symbolic link in the file's place.
TEST(EngineStart, TheRunnerKeepsAKeyOfItsOwn) {
    char tmpl[] = "/tmp/halden-key-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string keyFile = dir + "/conf/engine-api-key";
    auto run = [&](const std::string& file) {
        EngineOptions o;
        o.env = {{"HALDEN_API_KEY", ""}, {"HALDEN_API_KEY_FILE", file}};
        return std::make_unique<EngineProcess>(o);
    };
    std::string key;
    {
        auto engine = run(keyFile);
        ASSERT_TRUE(engine->process().waitForOutput("control API key: kept in " + keyFile));
        std::ifstream in(keyFile);
        std::getline(in, key);
        ASSERT_EQ(key.size(), 64u);
        EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
        struct stat st{};
        ASSERT_EQ(stat(keyFile.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_EQ(stat((dir + "/conf").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        // The test client's own key is not this one.
        EXPECT_EQ(engine->post("/api/get_server_status").status, 401);
        const HttpReply r =
            httpRequest("POST", engine->apiUrl("/api/get_server_status"), "", {"X-Halden-Key: " + key});
        EXPECT_EQ(r.status, 200);
    }
    {
        auto engine = run(keyFile);
        ASSERT_TRUE(engine->process().waitForOutput("Started"));
        const HttpReply r = httpRequest("POST", engine->apiUrl("/api/get_server_status"), "", {"X-Halden-Key: " + key});
        EXPECT_EQ(r.status, 200) << "a second start reads the kept key";
    }
    // A symbolic link in the file's place: refused, its target untouched.
    const std::string target = dir + "/elsewhere";
    { std::ofstream(target) << "mine\n"; }
    const std::string link = dir + "/conf/linked-key";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ChildProcess p(binDir() + "/haldenengine",
                   {"--username", "alice", "--start-port", std::to_string(freePortRange(1)), "--port-num", "1",
                    "--api-port", std::to_string(freePort())},
                   {{"HALDEN_ENGINE_PASSWORD", "pw"}, {"HALDEN_API_KEY", ""}, {"HALDEN_API_KEY_FILE", link}});
    EXPECT_EQ(p.wait(), 2);
    EXPECT_NE(p.output().find("no control API key"), std::string::npos) << p.output();
    std::ifstream in(target);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "mine\n");
    std::filesystem::remove_all(dir);
}

TEST_F(ControlApi, SetPortSessionChecksInOrder) {
    struct Case {
        std::string name;
        std::map<std::string, std::string> change;  // "<erase>" removes the field
        int code;
        std::string msg;
    };
    const std::string E = "<erase>";
    const std::vector<Case> cases = {
        {"no sn", {{"sn", E}}, -1, "Sn Empty"},
        {"empty server", {{"server", ""}}, -1, "Server Empty"},
        {"port text", {{"port", "abc"}}, -1, "abc Error"},
        {"port zero", {{"port", "0"}}, -1, "0 Error"},
        {"no port", {{"port", E}}, -1, "0 Error"},
        {"port above the TCP range", {{"port", "65536"}}, -1, "65536 Error"},
        {"port far above", {{"port", "99999999999"}}, -1, "99999999999 Error"},
        {"no user", {{"user_session", E}}, -1, "Username Empty"},
        {"area without dash", {{"area", "US"}}, -1, "US Error"},
        {"no area", {{"area", E}}, -1, " Error"},
        {"no session", {{"session_id", ""}}, -1, "Session Empty"},
        {"user not scrambled", {{"user_session", "abc"}}, -1, "UserName Error"},
        {"sn not scrambled", {{"sn", "abc"}}, -1, "Sn Error"},
        {"server not scrambled", {{"server", "abc"}}, -1, "Server Error"},
        {"forward two colons", {{"forward", scramble("1.2.3.4:5:6")}}, 100, "Forward Empty"},
        {"forward no colon", {{"forward", scramble("1.2.3.4")}}, 100, "Forward Empty"},
        {"forward missing", {{"forward", E}}, 100, "Forward Empty"},
        // Earlier checks win over later ones.
        {"sn before port", {{"sn", ""}, {"port", "x"}}, -1, "Sn Empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto form = bindForm(engine->startPort());
        for (const auto& [k, v] : c.change) {
            if (v == E) form.erase(k);
            else form[k] = v;
        }
        HttpReply r = engine->post("/api/set_port_session", form);
        EXPECT_EQ(r.contentType, kEnvelopeType);
        const Json reply = Json::parse(unscramble(r.body));
        EXPECT_EQ(reply.dump(), Json({{"code", c.code}, {"data", Json::object()}, {"msg", c.msg}}).dump());
    }
}

TEST_F(ControlApi, BindingOutsideTheRangeOpensThePortAndAnswersForwardHost) {
    const int port = freePort();
    ASSERT_FALSE(canConnect(port));
    const Json reply = engine->postScrambled("/api/set_port_session", bindForm(port, "127.0.0.1:1080"));
    EXPECT_EQ(reply["code"], 0);
    EXPECT_EQ(reply["msg"], "OK");
    ASSERT_TRUE(reply["data"].is_object());
    EXPECT_EQ(unscramble(reply["data"]["forward_ip"]), "127.0.0.1");
    EXPECT_EQ(reply.begin().key(), "code");
    EXPECT_TRUE(canConnect(port));
}

TEST_F(ControlApi, FailedSynchronousProbeAnswersProxyFailed) {
    // An upstream port with nothing listening, and one that is not a number.
    for (const std::string& forward : {std::string("127.0.0.1:") + std::to_string(freePort()), std::string("127.0.0.1:x")}) {
        auto form = bindForm(engine->startPort(), forward);
        form["sync"] = "1";
        const Json reply = engine->postScrambled("/api/set_port_session", form);
        EXPECT_EQ(reply["code"], -1) << forward;
        EXPECT_EQ(reply["msg"], "proxy failed");
    }
}

TEST_F(ControlApi, StaticBindingChecksAndLogs) {
    std::map<std::string, std::string> form = {{"user_session", scramble("alice")}, {"area", "US"},
                                               {"port", std::to_string(engine->startPort())},
                                               {"session_id", "k9"}, {"forward", scramble("127.0.0.1:1")},
                                               {"ip", "203.0.113.5"}, {"sync", "0"}};
    struct Case {
        std::string field, value;
        int code;
        std::string msg;
    };
    for (const Case& c : std::vector<Case>{{"port", "-3", -1, "-3 Error"},
                                           {"port", "70000", -1, "70000 Error"},
                                           {"user_session", "", -1, "Username Empty"},
                                           {"area", "", -1, "Area Empty"},
                                           {"session_id", "", -1, "Session Empty"},
                                           {"user_session", "zz", -1, "UserName Error"},
                                           {"forward", scramble("nocolon"), 100, "Forward Empty"}}) {
        auto f = form;
        f[c.field] = c.value;
        const Json reply = engine->postScrambled("/api/set_static_port", f);
        EXPECT_EQ(reply["code"], c.code) << c.field;
        EXPECT_EQ(reply["msg"], c.msg) << c.field;
    }
    const Json ok = engine->postScrambled("/api/set_static_port", form);
    EXPECT_EQ(ok.dump(), R"({"code":0,"data":{},"msg":"OK"})");
    EXPECT_TRUE(engine->process().waitForOutput("area ==  US\n"));
    EXPECT_TRUE(engine->process().waitForOutput("forward =  127.0.0.1:1\n"));
    // The binding's line masks the account's session.
    EXPECT_TRUE(engine->process().waitForOutput("session_id:**** "));
    EXPECT_EQ(engine->process().output().find("session_id:k9"), std::string::npos);
}

TEST(EngineStart, AControlPortHeldByAnotherProgramIsReported) {
    const int api = freePort();
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(api));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(holder, 4), 0);
    const int start = freePortRange(1);
    ChildProcess p(binDir() + "/x5go_caller", {"alice", "pw", std::to_string(start), "1", std::to_string(api)},
                   {{"HALDEN_RESOURCE_BASE_URL", "http://127.0.0.1:1"}});
    EXPECT_EQ(p.wait(), 3);
    EXPECT_NE(p.output().find("control API: cannot listen on port " + std::to_string(api) + ": "), std::string::npos)
        << p.output();
    ::close(holder);
}

// Listeners outside the started range are bounded; at the bound, those that
// serve no binding any more make room.
TEST(ControlApiListeners, ExtraListenersAreBoundedAndIdleOnesMakeRoom) {
    EngineOptions o;
    o.env["HALDEN_MAX_EXTRA_LISTENERS"] = "3";
    EngineProcess engine(o);
    const int first = freePortRange(4);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(engine.postScrambled("/api/set_port_session", bindForm(first + i))["code"], 0) << i;
    }
    Json refused = engine.postScrambled("/api/set_port_session", bindForm(first + 3));
    EXPECT_EQ(refused["code"], -1);
    EXPECT_EQ(refused["msg"], std::to_string(first + 3) + " Error");
    EXPECT_FALSE(canConnect(first + 3));
    // A port already listening is rebound as before.
    EXPECT_EQ(engine.postScrambled("/api/set_port_session", bindForm(first + 1))["code"], 0);

    ASSERT_EQ(engine.post("/api/del_port_session", {{"port", std::to_string(first)}}).status, 200);
    EXPECT_EQ(engine.postScrambled("/api/set_port_session", bindForm(first + 3))["code"], 0);
    EXPECT_TRUE(canConnect(first + 3));
    EXPECT_FALSE(canConnect(first)) << "the freed port's listener made room";
    EXPECT_TRUE(canConnect(first + 1));
}

TEST_F(ControlApi, UnbindRoutes) {
    for (const char* p : {"0", "x", "-1"}) {
        EXPECT_EQ(engine->post("/api/del_port_session", {{"port", p}}).body, R"({"code":-1,"data":{},"msg":"Port ERROR"})");
    }
    EXPECT_EQ(engine->post("/api/del_port_session").body, R"({"code":-1,"data":{},"msg":"Port ERROR"})");
    EXPECT_EQ(engine->post("/api/del_port_session", {{"port", "65000"}}).body, R"({"code":0,"data":{},"msg":"OK"})");
    EXPECT_EQ(engine->post("/api/freed_proxy_port").body, R"({"code":0,"data":{},"msg":"OK"})");
}

TEST(ControlApiCountryGate, RefusedWhileTheServiceSaysErrorAndRecheckedEachTime) {
    FakeService first;
    first.answer("/api/check_ip", scramble("error"));
    EngineOptions o;
    o.resourceBaseUrl = first.baseUrl();
    EngineProcess engine(o);
    ASSERT_TRUE(first.waitFor("/api/check_ip", 1));
    for (int i = 0; i < 2; ++i) {
        const Json reply = engine.postScrambled("/api/set_port_session", bindForm(engine.startPort()));
        EXPECT_EQ(reply["code"], 100);
        EXPECT_EQ(reply["msg"], "Your current IP is located in a country that does not provide service");
    }
    EXPECT_EQ(first.count("/api/check_ip"), 3u);

    // A new resource base: the next check goes there; its answer opens the gate for good.
    FakeService second;
    second.answer("/api/check_ip", scramble("US"));
    EXPECT_EQ(engine.post("/api_domain", {{"domain", second.baseUrl()}}).body, R"({"code":0,"data":{},"msg":"OK"})");
    EXPECT_EQ(engine.postScrambled("/api/set_port_session", bindForm(engine.startPort()))["code"], 0);
    EXPECT_EQ(engine.postScrambled("/api/set_port_session", bindForm(engine.startPort()))["code"], 0);
    EXPECT_EQ(second.count("/api/check_ip"), 1u);
    EXPECT_EQ(first.count("/api/check_ip"), 3u);
}

TEST(ControlApiCountryGate, UnreachableCheckServiceOpensTheGate) {
    EngineProcess engine;  // resource base points at a closed port
    const Json reply = engine.postScrambled("/api/set_port_session", bindForm(engine.startPort()));
    EXPECT_EQ(reply["code"], 0);
}

TEST(ControlApiPeers, PeersOutsideTheAllowedRangesGetNoReply) {
    EngineOptions o;
    o.env["HALDEN_ALLOWED_PEERS"] = "10.0.0.0/8";
    const int start = freePortRange(1);
    const int api = freePort();
    ChildProcess p(binDir() + "/haldenengine",
                   {"--username", "alice", "--password", "pw", "--start-port", std::to_string(start), "--port-num",
                    "1", "--api-port", std::to_string(api)},
                   {{"HALDEN_ALLOWED_PEERS", "10.0.0.0/8"}, {"HALDEN_RESOURCE_BASE_URL", "http://127.0.0.1:1"}});
    ASSERT_TRUE(p.waitForOutput("Started"));
    usleep(100000);
    HttpReply r = httpPost("http://127.0.0.1:" + std::to_string(api) + "/api/get_server_status", {});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.body.empty());
}

TEST_F(ControlApi, OversizedFormsGetAnEnvelopeRefusalAndTheApiGoesOn) {
    std::string many;
    for (int i = 0; i < 1000; ++i) many += "k" + std::to_string(i) + "=v&";
    struct Case {
        std::string name, body, msg;
    };
    for (const Case& c : std::vector<Case>{{"100 KiB", "sn=" + std::string(100 * 1024, 'x'), "Request body too large"},
                                           {"2 MiB", "sn=" + std::string(2 * 1024 * 1024, 'x'), "Request body too large"},
                                           {"1000 pairs", many, "Too many form fields"}}) {
        HttpReply r = httpPostRaw(engine->apiUrl("/api/set_port_session"), c.body, "application/x-www-form-urlencoded");
        EXPECT_EQ(r.status, 200) << c.name << ": " << r.error;
        EXPECT_EQ(r.contentType, kEnvelopeType) << c.name;
        EXPECT_EQ(r.body, R"({"code":-1,"data":{},"msg":")" + c.msg + R"("})") << c.name;
    }
    EXPECT_EQ(engine->post("/api/get_server_status").body, R"({"code":0,"data":{},"msg":"Started successfully"})");
}

TEST_F(ControlApi, FormValuesCannotForgeLogLines) {
    std::map<std::string, std::string> form = {{"user_session", scramble("alice")}, {"area", "US\nForged line"},
                                               {"port", std::to_string(engine->startPort())},
                                               {"session_id", "k9"}, {"forward", scramble("127.0.0.1:1\r\nAlso forged")},
                                               {"sync", "0"}};
    EXPECT_EQ(engine->postScrambled("/api/set_static_port", form)["code"], 0);
    ASSERT_TRUE(engine->process().waitForOutput("area ==  US\\nForged line\n"));
    ASSERT_TRUE(engine->process().waitForOutput("forward =  127.0.0.1:1\\r\\nAlso forged\n"));
    const std::string out = engine->process().output();
    EXPECT_EQ(out.find("\nForged line"), std::string::npos);
    EXPECT_EQ(out.find("\nAlso forged"), std::string::npos);
}

namespace {

// CPU seconds (user + system) the process has used so far.
double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::vector<std::string> f{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
    if (f.size() < 13) return -1;
    return (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string limitLine(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Max open files", 0) == 0) return line;
    }
    return {};
}

}  // namespace

TEST(EngineLimits, SoftDescriptorLimitIsRaisedToTheHardLimit) {
    if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "prlimit missing";
    EngineOptions o;
    o.wrapper = {"/usr/bin/prlimit", "--nofile=100:300", "--"};
    EngineProcess engine(o);
    std::istringstream line(limitLine(engine.process().pid()).substr(14));
    long soft = 0, hard = 0;
    line >> soft >> hard;
    EXPECT_EQ(hard, 300);
    EXPECT_EQ(soft, 300);
}

TEST(EngineLimits, OutOfDescriptorsTheControlApiBacksOffAndAnswersAgain) {
    if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "prlimit missing";
    FakeService service;
    service.answer("/api/check_ip", scramble("US"));
    EngineOptions o;
    o.resourceBaseUrl = service.baseUrl();
    o.wrapper = {"/usr/bin/prlimit", "--nofile=64:64", "--"};
    EngineProcess engine(o);
    const pid_t pid = engine.process().pid();

    // Idle clients of several peers (the API holds 16 of one peer) hold
    // every descriptor the engine has left, and more wait in the listen
    // queue.
    std::vector<int> idle;
    for (int i = 0; i < 120; ++i) {
        idle.push_back(connectFrom("127.0.0." + std::to_string(2 + i / 16), engine.apiPort()));
        ASSERT_GE(idle.back(), 0);
    }
    ASSERT_TRUE(engine.process().waitForOutput("accept: Too many open files", std::chrono::seconds(5)))
        << engine.process().output();
    const double before = cpuSeconds(pid);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double used = cpuSeconds(pid) - before;
    // Retrying at once would keep a core busy (about 3 s here).
    EXPECT_LT(used, 0.3);

    for (int fd : idle) close(fd);
    HttpReply r;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (r.status != 200 && std::chrono::steady_clock::now() < until) {
        r = engine.post("/api/get_server_status");
        if (r.status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(r.body, R"({"code":0,"data":{},"msg":"Started successfully"})")
        << "last error: " << r.error << "\nengine output:\n" << engine.process().output();
}

// One peer's idle connections to the control API cannot take the engine's
// last descriptors: it holds 16 of them, and the proxy ports and other
// peers are still served.
TEST(EngineLimits, OnePeerCannotTakeTheDescriptorsOfTheProxyPorts) {
    if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "prlimit missing";
    EngineOptions o;
    o.wrapper = {"/usr/bin/prlimit", "--nofile=64:64", "--"};
    EngineProcess engine(o);
    std::vector<int> idle;
    for (int i = 0; i < 120; ++i) {
        const int fd = connectFrom("127.0.0.2", engine.apiPort());
        if (fd >= 0) idle.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int client = connectTo(engine.startPort());
    ASSERT_GE(client, 0);
    const std::string greeting("\x05\x01\x00", 3);
    ASSERT_EQ(::send(client, greeting.data(), greeting.size(), MSG_NOSIGNAL), 3);
    char reply[2] = {};
    EXPECT_EQ(::recv(client, reply, 2, MSG_WAITALL), 2) << engine.process().output();
    EXPECT_EQ(std::string(reply, 2), std::string("\x05\x00", 2));
    ::close(client);
    EXPECT_EQ(engine.post("/api/get_server_status").status, 200);
    EXPECT_EQ(engine.process().output().find("Too many open files"), std::string::npos) << engine.process().output();
    for (int fd : idle) ::close(fd);
}

namespace {

// Sends `request` to address:port and returns what comes back before the
// peer closes (empty when it closes without a byte or cannot be reached).
std::string exchange(const std::string& address, int port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buf[4096];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return reply;
}

}  // namespace

// A gateway serves its proxy ports to the network in HALDEN_ALLOWED_PEERS
// and its control API to HALDEN_API_PEERS only (the API takes the proxy
// ports' list when that is unset).
TEST(ControlApiPeers, TheControlApiCanServeFewerPeersThanTheProxyPorts) {
    const std::string lan = lanAddress();
    if (lan.empty()) GTEST_SKIP() << "this machine has no address but loopback";
    struct Case {
        std::string name, apiPeers;
        bool lanReachesApi;
    };
    for (const Case& c : std::vector<Case>{{"API list unset", "", true},
                                           {"API on loopback", "127.0.0.0/8,::1/128", false}}) {
        SCOPED_TRACE(c.name);
        const int start = freePortRange(1);
        const int api = freePort();
        std::map<std::string, std::string> env = {{"HALDEN_ALLOWED_PEERS", "127.0.0.0/8," + lan + "/32"},
                                                  {"HALDEN_RESOURCE_BASE_URL", "http://127.0.0.1:1"},
                                                  {"HALDEN_ENGINE_PASSWORD", "pw"},
                                                  {"HALDEN_API_KEY", kTestApiKey}};
        if (!c.apiPeers.empty()) env["HALDEN_API_PEERS"] = c.apiPeers;
        ChildProcess p(binDir() + "/haldenengine",
                       {"--username", "alice", "--start-port", std::to_string(start), "--port-num", "1",
                        "--api-port", std::to_string(api)},
                       env);
        ASSERT_TRUE(p.waitForOutput("Started"));
        usleep(100000);
        const std::string status = "POST /api/get_server_status HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n"
                                   "X-Halden-Key: " + kTestApiKey + "\r\nConnection: close\r\n\r\n";
        EXPECT_NE(exchange("127.0.0.1", api, status).find("Started successfully"), std::string::npos);
        const std::string fromLan = exchange(lan, api, status);
        EXPECT_EQ(fromLan.find("Started successfully") != std::string::npos, c.lanReachesApi) << fromLan;
        if (!c.lanReachesApi) EXPECT_TRUE(fromLan.empty()) << "a refused peer must be closed before any reply";
        // The proxy port answers the network either way (the port is not
        // bound yet, so the answer is the engine's refusal, not silence).
        const std::string proxied = exchange(lan, start, "GET http://example.test/ HTTP/1.1\r\nHost: example.test\r\n\r\n");
        EXPECT_FALSE(proxied.empty());
    }
}
