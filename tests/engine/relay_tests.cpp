// The relay in process: real loopback connections, ioBindV2 between a
// BufferedConn (the client side, with its first receive kept) and a plain
// socket, on one single-threaded context. ctest runs these twice: as they
// are (bulk data through splice on Linux) and with HALDEN_RELAY_BUFFERED=1
// (the buffered bulk mode).
#include "sps/utils/functionsV2.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// A small pipe cap for this binary (read once, before any relay starts), so
// that a handful of stalled relays reach it.
const bool kSmallPipeCap = (::setenv("HALDEN_RELAY_PIPE_CAP", "4", 1), true);

namespace asio = boost::asio;
using halden::sps::BufferedConn;
using halden::sps::RelayStats;
using tcp = asio::ip::tcp;

bool sendAll(int fd, const std::string& d, std::size_t from = 0) {
    for (std::size_t off = from; off < d.size();) {
        const ssize_t n = ::send(fd, d.data() + off, d.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<std::size_t>(n);
    }
    return true;
}

std::string recvExactly(int fd, std::size_t n) {
    std::string out(n, '\0');
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::recv(fd, out.data() + got, n - got, 0);
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    out.resize(got);
    return out;
}

// Reads until the peer ends the stream (or resets it); false on a time-out.
bool seesEnd(int fd) {
    char b[65536];
    for (;;) {
        const ssize_t r = ::recv(fd, b, sizeof b, 0);
        if (r == 0) return true;
        if (r < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
    }
}

std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

int pipesOpen() {
    int n = 0;
    DIR* d = ::opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    while (dirent* e = ::readdir(d)) {
        char target[64] = {};
        const std::string path = std::string("/proc/self/fd/") + e->d_name;
        if (::readlink(path.c_str(), target, sizeof target - 1) > 0 && std::string(target).starts_with("pipe:")) ++n;
    }
    ::closedir(d);
    return n;
}

// One relay: the test holds the raw client (peer of a) and target (peer of b)
// ends; the engine side runs a, b and ioBindV2 on the fixture's context.
struct Relay {
    Relay(asio::io_context& io) : a(tcp::socket(io)), b(io) {}
    BufferedConn a;
    tcp::socket b;
    int client = -1, target = -1;
    std::promise<RelayStats> done;
    ~Relay() {
        if (client >= 0) ::close(client);
        if (target >= 0) ::close(target);
    }
};

asio::awaitable<void> runRelay(std::shared_ptr<Relay> r) {
    co_await r->a.Fill();
    r->a.ReleaseWhenDrained();
    RelayStats stats = co_await halden::sps::ioBindV2(r->a, r->b);
    r->done.set_value(stats);
}

class RelayInProcess : public ::testing::Test {
protected:
    void SetUp() override {
        thread = std::thread([this] { io.run(); });
    }
    void TearDown() override {
        work.reset();
        relays.clear();
        io.stop();
        thread.join();
    }

    int connectRaw(int port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval tv{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<std::uint16_t>(port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        return fd;
    }

    // A relay whose client has already sent `firstReceive` (kept by the
    // BufferedConn, as the proxy front keeps it).
    std::shared_ptr<Relay> open(const std::string& firstReceive = "x") {
        auto r = std::make_shared<Relay>(io);
        tcp::acceptor acc(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        const int port = acc.local_endpoint().port();
        r->client = connectRaw(port);
        acc.accept(r->a.socket());
        r->target = connectRaw(port);
        acc.accept(r->b);
        EXPECT_TRUE(sendAll(r->client, firstReceive));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // one receive holds it all
        asio::co_spawn(io, runRelay(r), asio::detached);
        relays.push_back(r);
        return r;
    }

    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::thread thread;
    std::vector<std::shared_ptr<Relay>> relays;
};

bool bufferedOnly() { return halden::sps::RelayBufferedOnly(); }

TEST_F(RelayInProcess, BytesArriveExactlyBothWaysAndAreCounted) {
    struct Case {
        std::size_t first;  // bytes of the client's first receive (kept by the front)
        std::size_t up;     // client -> target in total
        std::size_t down;   // target -> client
    };
    const Case cases[] = {
        {5, 5, 2},                       // a short exchange: the first buffer only
        {1500, 1500, 1500},              // exactly one buffer-full each way
        {1000, 1501, 1501},              // one byte more than a buffer-full
        {3000, 4 << 20, 4 << 20},        // a first receive larger than the buffer, then bulk
        {40, 64 << 10, 8 << 20},         // a request, a large answer
    };
    unsigned seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE("first " + std::to_string(c.first) + ", up " + std::to_string(c.up) + ", down " +
                     std::to_string(c.down));
        const std::string up = randomBytes(c.up, seed++);
        const std::string down = randomBytes(c.down, seed++);
        auto r = open(up.substr(0, c.first));
        auto upDone = std::async(std::launch::async, [&] { return sendAll(r->client, up, c.first); });
        auto downDone = std::async(std::launch::async, [&] { return sendAll(r->target, down); });
        const std::string atTarget = recvExactly(r->target, up.size());
        const std::string atClient = recvExactly(r->client, down.size());
        EXPECT_TRUE(upDone.get());
        EXPECT_TRUE(downDone.get());
        EXPECT_TRUE(atTarget == up) << atTarget.size() << " of " << up.size() << " bytes";
        EXPECT_TRUE(atClient == down) << atClient.size() << " of " << down.size() << " bytes";

        ::shutdown(r->client, SHUT_WR);  // the client ends: the target sees the end too
        EXPECT_TRUE(seesEnd(r->target));
        auto f = r->done.get_future();
        ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        const RelayStats stats = f.get();
        EXPECT_EQ(stats.error, "");
        EXPECT_EQ(stats.aToB, c.up);
        EXPECT_EQ(stats.bToA, c.down);
    }
}

TEST_F(RelayInProcess, ThePeerGoingAwayDuringBulkEndsTheRelayOnly) {
    auto r = open();
    ASSERT_EQ(recvExactly(r->target, 1), "x");
    const std::string bulk = randomBytes(16 << 20, 3);
    auto writer = std::async(std::launch::async, [&] { return sendAll(r->client, bulk); });
    EXPECT_EQ(recvExactly(r->target, 256 << 10), bulk.substr(0, 256 << 10));
    linger reset{1, 0};
    ::setsockopt(r->target, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(r->target);  // gone (reset) while the client still sends
    r->target = -1;
    auto f = r->done.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_NE(f.get().error, "");  // a write error, not a signal ending the process
    EXPECT_TRUE(seesEnd(r->client));
    EXPECT_FALSE(writer.get());
}

TEST_F(RelayInProcess, IdleRelaysHoldNoPipe) {
    constexpr int kRelays = 20;
    const int baseline = pipesOpen();  // the test's own output may be a pipe
    std::vector<std::shared_ptr<Relay>> rs;
    for (int i = 0; i < kRelays; ++i) rs.push_back(open());
    for (auto& r : rs) ASSERT_EQ(recvExactly(r->target, 1), "x");
    EXPECT_EQ(pipesOpen(), baseline);  // nothing beyond the first buffer-full yet

    const std::string bulk = randomBytes(512 << 10, 4);
    std::vector<std::future<bool>> writers;
    for (auto& r : rs) writers.push_back(std::async(std::launch::async, [&bulk, fd = r->client] { return sendAll(fd, bulk); }));
    for (auto& r : rs) EXPECT_TRUE(recvExactly(r->target, bulk.size()) == bulk);
    for (auto& w : writers) EXPECT_TRUE(w.get());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Idle again: at most the context's small pool of empty pipes is kept.
    EXPECT_LE(pipesOpen() - baseline, bufferedOnly() ? 0 : 2 * 8);

    // Still relaying after that.
    sendAll(rs[0]->target, "back");
    EXPECT_EQ(recvExactly(rs[0]->client, 4), "back");
}

// Destinations that stop reading leave their relays' pipes full; past the
// cap, relays carry on through memory instead of taking more pipes.
TEST_F(RelayInProcess, StalledDestinationsHoldAtMostThePipeCap) {
    ASSERT_TRUE(kSmallPipeCap);
    ASSERT_EQ(halden::sps::RelayPipeCap(), 4);
    constexpr int kRelays = 10;
    std::vector<std::shared_ptr<Relay>> rs;
    for (int i = 0; i < kRelays; ++i) rs.push_back(open());
    for (auto& r : rs) ASSERT_EQ(recvExactly(r->target, 1), "x");
    const std::string bulk = randomBytes(8 << 20, 5);
    std::vector<std::future<bool>> writers;
    for (auto& r : rs) {
        writers.push_back(std::async(std::launch::async, [&bulk, fd = r->client] { return sendAll(fd, bulk); }));
    }
    // Every relay now has data it cannot hand on.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_LE(halden::sps::RelayPipesInUse(), halden::sps::RelayPipeCap());
    if (!bufferedOnly()) EXPECT_GT(halden::sps::RelayPipesInUse(), 0);
    // The relays above the cap still carry their bytes, in order.
    const std::string got = recvExactly(rs.back()->target, 1 << 20);
    EXPECT_TRUE(got == bulk.substr(0, 1 << 20));
    for (auto& r : rs) {
        linger reset{1, 0};
        ::setsockopt(r->target, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(r->target);
        r->target = -1;
    }
    for (auto& w : writers) w.get();
    for (auto& r : rs) EXPECT_EQ(r->done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(halden::sps::RelayPipesInUse(), 0);
}

}  // namespace
