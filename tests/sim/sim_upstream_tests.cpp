// haldensim's upstream SOCKS5 server, alone and behind the real engine:
// sign up, list exits, bind one through the engine, relay an HTTP request
// to a local target, report it and see it in the today list.
#include "sim_harness.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

using namespace simtest;

namespace {

// Both forms of the password are needed: the clear one signs in to the SOCKS5 upstream, and the
// scrambled pwd goes with line list queries. Tests build altered accounts by position, such as
// {user, password, "stale", pwd}, so the field order matters.
struct Account {
    std::string user, password, session, pwd;
};

Account SignUp(const Sim& sim, const std::string& email, const std::string& password) {
    const Json j = Http(sim.account + "/v2/user/register",
                        {{"email", email}, {"password", password}, {"re_password", password}})
                       .json();
    EXPECT_EQ(j["code"], 0) << j.dump();
    return {j["data"]["info"]["username"], password, j["data"]["session_id"], j["data"]["info"]["pwd"]};
}

// Returns just the "data" part, so a refused query shows up in the caller as missing lines, not as
// an error code.
Json Lines(const Sim& sim, const Account& a, Fields filters) {
    Fields f{{"user", Scramble(a.user)}, {"pwd", a.pwd}};
    for (auto& x : filters) f.push_back(x);
    return Http(sim.resource + "/api/get_line_list", f).json()["data"];
}

// Joins the parts with dashes: user, country code, city, serial, server, session, 21600, address
// and mark, as in "henry-US-Dallas-<sn>-<server>-<session>-21600-<ip>-1" for an exit in Dallas. sn
// and server must be passed unscrambled, while the line list delivers them scrambled.
std::string RelayName(const Account& a, const std::string& sn, const std::string& server, const Json& line,
                      const std::string& last = "1") {
    return a.user + "-" + line["code"].get<std::string>() + "-" + line["city"].get<std::string>() + "-" + sn + "-" +
           server + "-" + a.session + "-21600-" + line["ip"].get<std::string>() + "-" + last;
}

// The last entry belongs to the latest connection attempt. The result refers into the argument, so
// with a temporary list it must be used within the same statement or copied. The list must not be
// empty.
const Json& LastName(const Json& names) { return names.back(); }

// Greets the upstream at "host:port" and waits `ms` for any answer: the bytes
// it sent, "closed" when it closed, "" when it kept silent and open.
std::string AnswerToGreeting(const std::string& hostPort, int ms) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(std::stoi(hostPort.substr(hostPort.rfind(':') + 1))));
    ::inet_pton(AF_INET, hostPort.substr(0, hostPort.rfind(':')).c_str(), &a.sin_addr);
    // This value survives if connect or send fails, so a dead port can't be mistaken for a silent
    // one.
    std::string answer = "no connection";
    // The three bytes are a SOCKS5 greeting: version 5, one method offered, method 2 (user name
    // and password). MSG_NOSIGNAL turns a write to a closed connection into an error instead of a
    // SIGPIPE that would end the test program.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::send(fd, "\x05\x01\x02", 3, MSG_NOSIGNAL) == 3) {
        pollfd p{fd, POLLIN, 0};
        // From here on, a poll that times out leaves the answer empty, which means open but
        // silent.
        answer.clear();
        // poll also returns 1 when the other side closes. recv then yields no bytes, and that
        // becomes "closed".
        if (::poll(&p, 1, ms) == 1) {
            char buf[16];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            answer = n > 0 ? std::string(buf, static_cast<size_t>(n)) : "closed";
        }
    }
    ::close(fd);
    return answer;
}

}  // namespace

TEST(SimUpstream, RelaysOnlyNamesOfKnownAccountsExitsAndSessions) {
    TinyServer target("hello from the target");
    // The simulator sends connections for target.test:80 to the local server, so the test needs
    // neither DNS nor a real host of that name.
    Sim sim({"--connect-to", "target.test:80=127.0.0.1:" + std::to_string(target.port())});
    const Account a = SignUp(sim, "henry@example.test", "henry-pass");
    const Json line = Lines(sim, a, {{"num", "1"}})[0];
    const std::string sn = Unscramble(line["sn"]), server = Unscramble(line["server"]);
    // With socks5h the client passes the host name on unresolved. With plain socks5 it would try
    // to look up target.test itself and fail.
    const std::string upstream = "socks5h://" + Unscramble(line["forward"]);

    // This accepted name is the baseline: most cases below change one part of it, so the reason
    // they get can be traced to that part.
    const HttpResult ok = GetVia("http://target.test/", upstream, RelayName(a, sn, server, line), a.password);
    EXPECT_EQ(ok.body, "hello from the target") << ok.error;
    EXPECT_TRUE(LastName(sim.AdminGet("/admin/upstream/names"))["ok"]);
    EXPECT_EQ(LastName(sim.AdminGet("/admin/upstream/names"))["target"], "target.test:80");

    struct Case {
        const char* what;
        std::string user, password, reason;
    };
    // reason must match the upstream's text exactly. The malformed case has only two parts,
    // "henry-US", and the last case changes the final mark from "1" to "2".
    const std::vector<Case> refused = {
        {"wrong password", RelayName(a, sn, server, line), "wrong-pass", "wrong password"},
        {"forged serial", RelayName(a, "00ff00ff00ff00ff", server, line), a.password, "unknown exit"},
        {"serial of another server", RelayName(a, sn, server + "x", line), a.password, "unknown exit"},
        {"old session", RelayName({a.user, a.password, "stale", a.pwd}, sn, server, line), a.password,
         "session is not the account's"},
        {"unknown account", RelayName({"nobody", a.password, a.session, a.pwd}, sn, server, line), a.password,
         "unknown account"},
        {"malformed", a.user + "-US", a.password, "malformed user name"},
        {"other charging mark", RelayName(a, sn, server, line, "2"), a.password, "unknown charging mark"},
    };
    for (const auto& c : refused) {
        const int before = target.hits();
        const HttpResult r = GetVia("http://target.test/", upstream, c.user, c.password);
        EXPECT_FALSE(r.error.empty()) << c.what;
        // An unchanged hit count shows that the upstream refused before it contacted the target.
        EXPECT_EQ(target.hits(), before) << c.what;
        // The entry is copied because the list it comes from is a temporary that ends with this
        // statement.
        const Json last = LastName(sim.AdminGet("/admin/upstream/names"));
        EXPECT_FALSE(last["ok"]) << c.what;
        EXPECT_EQ(last["reason"], c.reason) << c.what;
    }

    // Exits marked offline and the admin's refuse, drop and stall modes.
    sim.Admin("/admin/exits", {{"sns", {sn}}, {"online", false}});
    EXPECT_FALSE(GetVia("http://target.test/", upstream, RelayName(a, sn, server, line), a.password).error.empty());
    // The exit goes back online first; otherwise the failures below could come from the exit
    // instead of the mode being tested.
    sim.Admin("/admin/exits", {{"sns", {sn}}, {"online", true}});
    for (const char* mode : {"refuse", "drop"}) {
        sim.Admin("/admin/upstream", {{"mode", mode}});
        EXPECT_FALSE(GetVia("http://target.test/", upstream, RelayName(a, sn, server, line), a.password).error.empty())
            << mode;
    }
    // Stalled: the connection is taken and the greeting never answered.
    sim.Admin("/admin/upstream", {{"mode", "stall"}});
    // An empty answer means the connection stayed open without a byte for 300 ms. A dropped one
    // would give "closed".
    EXPECT_EQ(AnswerToGreeting(Unscramble(line["forward"]), 300), "");
    sim.Admin("/admin/upstream", {{"mode", "accept"}});
    // The reply picks version 5 and method 2, the one that was offered. The 2000 ms are only an
    // upper limit, since poll returns as soon as data arrives.
    EXPECT_EQ(AnswerToGreeting(Unscramble(line["forward"]), 2000), std::string("\x05\x02", 2));
    EXPECT_EQ(GetVia("http://target.test/", upstream, RelayName(a, sn, server, line), a.password).body,
              "hello from the target");
}

TEST(SimEndToEnd, BindThroughTheEngineRelayReportAndList) {
    TinyServer target("page behind the exit");
    Sim sim({"--connect-to", "target.test:80=127.0.0.1:" + std::to_string(target.port())});
    const Account a = SignUp(sim, "iris@example.test", "iris-pass");
    // Fixing country and state keeps the area part of the relay names predictable for the prefix
    // check below.
    const Json lines = Lines(sim, a, {{"country", "US"}, {"state", "Texas"}, {"num", "3"}});
    ASSERT_EQ(lines.size(), 3u);
    const Json& line = lines[0];

    const int port = FreePort(), api = FreePort(), extractPort = FreePort();
    // The two base URLs in the environment point the engine at the simulator, so its account and
    // resource calls end up there.
    Child engine({HALDENENGINE_BIN, "--username", a.user, "--password", a.password, "--start-port",
                  std::to_string(port), "--port-num", "1", "--api-port", std::to_string(api), "--session", a.session},
                 {"HALDEN_ACCOUNT_BASE_URL=" + sim.account, "HALDEN_RESOURCE_BASE_URL=" + sim.resource,
                  "HALDEN_ALLOWED_PEERS=127.0.0.0/8,::1/128", "HALDEN_API_KEY=" + halden::test::kTestApiKey});
    const std::string control = "http://127.0.0.1:" + std::to_string(api);
    const std::vector<std::string> key = {"X-Halden-Key: " + halden::test::kTestApiKey};
    // Waits up to 200 x 25 ms = 5 seconds for the engine's control interface. The ASSERT after the
    // loop asks once more and prints the engine's output if it never came up.
    for (int i = 0; i < 200 && Http(control + "/api/get_server_status", {}, key).status != 200; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_EQ(Http(control + "/api/get_server_status", {}, key).status, 200) << engine.Output();

    // The serial is a separate argument so that a forged one can be sent with an otherwise genuine
    // line.
    auto bind = [&](const Json& l, const std::string& sn) {
        const std::string area = l["country"].get<std::string>() + "-" + l["state"].get<std::string>() + "-" +
                                 l["city"].get<std::string>();
        std::string compact;
        // Spaces are dropped from the area, so "United States-Texas-Dallas" is sent as
        // "UnitedStates-Texas-Dallas".
        std::copy_if(area.begin(), area.end(), std::back_inserter(compact), [](char c) { return c != ' '; });
        const HttpResult r = Http(control + "/api/set_port_session",
                                  {{"user_session", Scramble(a.user)}, {"sn", sn}, {"server", l["server"]},
                                   {"area", compact}, {"port", std::to_string(port)}, {"session_id", a.session},
                                   {"forward", l["forward"]}, {"ip", l["ip"]}, {"sync", "1"}},
                                  key);
        // The engine scrambles its reply. The false argument makes a body that is not JSON give a
        // discarded value instead of throwing.
        return Json::parse(Unscramble(r.body), nullptr, false);
    };
    // A forged serial fails the engine's probe at the upstream.
    EXPECT_EQ(bind(line, Scramble("feedfacefeedface"))["msg"], "proxy failed");
    // Binds the same port as the forged attempt, so a failed probe must leave the port usable.
    const Json bound = bind(line, line["sn"]);
    ASSERT_EQ(bound["code"], 0) << bound.dump() << engine.Output();

    const std::string proxyPort = std::to_string(port);
    // The one bound port has to serve SOCKS5 clients here and HTTP proxy clients on the next line.
    EXPECT_EQ(GetVia("http://target.test/", "socks5h://127.0.0.1:" + proxyPort).body, "page behind the exit");
    EXPECT_EQ(GetVia("http://target.test/", "http://127.0.0.1:" + proxyPort).body, "page behind the exit");

    // The probe and the relay both reached the upstream with names composed
    // from the account, the exit and the session.
    bool sawProbe = false, sawRelay = false;
    // The engine builds its names from the compact area, with "UnitedStates-Texas" where RelayName
    // puts country code and city. The probe then ends in "-AUTH" and relayed traffic in "-1".
    const std::string prefix = a.user + "-UnitedStates-Texas-" + Unscramble(line["sn"]) + "-" +
                               Unscramble(line["server"]) + "-" + a.session + "-21600-" + line["ip"].get<std::string>();
    // The whole list is searched because it also holds the refused forged probe and more than one
    // relay. The ok flag keeps refused attempts from counting.
    for (const auto& n : sim.AdminGet("/admin/upstream/names")) {
        if (n["user"] == prefix + "-AUTH" && n["ok"] == true) sawProbe = true;
        if (n["user"] == prefix + "-1" && n["ok"] == true) sawRelay = true;
    }
    EXPECT_TRUE(sawProbe);
    EXPECT_TRUE(sawRelay);

    // The app reports the binding; it shows in the today list.
    const std::string now = std::to_string(time(nullptr));
    const Json put = Http(sim.resource + "/api/put_tl",
                          {{"username", Scramble(a.user)}, {"sn", line["sn"]}, {"server", line["server"]},
                           {"bind_port", proxyPort}, {"bind_time", now}, {"ip", line["ip"]}, {"code", line["code"]},
                           {"state", line["state"]}, {"city", line["city"]}, {"area", "UnitedStates-Texas"}},
                          {"session-id: " + a.session})
                         .json();
    EXPECT_EQ(put["code"], 0);
    const Json today = Http(sim.resource + "/api/get_tl", {{"username", Scramble(a.user)}}).json()["data"];
    // One entry is the baseline here; the extraction below has to raise it to two.
    ASSERT_EQ(today.size(), 1u);
    EXPECT_EQ(Unscramble(today[0]["ip"]), line["ip"]);
    EXPECT_EQ(today[0]["bind_time"], now);

    // Extraction through the engine: balance, line list, binding, report.
    const HttpResult ex = Http(control + "/v1/ips?country=de&num=1&t=json&port=" + std::to_string(extractPort), {}, key,
                               false);
    const Json extracted = ex.json();
    // Extraction reports success as code 1, unlike the 0 used by the other calls in this test.
    ASSERT_EQ(extracted["code"], 1) << ex.body;
    EXPECT_EQ(extracted["data"][0]["country"], "Germany");
    // The engine's report may arrive after its reply, so the today list is polled for up to 100 x
    // 20 ms = 2 seconds before the final check.
    for (int i = 0; i < 100 && Http(sim.resource + "/api/get_tl", {{"username", Scramble(a.user)}}).json()["data"].size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(Http(sim.resource + "/api/get_tl", {{"username", Scramble(a.user)}}).json()["data"].size(), 2u);
    // The extracted exit gets its own port and must relay like the one bound by hand.
    EXPECT_EQ(GetVia("http://target.test/", "socks5h://127.0.0.1:" + std::to_string(extractPort)).body,
              "page behind the exit");
    // The test itself makes no call to this path, so a recorded request must have come from the
    // engine.
    EXPECT_FALSE(sim.AdminGet("/admin/requests?path=/v2/log/tiqu").empty());
}
