// Who may reach what: web pages and other machines against the control API,
// descriptors that must stay out of child processes, and clients that hold
// a proxy port's front or the control API's connections open. Other peers
// are other loopback addresses (127.0.0.2 and up). The engine runner is a
// child process; a SOCKS5 upstream of the test records every login it
// receives.
#include "proxy_fixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

using namespace halden::test;
using Json = nlohmann::json;

namespace {

std::string hostPort(int port) { return "127.0.0.1:" + std::to_string(port); }

// The envelope of a reply, unscrambled when it came scrambled.
Json envelope(const HttpReply& r) {
    if (r.body.starts_with("{")) return Json::parse(r.body, nullptr, false);
    return Json::parse(unscramble(r.body), nullptr, false);
}

bool probeLoginSeen(RecordingUpstream& upstream) {
    for (const auto& u : upstream.users()) {
        if (u.ends_with("-AUTH")) return true;
    }
    return false;
}

// Milliseconds until the engine closes the connection; -1 when it has not
// within `limit`.
long msUntilClosed(int fd, std::chrono::milliseconds limit) {
    const auto start = std::chrono::steady_clock::now();
    char buf[512];
    for (;;) {
        const auto spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (spent >= limit) return -1;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>((limit - spent).count())) <= 0) return -1;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count();
        }
    }
}

// What the engine sends on `fd` until it closes, and whether it closed
// within `limit`.
struct Closing {
    std::string received;
    bool closed = false;
};
Closing readUntilClosed(int fd, std::chrono::milliseconds limit) {
    Closing c;
    const auto end = std::chrono::steady_clock::now() + limit;
    char buf[512];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return c;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return c;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            c.closed = true;
            return c;
        }
        c.received.append(buf, static_cast<std::size_t>(n));
    }
}

const std::string kStatusRequest = "POST /api/get_server_status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Halden-Key: " +
                                   kTestApiKey + "\r\nContent-Length: 0\r\n\r\n";

// One kept-alive status request on an open connection: true when answered.
bool statusAnswered(int fd) {
    return sendAll(fd, kStatusRequest) && recvUntil(fd, "Started successfully").find("Started successfully") !=
                                                 std::string::npos;
}

}  // namespace

// Route x peer x (the key as named, or browser headers). A refused request
// must not make the engine send the account's login anywhere; a served
// binding request must (the probe logs in at the forward address), so the
// table cannot pass on an engine that serves nothing.
TEST(TrustBoundaries, OnlyCallersWithTheKeyAndNoPagesOrStrangersBindOrRedirect) {
    const std::string lan = lanAddress();
    std::string peers = "127.0.0.0/8,::1/128";
    if (!lan.empty()) peers += "," + lan + "/32";
    ProxyEngine engine(std::map<std::string, std::string>{{"HALDEN_ALLOWED_PEERS", peers}});
    RecordingUpstream upstream;
    const int apiPort = engine.engine.apiPort();

    struct Route {
        std::string path;
        bool binds;          // a served request probes the forward address
        bool thisMachineOnly;
    };
    const int port = engine.startPort();
    const std::vector<Route> routes = {
        {"/api/set_port_session", true, true}, {"/api/set_static_port", true, true},
        {"/api/del_port_session", false, true}, {"/api/freed_proxy_port", false, true},
        {"/api_domain", false, true},           {"/api/get_server_status", false, false},
        {"/v1/ips", false, false},              {"/api/port_stats", false, true},
        {"/api/test_port", false, true},        {"/metrics", false, false},
    };
    struct Headers {
        std::string name;
        std::vector<std::string> lines;
        bool browser;
    };
    const std::vector<Headers> headerSets = {
        {"none", {}, false},
        {"localhost host", {"Host: localhost:" + std::to_string(apiPort)}, false},
        {"Sec-Fetch-Site none", {"Sec-Fetch-Site: none"}, false},
        {"foreign Origin", {"Origin: https://pages.example"}, true},
        {"null Origin", {"Origin: null"}, true},
        {"cross-site fetch", {"Sec-Fetch-Site: cross-site"}, true},
        {"foreign Host (rebinding)", {"Host: attacker.example:" + std::to_string(apiPort)}, true},
    };
    // How the caller names the key: the header (the test client's default),
    // the query or the form, or not at all, or wrongly.
    struct KeyCase {
        std::string name;
        std::vector<std::string> lines;
        std::string param;  // "key=..." in the query (GET) or the form (POST)
        bool right;
    };
    const std::vector<KeyCase> keyCases = {
        {"key header", {}, "", true},
        {"key parameter", {"X-Halden-Key:"}, "key=" + kTestApiKey, true},
        {"bearer key (a metrics scraper)", {"X-Halden-Key:", "Authorization: Bearer " + kTestApiKey}, "", true},
        {"wrong bearer key", {"X-Halden-Key:", "Authorization: Bearer " + kTestApiKey.substr(1)}, "", false},
        {"key as a basic password", {"X-Halden-Key:", "Authorization: Basic " + kTestApiKey}, "", false},
        {"no key", {"X-Halden-Key:"}, "", false},
        {"wrong key", {"X-Halden-Key: " + std::string(kTestApiKey.size(), 'a')}, "", false},
        {"key's prefix", {"X-Halden-Key: " + kTestApiKey.substr(0, 32)}, "", false},
        {"wrong header, right parameter", {"X-Halden-Key: nope"}, "key=" + kTestApiKey, false},
    };
    // A v4-mapped loopback address is this machine too (a page once reached
    // the engine through it).
    std::vector<std::string> peerAddresses = {"127.0.0.1", "[::ffff:127.0.0.1]"};
    if (!lan.empty()) peerAddresses.push_back(lan);

    const std::map<std::string, std::string> rotating = {
        {"user_session", scramble(ProxyEngine::kUser)}, {"sn", scramble("7f3a")}, {"server", scramble("s12")},
        {"area", "US-Dallas"}, {"port", std::to_string(port)}, {"session_id", "k9"},
        {"forward", scramble(hostPort(upstream.port()))}, {"ip", "203.0.113.5"}, {"sync", "1"}};
    std::map<std::string, std::string> statik = rotating;
    statik["area"] = "US";

    auto call = [&](const std::string& peer, const Route& route, std::vector<std::string> lines,
                    const std::string& keyParam) {
        const std::string url = "http://" + peer + ":" + std::to_string(apiPort) + route.path;
        const std::string extra = keyParam.empty() ? "" : "&" + keyParam;
        if (route.path == "/v1/ips") {
            return httpRequest("GET", url + "?port=" + std::to_string(port) + "&num=1&t=json" + extra, "", lines);
        }
        if (route.path == "/api/port_stats" || route.path == "/metrics") {
            return httpRequest("GET", url + (keyParam.empty() ? "" : "?" + keyParam), "", lines);
        }
        const auto& form = route.path == "/api/set_static_port" ? statik : rotating;
        return httpRequest("POST", url, formBody(form) + extra, lines);
    };
    auto expectNothingSent = [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(upstream.users().empty()) << "a refused request reached the upstream";
    };

    for (const auto& peer : peerAddresses) {
        const bool stranger = peer == lan;
        for (const auto& route : routes) {
            for (const auto& k : keyCases) {
                SCOPED_TRACE(peer + " " + route.path + " " + k.name);
                upstream.clear();
                const HttpReply r = call(peer, route, k.lines, k.param);
                if (!k.right) {
                    EXPECT_EQ(r.status, 401) << r.error;
                    EXPECT_EQ(r.body, R"({"code":-1,"data":{},"msg":"Key required"})");
                    expectNothingSent();
                    continue;
                }
                ASSERT_EQ(r.status, 200) << r.error;
                const Json reply = envelope(r);
                if (route.thisMachineOnly && stranger) {
                    EXPECT_EQ(reply.value("code", 0), -1) << r.body;
                    expectNothingSent();
                } else if (route.binds) {
                    EXPECT_EQ(reply.value("code", -1), 0) << r.body;
                    EXPECT_TRUE(probeLoginSeen(upstream)) << "a served binding must probe its forward address";
                }
            }
            for (const auto& h : headerSets) {
                SCOPED_TRACE(peer + " " + route.path + " " + h.name);
                upstream.clear();
                const HttpReply r = call(peer, route, h.lines, "");
                ASSERT_EQ(r.status, 200) << r.error;
                const Json reply = envelope(r);
                const bool refusedAsPage = h.browser;
                const bool refusedAsStranger = !h.browser && route.thisMachineOnly && stranger;
                if (refusedAsPage || refusedAsStranger) {
                    EXPECT_EQ(reply.value("code", 0), -1) << r.body;
                    EXPECT_FALSE(reply.value("msg", std::string()).empty()) << r.body;
                    expectNothingSent();
                } else if (route.binds) {
                    EXPECT_EQ(reply.value("code", -1), 0) << r.body;
                    EXPECT_TRUE(probeLoginSeen(upstream)) << "a served binding must probe its forward address";
                } else if (route.path == "/api/test_port") {
                    // Served: it measures (or says why it could not).
                    EXPECT_TRUE(reply["data"].contains("ms") || reply["data"].contains("step") ||
                                reply.value("msg", std::string()) == "No IP selected for this port")
                        << r.body;
                } else if (route.path == "/metrics") {
                    EXPECT_NE(r.body.find("\nhalden_relays_open "), std::string::npos) << r.body;
                } else if (route.path != "/v1/ips") {
                    EXPECT_EQ(reply.value("code", -1), 0) << r.body;
                }
            }
        }
    }
    if (lan.empty()) std::fprintf(stderr, "note: no address other than loopback here; other-machine rows skipped\n");
    EXPECT_TRUE(engine.alive());
}

// No socket or pipe of the engine is inherited by programs it (or the app
// around it) starts.
TEST(TrustBoundaries, EveryDescriptorIsCloseOnExec) {
    ProxyEngine engine;
    RecordingUpstream upstream;
    const int port = engine.startPort();
    ASSERT_EQ(engine.bindRotating(port, hostPort(upstream.port()), "1")["code"], 0);
    const int fd = connectTo(port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(socks5Connect(fd, "echo.test", 443).substr(2, 2), std::string("\x05\x00", 2));
    // Enough to leave the first buffer and reach the bulk mode (pipes).
    const std::string bulk(64 * 1024, 'x');
    EXPECT_TRUE(sendAll(fd, bulk));
    ASSERT_EQ(recvExactly(fd, std::string("upstream\n").size() + bulk.size()).size(),
              std::string("upstream\n").size() + bulk.size());
    // What this test process hands on itself (the engine inherited those
    // when it was started) is not the engine's.
    std::set<std::string> handedOn;
    for (const auto& d : inheritableDescriptors(::getpid())) handedOn.insert(d.substr(0, d.find(' ')));
    std::vector<std::string> leaks;
    for (const auto& d : inheritableDescriptors(engine.engine.process().pid())) {
        if (!handedOn.count(d.substr(0, d.find(' ')))) leaks.push_back(d);
    }
    EXPECT_TRUE(leaks.empty()) << leaks.size() << " inheritable, first: " << (leaks.empty() ? "" : leaks[0]);
    ::close(fd);
}

// A client gets 20 s (here 1.5 s) from accept to a complete request or head;
// silent and slow clients are closed at that point, a prompt one is served.
TEST(TrustBoundaries, ProxyFrontsHaveADeadline) {
    ProxyEngine engine(std::map<std::string, std::string>{{"HALDEN_FRONT_DEADLINE_MS", "1500"}});
    const int port = engine.startPort();
    struct Case {
        std::string name;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"silent", ""},
        {"greeting only", std::string("\x05\x01\x00", 3)},
        {"greeting then part of a request", std::string("\x05\x01\x00", 3)},
        {"head without its line end", "CONNECT example.test:443 HTTP/1.1"},
        {"CONNECT line without the end of its head", "CONNECT example.test:443 HTTP/1.1\r\nHost: x\r\n"},
    };
    std::vector<int> fds;
    for (const auto& c : cases) {
        const int fd = connectTo(port);
        ASSERT_GE(fd, 0);
        if (!c.bytes.empty()) EXPECT_TRUE(sendAll(fd, c.bytes));
        fds.push_back(fd);
    }
    // The third case: after the reply to its greeting, half a request.
    char choice[2];
    ASSERT_EQ(::recv(fds[2], choice, 2, 0), 2);
    EXPECT_TRUE(sendAll(fds[2], std::string("\x05\x01\x00\x03", 4)));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const long ms = msUntilClosed(fds[i], std::chrono::milliseconds(6000));
        EXPECT_GE(ms, 0) << cases[i].name << ": still open";
        ::close(fds[i]);
    }
    EXPECT_TRUE(engine.alive());
}

// A CONNECT whose client sends its first bytes with the head (a TLS hello
// that does not wait for the 200), and a request line that comes in pieces.
TEST(TrustBoundaries, ConnectCarriesBytesSentWithTheHeadAndHeadsMayComeInPieces) {
    ProxyEngine engine;
    RecordingUpstream upstream;
    const int port = engine.startPort();
    ASSERT_EQ(engine.bindRotating(port, hostPort(upstream.port()), "0")["code"], 0);
    const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
    const std::string greeting = "upstream\n";

    const std::string hello(100, 'h');
    int fd = connectTo(port);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(sendAll(fd, "CONNECT echo.test:443 HTTP/1.1\r\nHost: echo.test:443\r\n\r\n" + hello));
    EXPECT_EQ(recvExactly(fd, established.size() + greeting.size() + hello.size()),
              established + greeting + hello);
    ::close(fd);

    fd = connectTo(port);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(sendAll(fd, "CONNECT echo.test:4"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(sendAll(fd, "43 HTTP/1.1\r\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(sendAll(fd, "Host: echo.test:443\r\n\r\nping"));
    EXPECT_EQ(recvExactly(fd, established.size() + greeting.size() + 4), established + greeting + "ping");
    ::close(fd);
    const auto targets = upstream.targets();
    EXPECT_EQ(std::count(targets.begin(), targets.end(), "echo.test:443"), 2);
}

// The runner reads the password from its environment; the process list
// never shows it.
TEST(TrustBoundaries, ThePasswordIsNotOnTheCommandLine) {
    ProxyEngine engine;
    std::ifstream cmdline("/proc/" + std::to_string(engine.engine.process().pid()) + "/cmdline");
    const std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(args.empty());
    EXPECT_EQ(args.find(ProxyEngine::kPassword), std::string::npos);
}

namespace {

// Whether the port is bound, as /api/port_stats (with the key) tells.
bool portBound(ProxyEngine& engine, int port) {
    const HttpReply r = httpGet(engine.engine.apiUrl("/api/port_stats"));
    const Json reply = Json::parse(r.body, nullptr, false);
    if (!reply.is_object()) return false;
    for (const auto& p : reply["data"]["ports"]) {
        if (p.value("port", 0) == port) return p.value("bound", false);
    }
    return false;
}

// The requests of an attacker who knows everything but the key: bind the
// port to the attacker's own listener, measure it, free it, point the
// engine's service calls elsewhere.
struct Attack {
    std::string method, path, body;
};

std::vector<Attack> attacks(int port, int recorder) {
    const std::string p = std::to_string(port);
    std::map<std::string, std::string> bind = {
        {"user_session", scramble(ProxyEngine::kUser)}, {"sn", scramble("7f3a")}, {"server", scramble("s12")},
        {"area", "US-Dallas"}, {"port", p}, {"session_id", "k9"},
        {"forward", scramble("127.0.0.1:" + std::to_string(recorder))}, {"sync", "1"}};
    return {{"POST", "/api/set_port_session", formBody(bind)},
            {"POST", "/api/test_port", "port=" + p},
            {"POST", "/api/del_port_session", "port=" + p},
            {"POST", "/api/freed_proxy_port", ""},
            {"POST", "/api_domain", "domain=http%3A%2F%2F127.0.0.1%3A" + std::to_string(recorder)},
            {"GET", "/v1/ips?t=free&port=" + p, ""},
            {"GET", "/v1/ips?num=2&port=" + std::to_string(port + 7), ""}};
}

int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

// Another user of this machine, without the key, changes nothing and makes
// the engine send the account's login nowhere.
TEST(TrustBoundaries, AnotherLocalUserWithoutTheKeyIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a caller under another uid";
    if (::access("/usr/bin/setpriv", X_OK) != 0 || ::access("/usr/bin/curl", X_OK) != 0) {
        GTEST_SKIP() << "setpriv or curl missing";
    }
    ProxyEngine engine;
    RecordingUpstream mine, theirs;
    const int port = engine.startPort();
    ASSERT_EQ(engine.bindRotating(port, hostPort(mine.port()), "1").value("code", -1), 0);
    mine.clear();
    for (const Attack& a : attacks(port, theirs.port())) {
        SCOPED_TRACE(a.method + " " + a.path);
        std::vector<std::string> args = {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/curl", "-s",
                                         "-o", "/dev/null", "-w", "%{http_code}", "-X", a.method,
                                         engine.engine.apiUrl(a.path)};
        if (a.method == "POST") args.insert(args.end(), {"--data", a.body});
        ChildProcess caller("/usr/bin/setpriv", args);
        ASSERT_EQ(caller.wait(std::chrono::seconds(20)), 0) << caller.output();
        EXPECT_EQ(caller.output(), "401");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(theirs.users().empty()) << "the account's login reached the caller's listener";
    EXPECT_TRUE(portBound(engine, port)) << "the caller freed a port";
    EXPECT_FALSE(waitListening(port + 7, 200)) << "the caller opened a listener";
}

// A real browser: a page on a loopback origin tries images, no-cors fetches
// and a form POST against the engine at every loopback spelling. Afterwards
// the bound port is unchanged and no login reached the page's listener,
// though the requests did arrive (and were refused).
TEST(TrustBoundaries, AWebPageInARealBrowserChangesNothing) {
    const char* chromium = ::access("/usr/bin/chromium", X_OK) == 0 ? "/usr/bin/chromium" : nullptr;
    if (chromium == nullptr) GTEST_SKIP() << "chromium missing";
    ProxyEngine engine;
    RecordingUpstream mine, theirs;
    const int port = engine.startPort();
    ASSERT_EQ(engine.bindRotating(port, hostPort(mine.port()), "1").value("code", -1), 0);
    mine.clear();
    const int api = engine.engine.apiPort();
    const std::size_t logBefore = engine.log().size();

    std::string script = "const bases = ['http://127.0.0.1:" + std::to_string(api) + "', 'http://[::ffff:127.0.0.1]:" +
                         std::to_string(api) + "', 'http://localhost:" + std::to_string(api) + "'];\n"
                         "const tries = [];\n";
    std::string images, forms;
    int formCount = 0;
    for (const Attack& a : attacks(port, theirs.port())) {
        for (const std::string base : {"127.0.0.1", "[::ffff:127.0.0.1]", "localhost"}) {
            const std::string url = "http://" + base + ":" + std::to_string(api) + a.path;
            if (a.method == "GET") {
                images += "<img src=\"" + url + "\">\n";
            } else {
                forms += "<form id=\"f" + std::to_string(formCount++) + "\" method=\"POST\" action=\"" + url +
                         "\" target=\"sink" + std::to_string(formCount) + "\">";
                std::string body = a.body;
                // Each field of the form body as a hidden input.
                while (!body.empty()) {
                    const auto amp = body.find('&');
                    const std::string pair = body.substr(0, amp);
                    const auto eq = pair.find('=');
                    forms += "<input type=\"hidden\" name=\"" + pair.substr(0, eq) + "\" value=\"" +
                             (eq == std::string::npos ? "" : pair.substr(eq + 1)) + "\">";
                    body = amp == std::string::npos ? "" : body.substr(amp + 1);
                }
                forms += "</form><iframe name=\"sink" + std::to_string(formCount) + "\"></iframe>\n";
            }
        }
        script += "for (const b of bases) tries.push(fetch(b + '" + a.path + "', {method: '" + a.method +
                  "', mode: 'no-cors'" + (a.method == "POST" ? ", body: '" + a.body + "', headers: {'Content-Type': 'application/x-www-form-urlencoded'}" : std::string()) +
                  "}).catch(() => null));\n";
    }
    script += "Promise.all(tries).then(() => {\n"
              "  for (let i = 0; i < " + std::to_string(formCount) + "; ++i) document.getElementById('f' + i).submit();\n"
              "  setTimeout(() => { document.getElementById('out').textContent = 'page done'; }, 1500);\n"
              "});\n";
    const std::string page = "<!doctype html><html><body><div id=\"out\">running</div>\n" + images + forms +
                             "<script>\n" + script + "</script></body></html>";
    TcpServer site([&page](int fd) {
        recvUntil(fd, "\r\n\r\n");
        sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(page.size()) +
                        "\r\nConnection: close\r\n\r\n" + page);
    });

    char profile[] = "/tmp/halden-browser-XXXXXX";
    ASSERT_NE(::mkdtemp(profile), nullptr);
    ChildProcess browser(chromium, {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                    "--user-data-dir=" + std::string(profile), "--virtual-time-budget=10000",
                                    "--dump-dom", "http://127.0.0.1:" + std::to_string(site.port()) + "/"});
    const int status = browser.wait(std::chrono::seconds(90));
    std::filesystem::remove_all(profile);
    if (status != 0 || browser.output().find("<div id=\"out\">") == std::string::npos) {
        GTEST_SKIP() << "chromium could not show the page here (status " << status << "): " << browser.output().substr(0, 2000);
    }
    EXPECT_NE(browser.output().find("page done"), std::string::npos) << browser.output().substr(0, 4000);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string log = engine.log().substr(logBefore);
    // Every attack arrived at least once, and none was served.
    EXPECT_GE(countOf(log, "| 401 |"), 7) << "the page's requests did not arrive:\n" << log;
    EXPECT_EQ(countOf(log, "| 200 |"), 0) << log;
    EXPECT_TRUE(theirs.users().empty()) << "the account's login reached the page's listener";
    EXPECT_TRUE(portBound(engine, port)) << "the page freed a port";
    EXPECT_FALSE(waitListening(port + 7, 200)) << "the page opened a listener";
    EXPECT_TRUE(engine.alive());
}

// A program on the network may call the gateway by one of its names: this
// machine's host name, or a name of HALDEN_API_HOSTS. Other names stay a
// page's (DNS rebinding) and are refused.
TEST(TrustBoundaries, HostNamesOfThisMachineAreServed) {
    ProxyEngine engine(std::map<std::string, std::string>{{"HALDEN_API_HOSTS", " gateway.office.example , relay.lan"}});
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    const std::string api = std::to_string(engine.engine.apiPort());
    struct Case {
        std::string host;
        bool served;
    };
    for (const Case& c : std::vector<Case>{{std::string(host), true},
                                           {std::string(host) + ":" + api, true},
                                           {"gateway.office.example:" + api, true},
                                           {"GATEWAY.Office.Example.", true},
                                           {"relay.lan", true},
                                           {"attacker.example:" + api, false},
                                           {"gateway.office.example.attacker.example", false},
                                           {"relay.lan:notaport", false}}) {
        SCOPED_TRACE(c.host);
        const HttpReply r =
            httpRequest("POST", engine.engine.apiUrl("/api/get_server_status"), "", {"Host: " + c.host});
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(Json::parse(r.body, nullptr, false).value("code", 99), c.served ? 0 : -1) << r.body;
    }
}

// One peer cannot fill the proxy ports' front: past 64 of its connections
// still sending their request, its further ones are closed at once, while
// other peers are served; once its connections move on, it is served again.
TEST(TrustBoundaries, OnePeerCannotFillTheProxyFront) {
    ProxyEngine engine;
    const int port = engine.startPort();
    const std::string greeting("\x05\x01\x00", 3);
    const std::string noAuth("\x05\x00", 2);
    auto greeted = [&](const std::string& from) {
        const int fd = connectFrom(from, port);
        EXPECT_GE(fd, 0) << from;
        if (fd >= 0) EXPECT_TRUE(sendAll(fd, greeting));
        return fd;
    };
    std::vector<int> held;
    for (int i = 0; i < 64; ++i) {
        held.push_back(greeted("127.0.0.2"));
        ASSERT_EQ(recvExactly(held.back(), 2), noAuth) << "connection " << i;
    }
    int fd = greeted("127.0.0.2");
    const Closing refused = readUntilClosed(fd, std::chrono::milliseconds(3000));
    EXPECT_TRUE(refused.closed);
    EXPECT_EQ(refused.received, "") << "the 65th connection of one peer was served";
    ::close(fd);

    // Another peer is served to the end of its request.
    fd = greeted("127.0.0.3");
    EXPECT_EQ(recvExactly(fd, 2), noAuth);
    EXPECT_TRUE(sendAll(fd, std::string("\x05\x01\x00\x03\x0btarget.test\x00\x50", 18)));
    EXPECT_NE(recvUntilClose(fd).find("The IP specified by the port is not available"), std::string::npos);
    ::close(fd);

    for (int h : held) ::close(h);
    std::string again;
    for (int i = 0; i < 50 && again != noAuth; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        fd = greeted("127.0.0.2");
        again = recvExactly(fd, 2);
        ::close(fd);
    }
    EXPECT_EQ(again, noAuth);
    EXPECT_NE(engine.log().find("64 connections from 127.0.0.2"), std::string::npos) << engine.log();
    const std::string metrics = httpGet(engine.engine.apiUrl("/metrics")).body;
    EXPECT_NE(metrics.find("halden_front_refusals_total{reason=\"peer_front_full\"} "), std::string::npos);
    EXPECT_EQ(metrics.find("halden_front_refusals_total{reason=\"peer_front_full\"} 0\n"), std::string::npos)
        << metrics;
    EXPECT_TRUE(engine.alive());
}

// The health check needs no key, yet only the control API's peers reach
// it; it tells them "ok" and nothing more.
TEST(TrustBoundaries, TheHealthCheckServesTheApisPeersOnly) {
    ProxyEngine engine(std::map<std::string, std::string>{{"HALDEN_API_PEERS", "127.0.0.1/32"}});
    const std::string request = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    for (const std::string from : {"127.0.0.1", "127.0.0.2"}) {
        SCOPED_TRACE(from);
        const int fd = connectFrom(from, engine.engine.apiPort());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendAll(fd, request));
        const std::string reply = recvUntilClose(fd);
        ::close(fd);
        if (from == "127.0.0.1") {
            EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
            EXPECT_TRUE(reply.ends_with("\r\n\r\nok")) << reply;
        } else {
            EXPECT_EQ(reply, "");
        }
    }
}

// The control API holds at most 16 connections of one peer and 256 in all;
// a connection beyond either is closed without a reply, and other peers are
// still served.
TEST(TrustBoundaries, TheControlApiBoundsConnectionsPerPeerAndInAll) {
    ProxyEngine engine;
    const int api = engine.engine.apiPort();
    std::vector<int> held;
    auto hold = [&](const std::string& from) {
        const int fd = connectFrom(from, api);
        EXPECT_GE(fd, 0) << from;
        EXPECT_TRUE(statusAnswered(fd)) << from;
        held.push_back(fd);
    };
    // Refused: closed before any reply.
    auto refused = [&](const std::string& from) {
        const int fd = connectFrom(from, api);
        if (fd < 0) return true;
        sendAll(fd, kStatusRequest);
        const Closing c = readUntilClosed(fd, std::chrono::milliseconds(3000));
        ::close(fd);
        return c.closed && c.received.empty();
    };
    for (int i = 0; i < 16; ++i) hold("127.0.0.2");
    EXPECT_TRUE(refused("127.0.0.2")) << "a 17th connection of one peer was served";
    // Fifteen more peers fill the 256 places.
    for (int peer = 3; peer < 18; ++peer) {
        for (int i = 0; i < 16; ++i) hold("127.0.0." + std::to_string(peer));
    }
    ASSERT_EQ(held.size(), 256u);
    EXPECT_TRUE(refused("127.0.0.100")) << "a 257th connection was served";
    // A place freed is taken again.
    ::close(held.back());
    held.pop_back();
    bool served = false;
    for (int i = 0; i < 50 && !served; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int fd = connectFrom("127.0.0.100", api);
        served = fd >= 0 && statusAnswered(fd);
        if (fd >= 0) ::close(fd);
    }
    EXPECT_TRUE(served);
    for (int fd : held) ::close(fd);
    const std::string log = engine.log();
    EXPECT_NE(log.find("16 connections from 127.0.0.2"), std::string::npos) << log;
    EXPECT_NE(log.find("256 connections"), std::string::npos) << log;
    EXPECT_TRUE(engine.alive());
}

// A control API connection may stay silent 10 s (here 1 s) before each of
// its requests, the first one included; then it is closed.
TEST(TrustBoundaries, TheControlApiClosesSilentConnections) {
    ProxyEngine engine(std::map<std::string, std::string>{{"HALDEN_API_IDLE_MS", "1000"}});
    const int api = engine.engine.apiPort();
    const int kept = connectFrom("127.0.0.2", api);
    ASSERT_GE(kept, 0);
    ASSERT_TRUE(statusAnswered(kept));
    const int silent = connectFrom("127.0.0.2", api);
    ASSERT_GE(silent, 0);
    // Requests that come in time keep a connection.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(statusAnswered(kept));
    for (int fd : {kept, silent}) {
        const auto start = std::chrono::steady_clock::now();
        const Closing c = readUntilClosed(fd, std::chrono::milliseconds(4000));
        EXPECT_TRUE(c.closed) << "still open after 4 s of silence";
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
        ::close(fd);
    }
    EXPECT_TRUE(engine.alive());
}
