// The proxy ports end to end: the engine runner as a child process, bound
// through its control API, relaying through microsocks or through upstreams
// of the test that record what they see.
#include "proxy_fixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <random>

using namespace halden::test;

namespace {

// The lines of this head end in bare line feeds, and the error text follows directly. Tests append
// the expected text and compare the whole, so a change to one byte of the head breaks them.
const std::string kRefusalHead =
    "HTTP/1.1 401 Unauthorized\nContent-Type: text/plain; charset=utf-8\nWWW-Authenticate: Basic "
    "realm=\"proxy\"\n\nerrorMsg: ";
// Two replies in one string: 2 bytes for the chosen method, then 10 for the request. A test that
// has already read the method reply compares with substr(2).
const std::string kSocksOk = std::string("\x05\x00", 2) + std::string("\x05\x00\x00\x01\0\0\0\0\0\0", 10);

std::string hostPort(int port) { return "127.0.0.1:" + std::to_string(port); }

// Each test gets an engine, a microsocks and two targets of its own, so bindings and figures never
// carry over from one test to the next.
class ProxyPorts : public ::testing::Test {
protected:
    void SetUp() override {
        engine = std::make_unique<ProxyEngine>();
        // microsocks takes this one user name, so a relay gets through it only if the engine
        // composes exactly that name from the binding.
        microsocks = std::make_unique<Microsocks>(rotatingRelayName(), ProxyEngine::kPassword);
        http = httpTarget();
        echo = echoTarget();
    }
    void TearDown() override {
        if (engine) {
            // Checked before HasFailure, so that an engine that died also gets its output printed.
            // Every test of this fixture thereby checks that the engine survived it.
            EXPECT_TRUE(engine->alive());
            if (HasFailure()) std::fprintf(stderr, "engine output:\n%s\n", engine->log().c_str());
        }
    }

    // A port bound (without a probe) to microsocks with the relay name it accepts.
    int boundToMicrosocks() {
        const int port = freePort();
        auto r = engine->bindRotating(port, hostPort(microsocks->port), "0");
        // An EXPECT and not an ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(r["code"], 0) << r.dump();
        return port;
    }

    // Error text is merged into the output, so a failed transfer shows curl's own message in the
    // comparison. The 10 s limit keeps a stuck relay from hanging the test.
    std::string curl(const std::string& args) { return run("curl -s -S -m 10 " + args + " 2>&1"); }

    // Members are destroyed in reverse order, so the targets and microsocks go first and the
    // engine last. Upstreams local to a test body are gone even before TearDown runs.
    std::unique_ptr<ProxyEngine> engine;
    std::unique_ptr<Microsocks> microsocks;
    std::unique_ptr<TcpServer> http, echo;
};

TEST_F(ProxyPorts, CurlReachesTheTargetThroughMicrosocks) {
    const int port = boundToMicrosocks();
    // A name and not an address, so that the SOCKS5 run below has something for the upstream to
    // resolve. The target answers with the request line it received, which is how the tests see
    // its form.
    const std::string target = "localhost:" + std::to_string(http->port());
    const std::string proxy = "127.0.0.1:" + std::to_string(port);
    // SOCKS5 with the host name resolved upstream.
    EXPECT_EQ(curl("--socks5-hostname " + proxy + " http://" + target + "/s?x=1"), "seen:GET /s?x=1 HTTP/1.1");
    // Plain HTTP proxy: the absolute URL reaches the target in origin form.
    EXPECT_EQ(curl("-x http://" + proxy + " http://" + target + "/p?y=2"), "seen:GET /p?y=2 HTTP/1.1");
    // The -d option turns the request into a POST with a body, so the rewrite is covered for a
    // second method.
    EXPECT_EQ(curl("-x http://" + proxy + " -d a=b http://" + target + "/form"), "seen:POST /form HTTP/1.1");
    // CONNECT tunnel.
    EXPECT_EQ(curl("-p -x http://" + proxy + " http://" + target + "/c"), "seen:GET /c HTTP/1.1");
}

TEST_F(ProxyPorts, UpstreamUserNamesAreComposedExactly) {
    RecordingUpstream up;
    // Probe and relay names differ only in the last field, AUTH against 1. The area is split at
    // its dash: "US-Dallas" gives country and city, and "US-" an empty city, seen as two dashes in
    // a row.
    struct Case {
        bool isStatic;
        std::string area;
        std::string probe, relay;
        std::string probeTarget;
    } cases[] = {
        {false, "US-Dallas", "alice-US-Dallas-7f3a-s12-k9-21600-203.0.113.5-AUTH",
         "alice-US-Dallas-7f3a-s12-k9-21600-203.0.113.5-1", "probe-first.test:443"},
        {false, "US-", "alice-US--7f3a-s12-k9-21600-203.0.113.5-AUTH", "alice-US--7f3a-s12-k9-21600-203.0.113.5-1",
         "probe-first.test:443"},
        {true, "US", "alice-static-US-k9-86400-203.0.113.5-AUTH", "alice-static-US-k9-86400-203.0.113.5-1",
         "probe-first.test:443"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relay);
        up.clear();
        const int port = freePort();
        auto r = c.isStatic ? engine->bindStatic(port, hostPort(up.port()), "1", c.area)
                            : engine->bindRotating(port, hostPort(up.port()), "1", c.area);
        ASSERT_EQ(r["code"], 0) << r.dump();
        // No waiting is needed: a binding made with "1" answers after its probe has ended, so the
        // probe is already recorded.
        EXPECT_EQ(up.users(), std::vector<std::string>{c.probe});
        EXPECT_EQ(up.targets(), std::vector<std::string>{c.probeTarget});

        int fd = connectTo(port);
        EXPECT_EQ(socks5Connect(fd, "target.test", 8080), kSocksOk);
        // The SOCKS5 success comes before the upstream is dialled. Reading the upstream's own 9
        // bytes is what ensures that the relay has reached it before the lists are compared.
        EXPECT_EQ(recvExactly(fd, 9), "upstream\n");
        ::close(fd);
        EXPECT_EQ(up.users(), (std::vector<std::string>{c.probe, c.relay}));
        EXPECT_EQ(up.targets(), (std::vector<std::string>{c.probeTarget, "target.test:8080"}));
    }
}

TEST_F(ProxyPorts, ProbeFallsBackAndAFailedProbeKeepsTheBinding) {
    RecordingUpstream up;
    up.refuse({"probe-first.test:443"});
    const int rotating = freePort(), fixed = freePort();
    EXPECT_EQ(engine->bindRotating(rotating, hostPort(up.port()), "1")["code"], 0);
    EXPECT_EQ(engine->bindStatic(fixed, hostPort(up.port()), "1")["code"], 0);
    // Each binding first tries the common target and, once that is refused, the one for its own
    // kind. The order is fixed because the second binding starts after the first has answered.
    EXPECT_EQ(up.targets(), (std::vector<std::string>{"probe-first.test:443", "probe-rotating.test:443",
                                                      "probe-first.test:443", "probe-static.test:443"}));

    up.refuse({"probe-first.test:443", "probe-rotating.test:443"});
    // The area differs from the first binding's, so the user name seen below tells whether the old
    // or the new binding is in use.
    auto failed = engine->bindRotating(rotating, hostPort(up.port()), "1", "DE-Berlin");
    EXPECT_EQ(failed["code"], -1);
    EXPECT_EQ(failed["msg"], "proxy failed");
    // The binding stays: connections use it.
    up.clear();
    int fd = connectTo(rotating);
    EXPECT_EQ(socks5Connect(fd, "10.9.8.7", 443), kSocksOk);
    EXPECT_EQ(recvExactly(fd, 9), "upstream\n");
    ::close(fd);
    EXPECT_EQ(up.users(), std::vector<std::string>{"alice-DE-Berlin-7f3a-s12-k9-21600-203.0.113.5-1"});
    EXPECT_EQ(up.targets(), std::vector<std::string>{"10.9.8.7:443"});
}

TEST_F(ProxyPorts, RefusalsAndRepliesAreByteExact) {
    // Bound and then deleted, which is refused with another text than a port that was never bound.
    const int deleted = boundToMicrosocks();
    ASSERT_EQ(engine->post("/api/del_port_session", {{"port", std::to_string(deleted)}})["code"], 0);
    // The bind call accepts a forward port that is not a number; the refusal comes only when a
    // client connects.
    const int noForwardPort = freePort();
    ASSERT_EQ(engine->bindRotating(noForwardPort, "127.0.0.1:abc", "0")["code"], 0);
    // microsocks knows the relay name of area US-Dallas only: DE-Berlin is refused.
    const int wrongName = freePort();
    ASSERT_EQ(engine->bindRotating(wrongName, hostPort(microsocks->port), "0", "DE-Berlin")["code"], 0);
    // The engine listens on its start port from the beginning, so a client can connect there
    // although nothing is bound.
    const int neverBound = engine->startPort();

    // The 18 bytes are 4 of head, 1 length byte (0x0b = 11), the 11 letters of "target.test" and 2
    // of port.
    const std::string connectDomain("\x05\x01\x00\x03\x0btarget.test\x00\x50", 18);
    // Where a refusal follows a protocol reply, both are in the expected bytes. BIND gets reply
    // code 9 before its text, UDP ASSOCIATE gets the success reply first, and a malformed request
    // gets no second reply at all.
    struct Case {
        std::string name;
        int port;
        std::string greeting;  // sent alone first (SOCKS5); the reply is 2 bytes
        std::string request;
        std::string expected;        // whole reply when `contains` is empty
        std::string contains = {};  // else: reply starts with `expected` and contains this
        bool endAfter = false;      // the client ends its side after the request
    } cases[] = {
        {"deleted port", deleted, std::string("\x05\x02\x00\x02", 4), connectDomain,
         kSocksOk + kRefusalHead + "No IP selected for this port"},
        {"only method 2 offered", deleted, std::string("\x05\x01\x02", 3), connectDomain,
         kSocksOk + kRefusalHead + "No IP selected for this port"},
        {"never bound", neverBound, std::string("\x05\x01\x00", 3), connectDomain,
         kSocksOk + kRefusalHead + "The IP specified by the port is not available"},
        {"forward port not a number", noForwardPort, std::string("\x05\x01\x00", 3), connectDomain,
         kSocksOk + kRefusalHead + "Service acquisition failed"},
        {"BIND", deleted, std::string("\x05\x01\x00", 3), std::string("\x05\x02\x00\x01\x7f\0\0\x01\0\x50", 10),
         std::string("\x05\x00\x05\x09\x00\x01\0\0\0\0\0\0", 12) + kRefusalHead + "CMD_BIND_ERROR"},
        {"UDP ASSOCIATE", deleted, std::string("\x05\x01\x00", 3), std::string("\x05\x03\x00\x01\x7f\0\0\x01\0\x50", 10),
         kSocksOk + kRefusalHead + "CMD_ASSOCIATE_ERROR"},
        {"request version 4", deleted, std::string("\x05\x01\x00", 3), std::string("\x04\x01\x00\x01\x7f\0\0\x01\0\x50", 10),
         std::string("\x05\x00", 2) + kRefusalHead + "sosck version supported"},
        {"truncated IPv4 request", deleted, std::string("\x05\x01\x00", 3), std::string("\x05\x01\x00\x01\x7f", 5),
         std::string("\x05\x00", 2) + kRefusalHead + "read req data fail,ERR: End of file", {}, true},
        {"unknown address type", deleted, std::string("\x05\x01\x00", 3), std::string("\x05\x01\x00\x07\x7f\0\0\x01\0\x50", 10),
         std::string("\x05\x00", 2) + kRefusalHead + "socks address type not supported"},
        {"SOCKS4", deleted, "", std::string("\x04\x01\x00\x50\x7f\x00\x00\x01\x00", 9),
         kRefusalHead + "Unsupported protocol"},
        {"greeting with trailing bytes", deleted, "", std::string("\x05\x01\x00\x05", 4),
         kRefusalHead + "Unsupported protocol"},
        {"mixed-case method", deleted, "", "Get http://a.test/ HTTP/1.1\r\n\r\n", kRefusalHead + "Unsupported protocol"},
        {"small-letter method is HTTP", neverBound, "", "get http://a.test/ HTTP/1.1\r\n\r\n",
         kRefusalHead + "The IP specified by the port is not available"},
        {"CONNECT on a deleted port", deleted, "", "CONNECT a.test:443 HTTP/1.1\r\n\r\n",
         "HTTP/1.1 200 Connection established\r\n\r\n" + kRefusalHead + "No IP selected for this port"},
        // A head without a line end is waited for (up to the front's
        // deadline); one that ends there is refused.
        {"head without a line end", deleted, "", "GET /abc", kRefusalHead + "http decoder data line err:GET /ab", {},
         true},
        {"request line of one word", deleted, "", "GET\r\n\r\n", ""},
        {"upstream refuses the name (SOCKS5)", wrongName, std::string("\x05\x01\x00", 3), connectDomain,
         kSocksOk + kRefusalHead, "authentication failed"},
        {"upstream refuses the name (CONNECT)", wrongName, "", "CONNECT a.test:443 HTTP/1.1\r\n\r\n",
         "HTTP/1.1 200 Connection established\r\n\r\n" + kRefusalHead, "authentication failed"},
        {"upstream refuses the name (plain GET)", wrongName, "", "GET http://a.test/ HTTP/1.1\r\n\r\n", kRefusalHead,
         "authentication failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fd = connectTo(c.port);
        ASSERT_GE(fd, 0);
        std::string got;
        // The greeting goes alone and its answer is awaited, since a greeting that arrives
        // together with more bytes is not taken for SOCKS5.
        if (!c.greeting.empty()) {
            sendAll(fd, c.greeting);
            got = recvExactly(fd, 2);
        }
        sendAll(fd, c.request);
        // Ending only the sending side tells the front that no more input will come, while the
        // refusal can still be read. Without it the incomplete inputs would be waited for.
        if (c.endAfter) ::shutdown(fd, SHUT_WR);
        // Reading up to the close also catches surplus bytes after the refusal, and shows that the
        // front closes by itself.
        got += recvUntilClose(fd);
        ::close(fd);
        // An upstream's refusal is checked by its start and one phrase. The other rows must match
        // in full, including the one-word request line, where nothing at all may come back.
        if (c.contains.empty()) {
            EXPECT_EQ(got, c.expected);
        } else {
            EXPECT_TRUE(got.starts_with(c.expected)) << got;
            EXPECT_NE(got.find(c.contains), std::string::npos) << got;
        }
    }
}

// A client that sends data right behind its request, in the same write, is
// dialled to the target its request names, and that data goes through first.
TEST_F(ProxyPorts, Socks5RequestWithDataInTheSameWriteReachesItsTarget) {
    RecordingUpstream up;
    const int port = freePort();
    // Bound with its probe done: only the clients' targets are seen below.
    ASSERT_EQ(engine->bindRotating(port, hostPort(up.port()), "1")["code"], 0);
    std::string payload(100, 'p');
    // Multiplying by 7 gives 100 different bytes, zero among them: index 37 gives 259, which wraps
    // to 3. A lost, repeated or shifted byte therefore changes the comparison.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
    // The ports are written high byte first: 0x20 0xfb is 32 * 256 + 251 = 8443, and 0x24 0xe3 is
    // 36 * 256 + 227 = 9443. The upstream records the IPv6 target without brackets.
    struct Case {
        std::string request, target;
    };
    const std::vector<Case> cases = {
        {std::string("\x05\x01\x00\x03\x0btarget.test\x00\x50", 18), "target.test:80"},
        {std::string("\x05\x01\x00\x01\x7f\x00\x00\x05\x20\xfb", 10), "127.0.0.5:8443"},
        {std::string("\x05\x01\x00\x04", 4) + std::string(15, '\0') + std::string("\x01\x24\xe3", 3), "::1:9443"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        up.clear();
        const int fd = connectTo(port);
        ASSERT_GE(fd, 0);
        sendAll(fd, std::string("\x05\x01\x00", 3));
        ASSERT_EQ(recvExactly(fd, 2), std::string("\x05\x00", 2));
        // Request and payload have to go in one call; sent separately, the payload could arrive
        // after the request was already handled.
        sendAll(fd, c.request + payload);
        EXPECT_EQ(recvExactly(fd, 10), kSocksOk.substr(2));
        // The upstream speaks first and then echoes, so 9 + 100 = 109 bytes are due. Payload taken
        // for part of the request would leave this read short.
        EXPECT_EQ(recvExactly(fd, 9 + payload.size()), "upstream\n" + payload);
        ::close(fd);
        EXPECT_EQ(up.targets(), std::vector<std::string>{c.target});
    }
}

TEST_F(ProxyPorts, TwoHundredConcurrentRelaysCarryTheirData) {
    const int port = boundToMicrosocks();
    constexpr int kConnections = 200;
    // 48 KiB per connection are 49152 bytes, so the 200 relays carry 9830400 bytes each way.
    constexpr std::size_t kBytes = 48 * 1024;
    std::vector<std::future<std::string>> results;
    for (int i = 0; i < kConnections; ++i) {
        // The async policy gives each client a thread of its own; the default policy could put the
        // work off until get. The index is copied because the loop goes on changing it.
        results.push_back(std::async(std::launch::async, [&, i]() -> std::string {
            // Seeding with the index gives every connection its own data, so bytes delivered to
            // the wrong client show up as a difference.
            std::mt19937 rng(static_cast<unsigned>(i));
            std::string data(kBytes, '\0');
            for (auto& ch : data) ch = static_cast<char>(rng());
            // From four addresses, as four programs or machines: one address
            // has at most 64 connections in the front at once, and these
            // all start together.
            int fd = connectFrom("127.0.0." + std::to_string(1 + i % 4), port, 20);
            if (fd < 0) return "connect failed";
            // Odd clients send a name and even ones an address, so both request forms are under
            // load at once.
            const std::string host = i % 2 ? "localhost" : "127.0.0.1";
            if (socks5Connect(fd, host, echo->port()) != kSocksOk) {
                ::close(fd);
                return "handshake failed";
            }
            // Sending runs beside reading because the target echoes as it receives. A client that
            // wrote everything first could fill the buffers on both sides and block for good.
            std::thread writer([&] { sendAll(fd, data); });
            std::string back = recvExactly(fd, kBytes);
            // The writer uses the socket and the data by reference, so it must end before the
            // socket is closed and the data goes away.
            writer.join();
            ::close(fd);
            return back == data ? "" : "data differs (" + std::to_string(back.size()) + " bytes back)";
        }));
    }
    int failures = 0;
    for (auto& r : results) {
        const std::string e = r.get();
        // All failures are counted but only the first three are printed, so a general breakdown
        // does not flood the output with 200 messages.
        if (!e.empty() && failures++ < 3) ADD_FAILURE() << e;
    }
    EXPECT_EQ(failures, 0);
}

TEST_F(ProxyPorts, GarbageAndHalfOpenClientsNeverStopTheEngine) {
    const int port = boundToMicrosocks();
    std::mt19937 rng(7);
    std::vector<int> idle;
    // Forty idle clients stay below the 64 connections one address may have, which leaves room for
    // those that follow.
    for (int i = 0; i < 40; ++i) idle.push_back(connectTo(port));  // never send anything
    for (int i = 0; i < 40; ++i) {
        int fd = connectTo(port);
        std::string junk(1 + rng() % 6000, '\0');
        for (auto& ch : junk) ch = static_cast<char>(rng());
        // Five ways to leave, 8 clients each. Since 5 and 2 share no factor, the odd and even
        // clients below split each way evenly, 4 with a half-close first and 4 without.
        switch (i % 5) {
            case 0: sendAll(fd, junk); break;
            case 1: sendAll(fd, std::string("\x05", 1)); break;                // half a greeting
            case 2: sendAll(fd, std::string("\x05\x01\x00", 3)); break;        // greeting, then nothing
            case 3: sendAll(fd, "CONNECT a.test:443 HTTP/1.1\r\n"); break;     // head, then gone
            case 4: {
                // With lingering on and a time of zero, close drops the connection with a reset,
                // so the engine meets a read or write error and not an orderly end.
                linger l{1, 0};  // reset instead of a clean close
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                sendAll(fd, std::string("\x05\x01\x00", 3));
                break;
            }
        }
        if (i % 2) ::shutdown(fd, SHUT_WR);
        ::close(fd);
    }
    const std::string target = "127.0.0.1:" + std::to_string(http->port());
    // The 40 idle connections are still open here, so this shows that they do not hold up a new
    // client. The second request, after they close, goes through the HTTP side.
    EXPECT_EQ(curl("--socks5-hostname 127.0.0.1:" + std::to_string(port) + " http://" + target + "/after"),
              "seen:GET /after HTTP/1.1");
    for (int fd : idle) ::close(fd);
    EXPECT_EQ(curl("-x http://127.0.0.1:" + std::to_string(port) + " http://" + target + "/after2"),
              "seen:GET /after2 HTTP/1.1");
}

TEST_F(ProxyPorts, AHangingSynchronousProbeDelaysNoConnection) {
    const int served = boundToMicrosocks();
    auto silent = silentUpstream();
    const int hanging = freePort();
    // The call blocks until its probe ends, so it needs a thread of its own while this one uses
    // the other port.
    auto bind = std::async(std::launch::async,
                           [&] { return engine->bindRotating(hanging, hostPort(silent->port()), "1"); });
    // Waits up to 500 * 10 ms = 5 s for the probe's dial to arrive. Without that, the request
    // below might finish before the probe had even begun.
    for (int i = 0; i < 500 && silent->accepted() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(silent->accepted(), 1);

    const std::string target = "127.0.0.1:" + std::to_string(http->port());
    EXPECT_EQ(curl("--socks5-hostname 127.0.0.1:" + std::to_string(served) + " http://" + target + "/during"),
              "seen:GET /during HTTP/1.1");
    // The binding request is still waiting for its probe.
    EXPECT_EQ(bind.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    silent->Stop();  // the probe's dial fails, so does the fallback: "proxy failed"
    auto r = bind.get();
    EXPECT_EQ(r["msg"], "proxy failed");
}

TEST_F(ProxyPorts, RelaysKeepTheirUpstreamWhenThePortIsFreedOrRebound) {
    const int port = boundToMicrosocks();
    int old = connectTo(port);
    ASSERT_EQ(socks5Connect(old, "127.0.0.1", echo->port()), kSocksOk);
    sendAll(old, "one");
    EXPECT_EQ(recvExactly(old, 3), "one");

    // This empties all bindings, but the open relay keeps the connection it already has, as the
    // next exchange shows.
    ASSERT_EQ(engine->post("/api/freed_proxy_port", {})["code"], 0);
    sendAll(old, "two");
    EXPECT_EQ(recvExactly(old, 3), "two");

    // This upstream sends its own line first, which the echo target behind microsocks never does.
    // That tells which of the two a connection runs through.
    RecordingUpstream up;
    ASSERT_EQ(engine->bindRotating(port, hostPort(up.port()), "0")["code"], 0);
    sendAll(old, "three");
    EXPECT_EQ(recvExactly(old, 5), "three");  // still through microsocks to the echo target

    int fresh = connectTo(port);
    ASSERT_EQ(socks5Connect(fresh, "127.0.0.1", echo->port()), kSocksOk);
    EXPECT_EQ(recvExactly(fresh, 9), "upstream\n");  // the new binding's upstream
    ::close(fresh);
    ::close(old);
}

TEST_F(ProxyPorts, EitherSideClosingClosesTheOther) {
    RecordingUpstream up;
    const int port = freePort();
    ASSERT_EQ(engine->bindRotating(port, hostPort(up.port()), "0")["code"], 0);

    // The upstream closes: the client sees the end of the stream.
    int a = connectTo(port);
    ASSERT_EQ(socks5Connect(a, "target.test", 80), kSocksOk);
    EXPECT_EQ(recvExactly(a, 9), "upstream\n");
    // The upstream takes this word as its cue to close, so the end of the stream starts on its
    // side.
    sendAll(a, "CLOSE");
    EXPECT_EQ(recvUntilClose(a), "");
    ::close(a);

    // The client closes: the upstream sees the end of the stream.
    int b = connectTo(port);
    ASSERT_EQ(socks5Connect(b, "target.test", 80), kSocksOk);
    EXPECT_EQ(recvExactly(b, 9), "upstream\n");
    ::close(b);
    // The close reaches the upstream through the engine a little later, so it is polled for up to
    // 3 s.
    for (int i = 0; i < 300 && up.clientClosed("target.test:80") == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Both connections named the same target, but the first was closed by the upstream itself, so
    // only the second may count.
    EXPECT_EQ(up.clientClosed("target.test:80"), 1);
}

// The figures of one port from the control API (null when it lists none).
nlohmann::json portFigures(ProxyEngine& engine, int port) {
    const HttpReply r = httpGet(engine.engine.apiUrl("/api/port_stats"));
    const auto reply = nlohmann::json::parse(r.body);
    EXPECT_EQ(reply["code"], 0);
    EXPECT_TRUE(reply["data"]["now_ms"].is_number_integer());
    for (const auto& p : reply["data"]["ports"]) {
        if (p["port"] == port) return p;
    }
    // This becomes a JSON null, which callers test with is_null to tell an unlisted port from one
    // whose figures are all zero.
    return nullptr;
}

TEST_F(ProxyPorts, PortFiguresCountEveryByteAndStartAfreshOnRebind) {
    RecordingUpstream up;
    const int port = freePort();
    ASSERT_EQ(engine->bindRotating(port, hostPort(up.port()), "0")["code"], 0);
    // One short exchange, one past the first buffer-full (the bulk mode).
    const std::string small(1000, 's');
    const std::string big = std::string(300000, 'b');
    const int a = connectTo(port);
    const int b = connectTo(port);
    for (int fd : {a, b}) {
        ASSERT_EQ(socks5Connect(fd, "target.test", 80), kSocksOk);
        ASSERT_EQ(recvExactly(fd, 9), "upstream\n");
    }
    sendAll(a, small);
    EXPECT_EQ(recvExactly(a, small.size()), small);
    // The upstream echoes while it receives, so sending has to run beside the read or 300000 bytes
    // could fill the buffers and stall both sides.
    auto sending = std::async(std::launch::async, [&] { return sendAll(b, big); });
    // Compared inside EXPECT_TRUE so that a difference does not print both 300000-byte strings.
    EXPECT_TRUE(recvExactly(b, big.size()) == big);
    EXPECT_TRUE(sending.get());

    auto f = portFigures(*engine, port);
    ASSERT_FALSE(f.is_null());
    EXPECT_EQ(f["bound"], true);
    EXPECT_EQ(f["open"], 2);
    EXPECT_EQ(f["connections"], 2);
    EXPECT_EQ(f["up"], small.size() + big.size());
    // Down is 2 * 9 + 1000 + 300000 = 301018, since each upstream greeting counts, while up is
    // 301000. The SOCKS5 bytes exchanged with the client or the upstream are in neither.
    EXPECT_EQ(f["down"], 2 * 9 + small.size() + big.size());
    ::close(a);
    ::close(b);
    for (int i = 0; i < 300 && portFigures(*engine, port)["open"] != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(portFigures(*engine, port)["open"], 0);

    // A dial that fails counts, with its reason.
    const int dead = freePort();
    // Nothing listens on this port, so the dial is refused at once and no timeout has to run out.
    const int closedPort = freePort();
    ASSERT_EQ(engine->bindRotating(dead, hostPort(closedPort), "0")["code"], 0);
    const int c = connectTo(dead);
    // The client is told of success before the dial, so the handshake passes even here and only
    // the figures below show the failure.
    ASSERT_EQ(socks5Connect(c, "target.test", 80), kSocksOk);
    // Reading to the end waits for the dial to fail; the figures asked for earlier might not count
    // it yet.
    recvUntilClose(c);
    ::close(c);
    f = portFigures(*engine, dead);
    EXPECT_EQ(f["failed_dials"], 1);
    EXPECT_NE(f["last_failure"].get<std::string>().find("dial tcp"), std::string::npos) << f.dump();

    // Bound again: its figures start afresh.
    ASSERT_EQ(engine->bindRotating(port, hostPort(up.port()), "0")["code"], 0);
    f = portFigures(*engine, port);
    for (const char* k : {"up", "down", "connections", "failed_dials", "open"}) EXPECT_EQ(f[k], 0) << k;
}

// The figures list the started range and the ports bound now: a port
// outside the range is forgotten once freed, however it was freed.
TEST_F(ProxyPorts, PortFiguresForgetFreedPortsOutsideTheRange) {
    RecordingUpstream up;
    // One port for each way of freeing: the delete call, the free request of the extraction
    // interface, and the call that frees all.
    const int deleted = freePort(), extractedFree = freePort(), freedAll = freePort();
    for (int p : {deleted, extractedFree, freedAll}) {
        ASSERT_EQ(engine->bindRotating(p, hostPort(up.port()), "0")["code"], 0);
        EXPECT_EQ(portFigures(*engine, p)["bound"], true) << p;
    }
    ASSERT_EQ(engine->post("/api/del_port_session", {{"port", std::to_string(deleted)}})["code"], 0);
    EXPECT_TRUE(portFigures(*engine, deleted).is_null());
    EXPECT_EQ(httpGet(engine->engine.apiUrl("/v1/ips?t=free&num=1&port=" + std::to_string(extractedFree))).body,
              "success");
    EXPECT_TRUE(portFigures(*engine, extractedFree).is_null());
    // The two single frees must leave this third port bound, or the last check would show nothing
    // about freeing all.
    EXPECT_EQ(portFigures(*engine, freedAll)["bound"], true);
    ASSERT_EQ(engine->post("/api/freed_proxy_port", {})["code"], 0);
    EXPECT_TRUE(portFigures(*engine, freedAll).is_null());
    // The started range stays listed, bound or not.
    const auto started = portFigures(*engine, engine->startPort());
    ASSERT_FALSE(started.is_null());
    EXPECT_EQ(started["bound"], false);
}

TEST_F(ProxyPorts, LatencyTestMeasuresThroughTheBindingOrSaysWhichStepFailed) {
    RecordingUpstream up;
    const int port = freePort();
    // Bound with its probe done, so that only the test's tries are seen below.
    ASSERT_EQ(engine->bindRotating(port, hostPort(up.port()), "1")["code"], 0);
    up.clear();
    auto r = engine->post("/api/test_port", {{"port", std::to_string(port)}});
    ASSERT_EQ(r["code"], 0) << r.dump();
    // A test that succeeds makes three tries and lists each of them.
    EXPECT_EQ(r["data"]["tries"].size(), 3u);
    EXPECT_GE(r["data"]["ms"].get<long>(), 0);
    EXPECT_EQ(up.targets(), std::vector<std::string>(3, "probe-first.test:443"));
    // The test logs in with the probe form of the name and not with the relay form.
    for (const auto& u : up.users()) EXPECT_TRUE(u.ends_with("-AUTH")) << u;

    // Where the binding's probe falls back, so does the test; its later
    // tries go to the target that answered.
    up.clear();
    up.refuse({"probe-first.test:443"});
    r = engine->post("/api/test_port", {{"port", std::to_string(port)}});
    ASSERT_EQ(r["code"], 0) << r.dump();
    EXPECT_EQ(r["data"]["tries"].size(), 3u);
    // Three tries make four connections: the first try is refused at the common target and goes on
    // to the second one, and the other two start there directly.
    EXPECT_EQ(up.targets(), (std::vector<std::string>{"probe-first.test:443", "probe-rotating.test:443",
                                                      "probe-rotating.test:443", "probe-rotating.test:443"}));

    struct Case {
        std::string name;
        // Called right before its own test and not when the table is built, because the last two
        // rows change the same upstream and would undo each other.
        std::function<int()> bind;  // the port to test
        std::string step;
    };
    const int closedPort = freePort();
    const std::vector<Case> cases = {
        {"nothing listens at the forward address",
         [&] {
             const int p = freePort();
             engine->bindRotating(p, hostPort(closedPort), "0");
             return p;
         },
         "connect"},
        {"the upstream refuses the login",
         [&] {
             // Lifts the refusal set earlier, so the login is the only step left that can fail.
             up.refuse({});
             up.requirePassword("another");
             return port;
         },
         "login"},
        {"the upstream refuses every probe target",
         [&] {
             // The password demand of the row before has to go, or the try would end at the login
             // and never reach the refused targets.
             up.requirePassword("");
             up.refuse({"probe-first.test:443", "probe-rotating.test:443"});
             return port;
         },
         "CONNECT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int p = c.bind();
        r = engine->post("/api/test_port", {{"port", std::to_string(p)}});
        EXPECT_EQ(r["code"], -1);
        EXPECT_EQ(r["msg"], "no answer");
        EXPECT_EQ(r["data"]["step"], c.step) << r.dump();
        EXPECT_EQ(r["data"]["timed_out"], false) << r.dump();
        // A failed test must not carry a measured time that could be taken for a latency.
        EXPECT_FALSE(r["data"].contains("ms"));
    }
    r = engine->post("/api/test_port", {{"port", std::to_string(engine->startPort())}});
    EXPECT_EQ(r["msg"], "No IP selected for this port");
}

// A try that runs out of time says where the upstream stalled. The cases run
// at once (each takes a try's 5 s, "CONNECT" twice that: both probe targets).
TEST_F(ProxyPorts, ALatencyTestThatTimesOutNamesTheStepThatStalled) {
    // A listener whose queue is full: connecting to it stalls.
    const int full = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port stays zero from the initialisation above, so the system picks a free one, and
    // getsockname below reads it back.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(full, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // On Linux a backlog of 0 still queues one connection. The one made below takes that place and
    // nothing ever accepts it, so a later connect gets no answer.
    ASSERT_EQ(::listen(full, 0), 0);
    socklen_t len = sizeof addr;
    ::getsockname(full, reinterpret_cast<sockaddr*>(&addr), &len);
    const int fullPort = ntohs(addr.sin_port);
    const int queued = connectTo(fullPort);
    ASSERT_GE(queued, 0);

    struct Case {
        std::string step;
        std::string forward;
    };
    std::vector<std::unique_ptr<RecordingUpstream>> upstreams;
    std::vector<Case> cases = {{"connect", hostPort(fullPort)}};
    for (const char* step : {"first byte", "login", "CONNECT"}) {
        upstreams.push_back(std::make_unique<RecordingUpstream>());
        upstreams.back()->stallAt(step);
        // The same word sets where the upstream stalls and which step the engine must report.
        cases.push_back({step, hostPort(upstreams.back()->port())});
    }
    std::vector<std::future<nlohmann::json>> tests;
    for (const Case& c : cases) {
        const int p = freePort();
        ASSERT_EQ(engine->bindRotating(p, c.forward, "0")["code"], 0);
        // Run one after another, the four tests would take 5 + 5 + 5 + 10 = 25 s; side by side
        // they take about as long as the slowest.
        tests.push_back(std::async(std::launch::async, [this, p] {
            return engine->post("/api/test_port", {{"port", std::to_string(p)}});
        }));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].step);
        const nlohmann::json r = tests[i].get();
        EXPECT_EQ(r["msg"], "no answer") << r.dump();
        EXPECT_EQ(r["data"]["step"], cases[i].step) << r.dump();
        EXPECT_EQ(r["data"]["timed_out"], true) << r.dump();
    }
    ::close(queued);
    ::close(full);
}

}  // namespace

namespace {

TEST_F(ProxyPorts, ABusyPortIsReportedAndTheEngineGoesOn) {
    TcpServer busy([](int) {});
    auto r = engine->bindRotating(busy.port(), hostPort(microsocks->port), "0");
    EXPECT_EQ(r["code"], 0);  // the binding is stored; the port is not the engine's
    // The bind call answers before the listener's failure is logged, so the output is polled for
    // up to a second.
    for (int i = 0; i < 100 && engine->log().find("Port exits") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string log = engine->log();
    const auto exits = log.find("Port exits");
    ASSERT_NE(exits, std::string::npos) << log;
    // rfind searches backwards from the given position, so it finds only text that starts no later
    // than the "Port exits" line.
    EXPECT_NE(log.rfind("in use", exits), std::string::npos) << log;  // the system's error line first
    const int port = boundToMicrosocks();  // other ports still work
    EXPECT_EQ(curl("--socks5-hostname 127.0.0.1:" + std::to_string(port) + " http://127.0.0.1:" +
                   std::to_string(http->port()) + "/x"),
              "seen:GET /x HTTP/1.1");
}

}  // namespace

TEST_F(ProxyPorts, AClientLeavingDuringTheDialReleasesBothSockets) {
    std::atomic<int> ended{0};
    TcpServer silent([&](int fd) {
        // A limit for the handler should the engine never close its side. It is far longer than
        // the 3 s polled below, so running into it cannot pass for a close by the engine.
        timeval tv{30, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        recvUntilClose(fd);  // never answers; returns when the engine closes
        ++ended;
    });
    const int port = freePort();
    ASSERT_EQ(engine->bindRotating(port, hostPort(silent.port()), "0")["code"], 0);
    int fd = connectTo(port);
    ASSERT_EQ(socks5Connect(fd, "a.test", 80), kSocksOk);  // success comes before the dial
    // Two connections: the binding's background probe and this client's dial.
    for (int i = 0; i < 500 && silent.accepted() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Both dials must have arrived before the client leaves; otherwise its going would not fall
    // into the middle of a dial.
    ASSERT_EQ(silent.accepted(), 2);
    ::close(fd);
    for (int i = 0; i < 300 && ended == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // One and not two: the client's dial ends with the client, while the background probe is still
    // waiting on its own connection.
    EXPECT_EQ(ended, 1) << "the upstream connection stayed open after the client left";
}

TEST_F(ProxyPorts, AnUpstreamThatNeverAnswersTimesOutTheSynchronousProbe) {
    // The first dial hangs; later ones (the probe's fallback) are closed at once.
    std::atomic<int> seen{0};
    TcpServer hanging([&](int fd) {
        // Only the first connection is held. Later ones return from the handler at once, so the
        // fallback adds next to nothing to the measured time.
        if (seen++ == 0) {
            // Longer than the 25 s allowed below, so it is the engine's own timeout that ends the
            // wait.
            timeval tv{60, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            recvUntilClose(fd);
        }
    });
    const int port = freePort();
    const auto started = std::chrono::steady_clock::now();
    auto r = engine->bindRotating(port, hostPort(hanging.port()), "1");
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(r["code"], -1) << r.dump();
    EXPECT_EQ(r["msg"], "proxy failed");
    // The lower bound shows that the engine waited for the silent upstream and did not give up
    // early; the upper one, that the wait is limited.
    EXPECT_GT(took, 10.0);
    EXPECT_LT(took, 25.0);
    // The binding lock is free again: the next synchronous binding answers.
    const auto next = engine->bindRotating(freePort(), hostPort(microsocks->port), "1");
    // Only the presence of an answer matters here; whether this probe succeeds is left open.
    EXPECT_TRUE(next.contains("code")) << next.dump();
}

// A second start in the same process (a password reset, or another account
// signed in) gives every open port the new credentials: relays and probes use
// them, the range's bindings are emptied, the first listeners stay, and the
// second start returns because the control API port is taken.
TEST(ProxyRestart, PortsRelayWithTheCredentialsOfTheLatestStart) {
    RecordingUpstream up;
    // The upstream checks the password, so a relay that still uses old credentials fails visibly.
    up.requirePassword(ProxyEngine::kPassword);
    EngineOptions o;
    o.username = ProxyEngine::kUser;
    o.password = ProxyEngine::kPassword;
    o.session = ProxyEngine::kSession;
    // A range of one port makes the start port the only one inside it; the other port used below
    // lies outside and is opened by its binding.
    o.portNum = 1;
    // Gives the probes fixed host names, in the order common, rotating, static.
    o.env = {{"HALDEN_PROBE_HOSTS", "probe-first.test,probe-rotating.test,probe-static.test"},
             {"HALDEN_ALLOWED_PEERS", "127.0.0.0/8,::1/128"}};
    o.program = "x5go_restart";
    o.extraArgs = {"--second-username", "bob", "--second-password", "pw-new"};
    EngineProcess engine(o);
    auto bind = [&](int port) {
        // The account, serial, server and forward fields travel scrambled, and so does the reply,
        // which must be unscrambled before it is parsed. Area, port, session, address and the sync
        // flag go as plain text.
        return nlohmann::json::parse(unscramble(engine.post("/api/set_port_session",
                                                            {{"user_session", scramble("alice")},
                                                             {"sn", scramble("7f3a")},
                                                             {"server", scramble("s12")},
                                                             {"area", "US-Dallas"},
                                                             {"port", std::to_string(port)},
                                                             {"session_id", ProxyEngine::kSession},
                                                             {"forward", scramble(hostPort(up.port()))},
                                                             {"ip", "203.0.113.5"},
                                                             {"sync", "1"}})
                                                     .body));
    };
    // One connection through the port; the first 9 bytes after the SOCKS5 replies.
    auto relay = [](int port) {
        const int fd = connectTo(port);
        const std::string replies = socks5Connect(fd, "target.test", 8080);
        // On any failure the replies and everything after them are returned, so a mismatch prints
        // the engine's refusal text.
        const std::string first = replies == kSocksOk ? recvExactly(fd, 9) : replies + recvUntilClose(fd);
        ::close(fd);
        return first;
    };
    const int inRange = engine.startPort();
    const int outside = freePort();
    const std::string aliceRelay = rotatingRelayName();
    const std::string bobRelay = "bob-US-Dallas-7f3a-s12-k9-21600-203.0.113.5-1";
    const std::string bobProbe = "bob-US-Dallas-7f3a-s12-k9-21600-203.0.113.5-AUTH";

    ASSERT_EQ(bind(inRange)["code"], 0);
    ASSERT_EQ(bind(outside)["code"], 0);
    EXPECT_EQ(relay(outside), "upstream\n");
    // The probes of the two bindings were recorded first, so only the last name belongs to this
    // relay.
    EXPECT_EQ(up.users().back(), aliceRelay);

    // The password changes upstream: the old credentials no longer pass.
    up.requirePassword("pw-new");
    EXPECT_NE(relay(outside), "upstream\n");

    up.clear();
    // The signal makes the runner start the engine a second time with the credentials from its
    // extra arguments.
    ASSERT_EQ(::kill(engine.process().pid(), SIGUSR1), 0);
    ASSERT_TRUE(engine.process().waitForOutput("second X5Go returned", std::chrono::seconds(20)))
        << engine.process().output();
    // The second start logs this when it finds the control port taken; the request below shows
    // that the first start's listener still answers there.
    EXPECT_NE(engine.process().output().find("Port exits"), std::string::npos);
    EXPECT_EQ(httpPost(engine.apiUrl("/api/get_server_status"), {}).status, 200);

    // The same listener of a port outside the range relays with the new account.
    EXPECT_EQ(relay(outside), "upstream\n");
    // The binding itself was not renewed, so only the user in front has changed; session, server
    // and address are those set before the restart.
    EXPECT_EQ(up.users(), std::vector<std::string>{bobRelay});
    // The range's binding was emptied; bound again, it probes and relays as the new account.
    const int fd = connectTo(inRange);
    // A plain request is refused without any SOCKS5 replies before it, so the whole answer can be
    // compared with the refusal.
    sendAll(fd, "GET http://a.test/ HTTP/1.1\r\n\r\n");
    EXPECT_EQ(recvUntilClose(fd), kRefusalHead + "The IP specified by the port is not available");
    ::close(fd);
    up.clear();
    EXPECT_EQ(bind(inRange)["code"], 0);
    EXPECT_EQ(relay(inRange), "upstream\n");
    // The list was cleared just before, so it shows that probe and relay both carry the new user,
    // in that order.
    EXPECT_EQ(up.users(), (std::vector<std::string>{bobProbe, bobRelay}));
    // With a wait of zero, -1 means that the process has not ended: the returned second start did
    // not take the first one down.
    EXPECT_EQ(engine.process().wait(std::chrono::milliseconds(0)), -1) << engine.process().output();
}
