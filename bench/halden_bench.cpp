// Load generator of the proxy-port benchmark. Starts its own target server,
// binds one engine port to the microsocks upstream through the control API
// (bench/run.sh binds a second one to haldensim's upstream), and measures side
// by side: direct to the target, one hop through each upstream, the engine in
// front of that same upstream (SOCKS5, CONNECT, plain HTTP), and a
// general-purpose peer proxy (v2ray, SOCKS5 and HTTP inbounds) in front of
// haldensim's upstream. Prints a Markdown report. Every phase is bounded in
// count and time.
#include "bench_net.h"
#include "util/config.h"
#include "util/util.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace bench;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------- target

// Answers "GET /small" with a 2-byte body and "GET /bulk/N" with N bytes;
// "GET /hold" is answered by nothing (the connection stays open).
class Target {
public:
    // The accepting thread is detached and gets only the static serve function, so it holds no
    // reference to this object and runs until the process ends.
    Target() : port_(serveLoopback(serve)) {}
    int port() const { return port_; }

private:
    // Runs on a thread of its own and owns the descriptor c, which it closes at the end. An empty
    // head (the client left early or sent too much) leaves an empty path and falls through to the
    // small answer.
    static void serve(int c) {
        const std::string head = recvHead(c);
        const auto sp1 = head.find(' ');
        const auto sp2 = head.find(' ', sp1 + 1);
        std::string path = sp1 == std::string::npos ? "" : head.substr(sp1 + 1, sp2 - sp1 - 1);
        if (path.starts_with("http://")) path = path.substr(path.find('/', 7));
        if (path == "/hold") {
            char b[64];
            // Accepted sockets carry no receive time limit, unlike those of connectLoopback, so an
            // idle connection stays here until the client's side closes it.
            while (::recv(c, b, sizeof b, 0) > 0) {
            }
        } else if (path.starts_with("/bulk/")) {
            const size_t n = std::stoull(path.substr(6));
            sendAll(c, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(n) + "\r\nConnection: close\r\n\r\n");
            // One block shared by all serving threads. It is const after its first use, so sending
            // from it needs no lock and costs no fresh memory per download.
            static const std::string chunk(256 * 1024, 'x');
            for (size_t left = n; left > 0;) {
                // The last piece may be shorter: for N = 300000 the pieces are 262144 and 37856
                // bytes.
                const size_t k = std::min(left, chunk.size());
                if (!sendAll(c, std::string_view(chunk.data(), k))) break;
                left -= k;
            }
        } else {
            sendAll(c, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
        }
        ::shutdown(c, SHUT_WR);
        // The sending side is already shut, so the client sees the end of the reply. Reading on
        // until the client closes matters because closing a socket with unread input can reset the
        // connection and lose reply bytes still on their way.
        char b[64];
        while (::recv(c, b, sizeof b, 0) > 0) {
        }
        ::close(c);
    }
    int port_ = 0;
};

// ---------------------------------------------------------------- paths

enum class Kind {
    // The Engine and Peer kinds come in matching pairs, which counterpart() maps onto each other.
    // A new kind must also be placed in pathName, openPath and, if a proxy process serves it, in
    // Setup::proxyPid.
    Direct, OneHop, EngineSocks5, EngineConnect, EngineHttp, PeerSocks5, PeerConnect, PeerHttp,
    // The short-request phase's references: tinyproxy's CONNECT through the
    // same upstream (microsocks), and a Go SOCKS5 server (v2ray's SOCKS5
    // inbound going straight out) as a one-hop server.
    TinyConnect, GoOneHop
};

// GoOneHop is left out although the same v2ray process serves it, because it goes straight to the
// target and has no engine path to be compared with. Setup::proxyPid handles it separately.
bool viaPeer(Kind k) { return k == Kind::PeerSocks5 || k == Kind::PeerConnect || k == Kind::PeerHttp; }
bool viaEngine(Kind k) { return k == Kind::EngineSocks5 || k == Kind::EngineConnect || k == Kind::EngineHttp; }
// The engine path a peer path is compared with, and back.
Kind counterpart(Kind k) {
    // Kinds without a partner come back unchanged, so a caller has to check viaEngine or viaPeer
    // first if it needs a real pair.
    switch (k) {
        case Kind::PeerSocks5: return Kind::EngineSocks5;
        case Kind::PeerConnect: return Kind::EngineConnect;
        case Kind::PeerHttp: return Kind::EngineHttp;
        case Kind::EngineSocks5: return Kind::PeerSocks5;
        case Kind::EngineConnect: return Kind::PeerConnect;
        case Kind::EngineHttp: return Kind::PeerHttp;
        default: return k;
    }
}

// An upstream SOCKS5 server, and the engine port bound to it.
struct Upstream {
    std::string name;  // "microsocks", "haldensim"
    // port is the upstream's own SOCKS5 port, which the one-hop client uses; enginePort is where
    // clients reach the engine. pid is the upstream process whose CPU time is charged to the
    // upstream columns.
    int port = 0, enginePort = 0, pid = 0;
    std::string user, password;  // the relay name the engine composes for its binding
};
// These are indices into Setup::ups, left unscoped so that they convert to int for Path::up.
enum { kMicrosocks = 0, kSim = 1 };

// Path{kind} alone means the microsocks upstream. Direct and GoOneHop keep that default index too,
// although they pass through no upstream, so code that reads ups[p.up] for them must not take its
// process for part of the path.
struct Path {
    Kind kind;
    int up = kMicrosocks;  // which upstream (not used by Direct)
};

std::string pathName(Path p, const Upstream* ups) {
    // Rows through microsocks get no suffix; the others name their upstream, as in "engine HTTP
    // via haldensim".
    const std::string via = p.up == kMicrosocks ? "" : " via " + ups[p.up].name;
    switch (p.kind) {
        case Kind::Direct: return "direct";
        case Kind::OneHop: return "one hop (" + ups[p.up].name + (p.up == kMicrosocks ? "" : " upstream") + ", SOCKS5)";
        case Kind::EngineSocks5: return "engine SOCKS5" + via;
        case Kind::EngineConnect: return "engine CONNECT" + via;
        case Kind::EngineHttp: return "engine HTTP" + via;
        case Kind::PeerSocks5: return "v2ray SOCKS5" + via;
        case Kind::PeerConnect: return "v2ray CONNECT" + via;
        case Kind::PeerHttp: return "v2ray HTTP" + via;
        case Kind::TinyConnect: return "tinyproxy CONNECT" + via;
        case Kind::GoOneHop: return "one hop (v2ray, Go, SOCKS5)";
    }
    return "";
}

// main fills this step by step while it tries out each path, and the phases take it as const. That
// lets all client threads read it without a lock.
struct Setup {
    int target = 0;
    Upstream ups[2];
    // While this is false, the haldensim entry of ups holds no ports or process and must not be
    // used in a path.
    bool withSim = false;
    // The peer proxy in front of haldensim's upstream (0: not run).
    int peerPid = 0, peerSocksPort = 0, peerHttpPort = 0;
    // The peer's SOCKS5 inbound that goes straight to the target (0: none).
    int peerOneHopPort = 0;
    // tinyproxy in front of microsocks (0: not run).
    int tinyPid = 0, tinyPort = 0;
    // One engine process serves the bound ports of both upstreams, so its CPU and memory figures
    // cover both.
    int enginePid = 0;
    // The proxy process of a path (engine or peer; 0 for none).
    int proxyPid(Kind k) const {
        // These two kinds belong to neither the engine nor the peer group and would otherwise
        // yield 0.
        if (k == Kind::TinyConnect) return tinyPid;
        if (k == Kind::GoOneHop) return peerPid;
        return viaEngine(k) ? enginePid : viaPeer(k) ? peerPid : 0;
    }
};

std::string socksConnectReq(int port) {
    // The explicit length is needed because the text contains zero bytes. The bytes are version 5,
    // command CONNECT, a reserved zero, address type IPv4 and the loopback address.
    std::string r("\x05\x01\x00\x01\x7f\x00\x00\x01", 8);
    // The port goes out with the high byte first: 8080 is 0x1F90 and becomes 0x1F, 0x90.
    r += static_cast<char>(port >> 8);
    r += static_cast<char>(port & 0xff);
    return r;
}

// A CONNECT answer of success (tinyproxy answers in HTTP/1.0).
bool established(const std::string& head) {
    // Both prefixes are 9 characters long, so the status code starts at index 9, and the prefix
    // test keeps compare within the text. The empty head recvHead gives on failure counts as a
    // refusal.
    return (head.starts_with("HTTP/1.1 ") || head.starts_with("HTTP/1.0 ")) && head.compare(9, 3, "200") == 0;
}

// Opens a connection along the path, ready for an HTTP request; -1 on failure.
int openPath(const Setup& s, Path p) {
    const Upstream& u = s.ups[p.up];
    // The order of the tests matters. PeerSocks5 is taken out before viaPeer, which leaves CONNECT
    // and HTTP for the peer's HTTP port. What reaches the last branch are the three engine kinds:
    // the engine speaks all three protocols on one port, while v2ray has a port for each inbound
    // type.
    const int port = p.kind == Kind::Direct           ? s.target
                     : p.kind == Kind::OneHop         ? u.port
                     : p.kind == Kind::PeerSocks5     ? s.peerSocksPort
                     : p.kind == Kind::TinyConnect    ? s.tinyPort
                     : p.kind == Kind::GoOneHop       ? s.peerOneHopPort
                     : viaPeer(p.kind)                ? s.peerHttpPort
                                                      : u.enginePort;
    int fd = connectLoopback(port);
    if (fd < 0) return -1;
    char buf[16];
    bool ok = true;
    // Each case does the handshake its protocol needs, so that afterwards the socket carries plain
    // HTTP bytes. For the first group there is none, and a success here shows no more than that
    // the TCP connection was made.
    switch (p.kind) {
        case Kind::Direct:
        case Kind::EngineHttp:
        case Kind::PeerHttp:
            break;
        // The client does what the engine does towards the upstream: it logs in with the relay
        // name and then asks for the target. This makes the row a fair reference for the cost of
        // one hop.
        case Kind::OneHop: {
            std::string auth("\x01", 1);
            // The login message has a single length byte for each of the two texts, so neither may
            // be longer than 255 bytes.
            auth += static_cast<char>(u.user.size());
            auth += u.user;
            auth += static_cast<char>(u.password.size());
            auth += u.password;
            // The greeting offers two methods, none (0) and name with password (2), and the answer
            // must pick 2. The chain stops at the first step that fails. The final answer is read
            // as 10 bytes, which is 4 bytes of header, an IPv4 address and a port; the HTTP reply
            // follows directly after them.
            ok = sendAll(fd, std::string("\x05\x02\x00\x02", 4)) && recvExactly(fd, buf, 2) && buf[1] == 2 &&
                 sendAll(fd, auth) && recvExactly(fd, buf, 2) && buf[1] == 0 &&
                 sendAll(fd, socksConnectReq(s.target)) && recvExactly(fd, buf, 10) && buf[1] == 0;
            break;
        }
        case Kind::EngineSocks5:
        case Kind::PeerSocks5:
        case Kind::GoOneHop:
            // The client offers no login. The engine and the peer add the relay name themselves on
            // their way to the upstream, and the Go one-hop server needs none.
            ok = sendAll(fd, std::string("\x05\x01\x00", 3)) && recvExactly(fd, buf, 2) &&
                 sendAll(fd, socksConnectReq(s.target)) && recvExactly(fd, buf, 10) && buf[1] == 0;
            break;
        case Kind::EngineConnect:
        case Kind::PeerConnect:
        case Kind::TinyConnect:
            // recvHead takes one byte at a time and stops right at the blank line, so bytes that
            // already belong to the tunnel stay in the socket for the caller.
            ok = sendAll(fd, "CONNECT 127.0.0.1:" + std::to_string(s.target) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                 std::to_string(s.target) + "\r\n\r\n") &&
                 established(recvHead(fd));
            break;
    }
    // A half-opened path is closed here. On success the descriptor belongs to the caller, who must
    // close it.
    if (!ok) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string requestFor(const Setup& s, Path p, const std::string& path) {
    const std::string host = "127.0.0.1:" + std::to_string(s.target);
    // A plain HTTP proxy learns the destination from the absolute address in the request line.
    // Over a tunnel or a direct connection the target gets the bare path.
    const std::string target = p.kind == Kind::EngineHttp || p.kind == Kind::PeerHttp ? "http://" + host + path : path;
    return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
}

// One proxied request: connect, GET, read the whole reply, close. Returns the
// body bytes read, or -1.
long long oneRequest(const Setup& s, Path p, const std::string& path) {
    int fd = openPath(s, p);
    if (fd < 0) return -1;
    // Stays -1 unless the status is 200 and the whole announced body arrived. Callers therefore
    // compare the result with the exact size they expect, 2 for "/small".
    long long body = -1;
    if (sendAll(fd, requestFor(s, p, path))) {
        // Reading the head byte by byte leaves the whole body in the socket, so the count below
        // starts at zero. The extra calls are the same for each path.
        const std::string head = recvHead(fd);
        if (head.starts_with("HTTP/1.1 200")) {
            // The name with its colon and space is 16 characters, and stoll stops at the line end:
            // "Content-Length: 2" gives 2. Without the header the length counts as 0, which the
            // callers see as a failure.
            const auto cl = head.find("Content-Length: ");
            long long want = cl == std::string::npos ? 0 : std::stoll(head.substr(cl + 16));
            // One buffer per client thread, so threads do not share it, and a thread that makes
            // many requests allocates it once.
            static thread_local std::vector<char> buf(256 * 1024);
            long long got = 0;
            while (got < want) {
                // Asks for no more than is still missing. An error, an early close or the 10 s
                // time limit of the socket ends the loop with got below want.
                ssize_t r = ::recv(fd, buf.data(), std::min<long long>(buf.size(), want - got), 0);
                if (r <= 0) break;
                got += r;
            }
            if (got == want) body = got;
        }
    }
    ::close(fd);
    return body;
}

// ---------------------------------------------------------------- process figures

double cpuSeconds(int pid) {
    // The figures cover all threads of the process. The process must be running: without the file
    // the text is empty and the substr below throws.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself hold spaces or parentheses, so the
    // fields are counted from the last ")". Skipping that and the space makes the state the first
    // field.
    std::istringstream rest(all.substr(all.rfind(')') + 2));
    std::string f;
    std::vector<std::string> fields;
    while (rest >> f) fields.push_back(f);
    // Fields after the command: state is index 0, utime index 11, stime index 12.
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    // Both counts are in clock ticks, so at 100 ticks a second 250 user and 150 system ticks give
    // 4.0 s. One tick is then 10 ms, which is why the phases measure over many requests.
    return (std::stod(fields.at(11)) + std::stod(fields.at(12))) / ticks;
}

// The counters belong to the whole network namespace, not to one process, and grow from its start.
// Callers read them before and after a run and use the difference, which also takes in other
// traffic of that time.
std::map<std::string, long long> tcpCounters() {
    std::map<std::string, long long> out;
    std::ifstream in("/proc/net/netstat");
    std::string names, values;
    // The file comes in pairs of lines, the names and then the values in the same order, so both
    // are read together.
    while (std::getline(in, names) && std::getline(in, values)) {
        if (!names.starts_with("TcpExt:")) continue;
        std::istringstream n(names), v(values);
        std::string k, x;
        while (n >> k && v >> x) {
            // The first word of both lines is the "TcpExt:" label, which is no number; stoll
            // throws on it and the pair is left out.
            try {
                out[k] = std::stoll(x);
            } catch (...) {
            }
        }
    }
    return out;
}

// ---------------------------------------------------------------- phases


std::string fmt(const char* f, double v) {
    char b[64];
    // The format must take exactly one double. A longer result would be cut to 63 characters.
    std::snprintf(b, sizeof b, f, v);
    return b;
}

// Runs fn(0) to fn(n-1) on one thread each and returns when all have ended. Because of the joins,
// fn may hold references to the caller's locals. An exception that leaves fn ends the program.
template <typename Fn>
void parallel(int n, Fn fn) {
    std::vector<std::thread> ts;
    // The index is captured by value, since the loop variable moves on while the threads start.
    for (int i = 0; i < n; ++i) ts.emplace_back([&, i] { fn(i); });
    for (auto& t : ts) t.join();
}

// Microseconds of CPU time per request, user and system together. For a one-hop path the first
// figure says nothing about the path, and main leaves it out of the table.
struct CpuResult {
    double enginePerReqUs = 0, upstreamPerReqUs = 0;
    int failures = 0;
};

CpuResult cpuPerRequest(const Setup& s, Path p, int enginePid, int requests) {
    const int upPid = s.ups[p.up].pid;
    // Both processes are read just before and just after the run, so whatever else they do in that
    // time is counted as well.
    const double e0 = cpuSeconds(enginePid), m0 = cpuSeconds(upPid);
    std::atomic<int> next{0}, failures{0};
    parallel(4, [&](int) {
        // The four threads draw from one counter. Each thread draws one number too many before it
        // stops, but exactly the requested count of requests is made.
        while (next++ < requests) {
            if (oneRequest(s, p, "/small") != 2) ++failures;
        }
    });
    CpuResult r;
    // 0.3 s over 3000 requests is 100 µs each. The divisor is the number attempted, so failed
    // requests lower the figure and the failure count has to be read with it.
    r.enginePerReqUs = (cpuSeconds(enginePid) - e0) * 1e6 / requests;
    r.upstreamPerReqUs = (cpuSeconds(upPid) - m0) * 1e6 / requests;
    r.failures = failures;
    return r;
}

// Measures the calling thread alone, so both readings of a difference must be taken on the thread
// that does the work.
double threadCpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// CPU figures are seconds per GiB. When ok is false at least one download came up short, and the
// other figures still assume the full amount.
struct ThroughputResult {
    double mibPerSec = 0, proxyCpuPerGiB = 0, upstreamCpuPerGiB = 0, clientCpuPerGiB = 0;
    bool ok = true;
};

// Downloads through the path; CPU of the proxy (engine or peer), of the
// upstream and of the client threads (their own CPU clocks) per GiB.
ThroughputResult throughput(const Setup& s, Path p, int conns, long long bytesEach) {
    // Direct carries the default upstream index, so without this test the microsocks process would
    // be charged to a path that does not touch it.
    const int upPid = p.kind == Kind::Direct ? 0 : s.ups[p.up].pid;
    const int proxyPid = s.proxyPid(p.kind);
    // A pid of 0 means that the path has no such process; /proc has no entry for it, so it must
    // not be read.
    const double e0 = proxyPid ? cpuSeconds(proxyPid) : 0, m0 = upPid ? cpuSeconds(upPid) : 0;
    std::atomic<bool> ok{true};
    std::mutex m;
    double client = 0;
    const auto t0 = Clock::now();
    parallel(conns, [&](int) {
        // The clock is read inside the client thread, which leaves out the target's serving
        // threads that run in this same process.
        const double c0 = threadCpuSeconds();
        if (oneRequest(s, p, "/bulk/" + std::to_string(bytesEach)) != bytesEach) ok = false;
        const double used = threadCpuSeconds() - c0;
        // Each thread adds its share once, after its download, so the lock does not weigh on the
        // transfer.
        std::lock_guard l(m);
        client += used;
    });
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    ThroughputResult r;
    // Eight downloads of 128 MiB make 1 GiB, one of 512 MiB makes 0.5.
    const double gib = static_cast<double>(bytesEach) * conns / (1 << 30);
    // 0.5 GiB in 0.25 s gives 2048 MiB/s.
    r.mibPerSec = gib * 1024 / secs;
    r.proxyCpuPerGiB = proxyPid ? (cpuSeconds(proxyPid) - e0) / gib : 0;
    r.upstreamCpuPerGiB = upPid ? (cpuSeconds(upPid) - m0) / gib : 0;
    r.clientCpuPerGiB = client / gib;
    r.ok = ok;
    return r;
}

// Times cover the whole request from connect to the last body byte. perSec and the percentiles
// count successful requests, while failed ones are kept apart.
struct RateResult {
    double perSec = 0, p50Ms = 0, p99Ms = 0;
    long long done = 0, failed = 0;
};

RateResult connectionRate(const Setup& s, Path p, int clients, double seconds) {
    std::mutex m;
    std::vector<double> lat;
    std::atomic<long long> failed{0};
    // The clock counts in whole ticks, so the fractional seconds must be cast to its own duration
    // type before they can be added.
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const auto t0 = Clock::now();
    parallel(clients, [&](int) {
        // Each thread gathers its own times and merges them once at the end, so that no lock is
        // taken between requests.
        std::vector<double> mine;
        // The time is looked at between requests, so the last request of each thread may run past
        // the end.
        while (Clock::now() < end) {
            const auto a = Clock::now();
            // A failed request gives no latency and is followed by the next one at once, so a path
            // that refuses quickly can show a large failure count.
            if (oneRequest(s, p, "/small") != 2) {
                ++failed;
                continue;
            }
            mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
        }
        std::lock_guard l(m);
        lat.insert(lat.end(), mine.begin(), mine.end());
    });
    // The measured time is used instead of the length asked for, as it includes the requests that
    // ran over.
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    RateResult r;
    std::sort(lat.begin(), lat.end());
    r.done = static_cast<long long>(lat.size());
    r.failed = failed;
    r.perSec = r.done / secs;
    // With no successful request both percentiles stay 0.
    if (!lat.empty()) {
        // Taken by position in the sorted list: of 1000 times, p50 is the one at index 500 and p99
        // the one at index 990.
        r.p50Ms = lat[lat.size() / 2];
        r.p99Ms = lat[std::min(lat.size() - 1, lat.size() * 99 / 100)];
    }
    return r;
}

double idleMemoryPerConn(const Setup& s, Path p, int count, int* opened) {
    // The path must have a proxy process, since the figure is that process's growth.
    const int pid = s.proxyPid(p.kind);
    // Warm up so that pools and caches exist before the first figure.
    for (int i = 0; i < 50; ++i) oneRequest(s, p, "/small");
    // Gives the proxy time to take down the warm-up connections before its memory is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long before = rssKiB(pid);
    std::vector<int> fds;
    // Opens one after the other and stops at the first failure, so the average is taken over what
    // was really held. The target runs in this process, so each held connection takes two
    // descriptors and one serving thread here.
    for (int i = 0; i < count; ++i) {
        int fd = openPath(s, p);
        if (fd < 0) break;
        // The target gives no answer to this, which leaves the relay open and idle in both
        // directions.
        if (!sendAll(fd, "GET /hold HTTP/1.1\r\nHost: x\r\n\r\n")) {
            ::close(fd);
            break;
        }
        fds.push_back(fd);
    }
    // Lets the last relays settle in the proxy before the second reading.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long after = rssKiB(pid);
    *opened = static_cast<int>(fds.size());
    for (int fd : fds) ::close(fd);
    // The reading is in KiB and the result in bytes: a growth of 24000 KiB over 2000 connections
    // gives 12288 bytes each.
    return fds.empty() ? 0 : static_cast<double>(after - before) * 1024.0 / fds.size();
}

// Phases to run: "--phases cpu,throughput,rate,memory" (default: all).
bool phase(int argc, char** argv, const char* name) {
    // Stops one short of the end so that a value follows. A final "--phases" without one counts as
    // not given, and all phases run.
    for (int i = 1; i + 1 < argc; ++i) {
        // The name may stand anywhere in the value, so "cpu,rate" selects both. main asks for cpu,
        // throughput, rate, short and memory; a value that holds none of them measures nothing.
        if (std::strcmp(argv[i], "--phases") == 0) return std::strstr(argv[i + 1], name) != nullptr;
    }
    return true;
}

// The relay name the engine composes for a rotating binding (see
// engine/Proxy/Auth.cpp): account-Country-City-Sn-Server-SessionId-21600-Ip-1,
// with Country and City the first two parts of the binding's area.
std::string relayName(const std::string& account, const std::string& area, const std::string& sn,
                      const std::string& server, const std::string& session, const std::string& ip) {
    // "US-Dallas-x" gives "US" and "Dallas", and further parts are dropped. An area without a dash
    // gives an empty city, which leaves two dashes in a row in the name.
    const auto dash = area.find('-');
    const std::string country = area.substr(0, dash);
    const std::string rest = dash == std::string::npos ? "" : area.substr(dash + 1);
    const std::string city = rest.substr(0, rest.find('-'));
    return account + "-" + country + "-" + city + "-" + sn + "-" + server + "-" + session + "-21600-" + ip + "-1";
}

}  // namespace

// First reads the arguments, then binds the engine port and sends at least one request along the
// kinds of path it was given, and only then measures. It returns 2 for missing arguments and 1
// when a check fails, so that no table is printed for a path that did not work.
int main(int argc, char** argv) {
    // Used for the scrambled values of the command line and of the control API's form and reply.
    const std::string key = halden::config().codecKey;
    // This mode needs no engine: it prints the name and returns before the other arguments are
    // asked for. The value of the option is the account name.
    if (strArg(argc, argv, "--print-sim-relay-name") != nullptr) {
        // For bench/run.sh: the name the peer proxy gives haldensim's upstream.
        std::printf("%s\n", relayName(strArg(argc, argv, "--print-sim-relay-name"), arg2(argc, argv, "--sim-area"),
                                      halden::util::TvDecode(arg2(argc, argv, "--sim-sn"), key),
                                      halden::util::TvDecode(arg2(argc, argv, "--sim-server"), key),
                                      arg2(argc, argv, "--sim-session"), arg2(argc, argv, "--sim-ip"))
                                .c_str());
        return 0;
    }
    const int enginePid = arg(argc, argv, "--engine-pid");
    const int apiPort = arg(argc, argv, "--api-port");
    Setup s;
    s.enginePid = enginePid;
    // A reference into the setup, so what is set here is what the paths use later.
    Upstream& ms = s.ups[kMicrosocks];
    ms.name = "microsocks";
    ms.pid = arg(argc, argv, "--microsocks-pid");
    ms.port = arg(argc, argv, "--microsocks-port");
    ms.enginePort = arg(argc, argv, "--engine-port");
    ms.password = "bench-pw";
    // Written out by hand, this must equal the name the engine composes from the binding made
    // below: account bench, area US-Dallas, sn b1, server s1, session k1 and the same address. A
    // change to one of those form values has to be made here too.
    ms.user = "bench-US-Dallas-b1-s1-k1-21600-198.51.100.7-1";

    // haldensim's upstream (optional): bench/run.sh has signed in, taken an
    // exit from the line list and bound --sim-engine-port to it; the sn and
    // server come scrambled, as the line list gives them.
    Upstream& sim = s.ups[kSim];
    sim.name = "haldensim";
    int simAdminPort = 0;
    // The process id switches the whole haldensim part on; once it is given, the other --sim
    // arguments are required.
    if (strArg(argc, argv, "--sim-pid") != nullptr) {
        s.withSim = true;
        sim.pid = arg(argc, argv, "--sim-pid");
        sim.port = arg(argc, argv, "--sim-upstream-port");
        sim.enginePort = arg(argc, argv, "--sim-engine-port");
        simAdminPort = arg(argc, argv, "--sim-admin-port");
        const char* need[] = {"--sim-session", "--sim-sn", "--sim-server", "--sim-ip", "--sim-area"};
        // All of them are checked before use, because strArg gives null for a missing one and a
        // std::string must not be made from null.
        for (const char* n : need) {
            if (strArg(argc, argv, n) == nullptr) {
                std::fprintf(stderr, "missing %s\n", n);
                return 2;
            }
        }
        sim.password = "bench-pw";
        sim.user = relayName("bench", strArg(argc, argv, "--sim-area"),
                             halden::util::TvDecode(strArg(argc, argv, "--sim-sn"), key),
                             halden::util::TvDecode(strArg(argc, argv, "--sim-server"), key),
                             strArg(argc, argv, "--sim-session"), strArg(argc, argv, "--sim-ip"));
    }

    // Must exist before the first request, since each path ends at its port.
    Target target;
    s.target = target.port();

    // Bind the engine port to microsocks without a probe (microsocks only
    // knows the relay name).
    auto enc = [&](const std::string& v) { return halden::util::TvEncode(v, key); };
    const std::string reply = apiPost(apiPort, "/api/set_port_session",
                                      {{"user_session", enc("bench")}, {"sn", enc("b1")}, {"server", enc("s1")},
                                       {"area", "US-Dallas"}, {"port", std::to_string(ms.enginePort)}, {"session_id", "k1"},
                                       {"forward", enc("127.0.0.1:" + std::to_string(ms.port))},
                                       {"ip", "198.51.100.7"}, {"sync", "0"}});
    // The answer is scrambled like the form values and has to be decoded before it can be
    // searched. The message below prints it as it came.
    if (halden::util::TvDecode(reply, key).find("\"code\":0") == std::string::npos) {
        std::fprintf(stderr, "binding failed: %s\n", reply.c_str());
        return 1;
    }
    // An accepted binding does not yet show that traffic passes, so one request must come back
    // whole before anything is measured.
    if (oneRequest(s, Path{Kind::EngineSocks5}, "/small") != 2) {
        std::fprintf(stderr, "a request through the engine failed\n");
        return 1;
    }
    if (s.withSim) {
        if (oneRequest(s, Path{Kind::EngineSocks5, kSim}, "/small") != 2) {
            std::fprintf(stderr, "a request through the engine port bound to haldensim failed\n");
            return 1;
        }
        // The upstream records the names it saw: the engine's must be the one
        // the one-hop client uses.
        const std::string names = get(simAdminPort, "/admin/upstream/names");
        // The closing quote is part of the search, so a longer name that merely begins with this
        // one does not match.
        if (names.find("\"user\":\"" + sim.user + "\"") == std::string::npos) {
            std::fprintf(stderr, "the engine used another relay name than %s: %s\n", sim.user.c_str(),
                         names.c_str());
            return 1;
        }
        // This comes after the names were read: the request logs in under the same name and could
        // satisfy that check by itself.
        if (oneRequest(s, Path{Kind::OneHop, kSim}, "/small") != 2) {
            std::fprintf(stderr, "a one-hop request through haldensim's upstream as %s failed\n", sim.user.c_str());
            return 1;
        }
    }

    // The peer proxy (v2ray) in front of haldensim's upstream, with the same
    // relay name: every name the upstream records for its requests must be
    // that name, and accepted.
    if (strArg(argc, argv, "--peer-pid") != nullptr) {
        // The peer's checks need haldensim's admin port and relay name, which exist only with that
        // upstream.
        if (!s.withSim) {
            std::fprintf(stderr, "the peer proxy needs haldensim's upstream\n");
            return 2;
        }
        s.peerPid = arg(argc, argv, "--peer-pid");
        s.peerSocksPort = arg(argc, argv, "--peer-socks-port");
        s.peerHttpPort = arg(argc, argv, "--peer-http-port");
        auto count = [](const std::string& text, const std::string& what) {
            long n = 0;
            // Goes on one character after each find, so every occurrence is counted.
            for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
            return n;
        };
        const std::string mine = "\"user\":\"" + sim.user + "\"";
        // The record already holds the logins of the requests above, so the check compares it
        // before and after the peer's three requests.
        const std::string before = get(simAdminPort, "/admin/upstream/names");
        for (Kind k : {Kind::PeerSocks5, Kind::PeerConnect, Kind::PeerHttp}) {
            if (oneRequest(s, Path{k, kSim}, "/small") != 2) {
                std::fprintf(stderr, "a request through %s failed\n", pathName(Path{k, kSim}, s.ups).c_str());
                return 1;
            }
        }
        const std::string after = get(simAdminPort, "/admin/upstream/names");
        // Three conditions on the new entries: at least three carry our name, none carries
        // another, and none was refused. If our name goes from 2 to 5 and all names from 2 to 5,
        // it passes; if all names go to 6, one login used another name and it fails.
        if (count(after, mine) - count(before, mine) < 3 ||
            count(after, "\"user\":") - count(before, "\"user\":") != count(after, mine) - count(before, mine) ||
            count(after, "\"ok\":false") != count(before, "\"ok\":false")) {
            std::fprintf(stderr, "the upstream did not see the relay name %s from the peer: %s\n", sim.user.c_str(),
                         after.c_str());
            return 1;
        }
    }
    // Implies haldensim's upstream as well, because the peer is refused without it.
    const bool withPeer = s.peerPid != 0;
    // The one-hop inbound lives in the peer process, whose CPU time is charged to it, so without
    // that process the option is passed over.
    if (withPeer && strArg(argc, argv, "--peer-onehop-port") != nullptr) {
        s.peerOneHopPort = arg(argc, argv, "--peer-onehop-port");
        if (oneRequest(s, Path{Kind::GoOneHop}, "/small") != 2) {
            std::fprintf(stderr, "a request through the Go one-hop SOCKS5 server failed\n");
            return 1;
        }
    }
    // Stands apart from haldensim and the peer, as tinyproxy relays through microsocks.
    if (strArg(argc, argv, "--tinyproxy-pid") != nullptr) {
        s.tinyPid = arg(argc, argv, "--tinyproxy-pid");
        s.tinyPort = arg(argc, argv, "--tinyproxy-port");
        if (oneRequest(s, Path{Kind::TinyConnect}, "/small") != 2) {
            std::fprintf(stderr, "a request through tinyproxy failed\n");
            return 1;
        }
    }

    // Per upstream: the one hop, then the engine in front of it, then the peer.
    std::vector<Path> upstreamPaths;
    for (int up : {int(kMicrosocks), int(kSim)}) {
        // haldensim is the last entry, so leaving the loop skips nothing else.
        if (up == kSim && !s.withSim) break;
        // OneHop has to stay first: the CPU and rate tables keep its figure as the reference for
        // the engine and peer rows that follow.
        for (Kind k : {Kind::OneHop, Kind::EngineSocks5, Kind::EngineConnect, Kind::EngineHttp}) {
            upstreamPaths.push_back(Path{k, up});
        }
        if (up == kSim && withPeer) {
            for (Kind k : {Kind::PeerSocks5, Kind::PeerConnect, Kind::PeerHttp}) upstreamPaths.push_back(Path{k, up});
        }
    }
    std::vector<Path> all{Path{Kind::Direct}};
    // tinyproxy and the Go one-hop server are not in this list; they appear in the short-request
    // phase alone.
    all.insert(all.end(), upstreamPaths.begin(), upstreamPaths.end());
    auto name = [&](Path p) { return pathName(p, s.ups); };
    // A divisor of 0, as when a process used less than one clock tick, prints a dash instead of a
    // number.
    auto ratio = [](double a, double b) { return b > 0 ? fmt("%.2f", a / b) : std::string("–"); };
    const char* three[] = {"SOCKS5", "CONNECT", "HTTP"};
    // In the same order as the labels above, since the throughput comparison walks both with one
    // index.
    const Kind engineKinds[] = {Kind::EngineSocks5, Kind::EngineConnect, Kind::EngineHttp};

    if (phase(argc, argv, "cpu")) {
    std::printf("### CPU per proxied request (new connection + small GET + close; 3000 requests, 4 clients)\n\n");
    std::printf("| path | proxy CPU µs/request | upstream CPU µs/request | proxy / one-hop upstream | proxy / upstream (same requests) | failed |\n|---|---|---|---|---|---|\n");
    // Holds the latest one-hop result, so each row is compared with the hop through its own
    // upstream.
    CpuResult ref;
    for (Path p : upstreamPaths) {
        // A one-hop path has no proxy process, but cpuPerRequest needs one to read, so it gets the
        // engine's. The row prints a dash in that column.
        const CpuResult r = cpuPerRequest(s, p, s.proxyPid(p.kind) ? s.proxyPid(p.kind) : enginePid, 3000);
        if (p.kind == Kind::OneHop) {
            ref = r;
            std::printf("| %s | – | %s | – | – | %d |\n", name(p).c_str(), fmt("%.1f", r.upstreamPerReqUs).c_str(),
                        r.failures);
            continue;
        }
        // The first ratio uses the upstream's cost in the separate one-hop run, the second its
        // cost during these same requests. With a proxy at 60 µs, a one-hop figure of 40 and 48 in
        // this run, they are 1.50 and 1.25. The temporary strings behind c_str() live until printf
        // returns.
        std::printf("| %s | %s | %s | %s | %s | %d |\n", name(p).c_str(), fmt("%.1f", r.enginePerReqUs).c_str(),
                    fmt("%.1f", r.upstreamPerReqUs).c_str(), ratio(r.enginePerReqUs, ref.upstreamPerReqUs).c_str(),
                    ratio(r.enginePerReqUs, r.upstreamPerReqUs).c_str(), r.failures);
    }

    }
    if (phase(argc, argv, "throughput")) {
    // The engine and v2ray rows are measured in three interleaved rounds and
    // shown as medians, so that a burst of load elsewhere on the machine
    // does not land on one side only.
    const int rounds = withPeer ? 3 : 1;
    // Engine and peer rows through haldensim are the two sides of the comparison. Other rows are
    // measured in the first round alone.
    auto compared = [&](Path p) { return withPeer && p.up == kSim && (viaEngine(p.kind) || viaPeer(p.kind)); };
    // One entry per round, each holding the result with one connection and the one with eight.
    std::map<std::pair<Kind, int>, std::vector<std::pair<ThroughputResult, ThroughputResult>>> runs;
    for (int round = 0; round < rounds; ++round) {
        for (Path p : all) {
            if (round > 0 && !compared(p)) continue;
            const ThroughputResult t1 = throughput(s, p, 1, 512ll << 20);
            const ThroughputResult t8 = throughput(s, p, 8, 128ll << 20);
            runs[{p.kind, p.up}].push_back({t1, t8});
        }
    }
    // Takes a copy, so sorting leaves the caller's order alone. The list must not be empty, and
    // the round counts used, 1 and 3, have a true middle value.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    // The median is taken for each figure on its own, so the four may come from different rounds.
    // A single bad round is enough to mark the row with errors.
    auto medianOf = [&](const std::vector<std::pair<ThroughputResult, ThroughputResult>>& v, bool eight) {
        ThroughputResult m;
        std::vector<double> a, b, c, d;
        for (const auto& r : v) {
            const ThroughputResult& t = eight ? r.second : r.first;
            a.push_back(t.mibPerSec);
            b.push_back(t.proxyCpuPerGiB);
            c.push_back(t.upstreamCpuPerGiB);
            d.push_back(t.clientCpuPerGiB);
            m.ok = m.ok && t.ok;
        }
        m.mibPerSec = median(a);
        m.proxyCpuPerGiB = median(b);
        m.upstreamCpuPerGiB = median(c);
        m.clientCpuPerGiB = median(d);
        return m;
    };
    std::printf("\n### Throughput (one download of 512 MiB; 8 parallel downloads of 128 MiB)\n\n");
    std::printf("CPU per GiB of the proxy (engine or v2ray), the upstream and the client (the downloading threads' "
                "own CPU clocks).%s\n\n",
                withPeer ? " Rows via haldensim through the engine or v2ray: medians of 3 interleaved rounds." : "");
    std::printf("| path | 1 conn MiB/s | 8 conns MiB/s | proxy CPU s/GiB (1 conn) | upstream CPU s/GiB (1 conn) | client CPU s/GiB (1 conn) | proxy CPU s/GiB (8 conns) | client CPU s/GiB (8 conns) |\n|---|---|---|---|---|---|---|---|\n");
    std::map<Kind, std::pair<ThroughputResult, ThroughputResult>> viaSim;
    for (Path p : all) {
        // Each path ran in the first round, so there is at least one result here.
        const auto& got = runs[{p.kind, p.up}];
        const ThroughputResult t1 = medianOf(got, false);
        const ThroughputResult t8 = medianOf(got, true);
        // Keeps the haldensim rows for the comparison below. Direct has the microsocks index and
        // stays out.
        if (p.up == kSim) viaSim[p.kind] = {t1, t8};
        const bool proxy = s.proxyPid(p.kind) != 0;
        std::printf("| %s | %s%s | %s%s | %s | %s | %s | %s | %s |\n", name(p).c_str(), fmt("%.0f", t1.mibPerSec).c_str(),
                    t1.ok ? "" : " (errors)", fmt("%.0f", t8.mibPerSec).c_str(), t8.ok ? "" : " (errors)",
                    proxy ? fmt("%.2f", t1.proxyCpuPerGiB).c_str() : "–",
                    p.kind != Kind::Direct ? fmt("%.2f", t1.upstreamCpuPerGiB).c_str() : "–",
                    fmt("%.2f", t1.clientCpuPerGiB).c_str(), proxy ? fmt("%.2f", t8.proxyCpuPerGiB).c_str() : "–",
                    fmt("%.2f", t8.clientCpuPerGiB).c_str());
        std::fflush(stdout);
    }
    // With the peer, all three engine kinds and their counterparts were run through haldensim, so
    // each lookup below finds a result.
    if (withPeer) {
        std::printf("\n#### Engine against v2ray, same upstream (haldensim), ratios engine / v2ray\n\n");
        std::printf("| path | 1 conn MiB/s | 8 conns MiB/s | proxy CPU/GiB (1 conn) | proxy CPU/GiB (8 conns) | upstream CPU/GiB (1 conn) | client CPU/GiB (1 conn) | client CPU/GiB (8 conns) |\n|---|---|---|---|---|---|---|---|\n");
        for (int i = 0; i < 3; ++i) {
            const auto& e = viaSim[engineKinds[i]];
            const auto& v = viaSim[counterpart(engineKinds[i])];
            // Above 1 is good for the engine in the two speed columns, and below 1 in the CPU
            // columns: 1200 against 1000 MiB/s prints 1.20.
            std::printf("| %s | %s | %s | %s | %s | %s | %s | %s |\n", three[i],
                        ratio(e.first.mibPerSec, v.first.mibPerSec).c_str(),
                        ratio(e.second.mibPerSec, v.second.mibPerSec).c_str(),
                        ratio(e.first.proxyCpuPerGiB, v.first.proxyCpuPerGiB).c_str(),
                        ratio(e.second.proxyCpuPerGiB, v.second.proxyCpuPerGiB).c_str(),
                        ratio(e.first.upstreamCpuPerGiB, v.first.upstreamCpuPerGiB).c_str(),
                        ratio(e.first.clientCpuPerGiB, v.first.clientCpuPerGiB).c_str(),
                        ratio(e.second.clientCpuPerGiB, v.second.clientCpuPerGiB).c_str());
        }
        std::printf("\nTargets: 1 conn ≥ 1.1, proxy CPU/GiB ≤ 0.8, client CPU/GiB ≤ 1.2.\n");
    }

    }
    if (phase(argc, argv, "rate")) {
    std::printf("\n### New connections per second (3 s per row; each = connect + small GET + close)\n\n");
    std::printf("| path | clients | conn/s | vs one hop | vs v2ray | p50 ms | p99 ms | failed | listen overflows | SYN retransmits |\n|---|---|---|---|---|---|---|---|---|---|\n");
    for (int clients : {32, 256}) {
        // Starts again for each client count, so a row is compared with a one-hop run under the
        // same load.
        double ref = 0;
        std::map<Kind, RateResult> viaSim;
        // The peer first, so the engine rows can show their ratio to it.
        std::vector<Path> order;
        for (Path p : all) {
            if (viaPeer(p.kind)) order.push_back(p);
        }
        // The remaining paths keep their order, with each one hop ahead of the engine rows that
        // need it.
        for (Path p : all) {
            if (!viaPeer(p.kind)) order.push_back(p);
        }
        for (Path p : order) {
            // Not const, because operator[] is used on the map below; a counter the kernel does
            // not list then reads as 0.
            auto c0 = tcpCounters();
            const RateResult r = connectionRate(s, p, clients, 3.0);
            auto c1 = tcpCounters();
            if (p.up == kSim) viaSim[p.kind] = r;
            // The peer rows ran before this was set and show a dash in the one-hop column. The
            // one-hop row itself shows 1.00.
            if (p.kind == Kind::OneHop) ref = r.perSec;
            // Looks with count first, so that without the peer the engine rows print a dash.
            const bool peerRef = p.up == kSim && viaEngine(p.kind) && viaSim.count(counterpart(p.kind));
            const RateResult peer = peerRef ? viaSim[counterpart(p.kind)] : RateResult{};
            std::printf("| %s | %d | %s | %s | %s | %s | %s | %lld | %lld | %lld |\n", name(p).c_str(), clients,
                        fmt("%.0f", r.perSec).c_str(),
                        ref > 0 && p.kind != Kind::Direct && !viaPeer(p.kind) ? ratio(r.perSec, ref).c_str() : "–",
                        peerRef ? (ratio(r.perSec, peer.perSec) + " (p99 " + ratio(r.p99Ms, peer.p99Ms) + ")").c_str()
                                : "–",
                        fmt("%.2f", r.p50Ms).c_str(), fmt("%.2f", r.p99Ms).c_str(), r.failed,
                        c1["ListenOverflows"] - c0["ListenOverflows"], c1["TCPSynRetrans"] - c0["TCPSynRetrans"]);
            // Each row takes about 3 s, and a piped output would otherwise hold the rows back.
            std::fflush(stdout);
        }
    }

    }
    if (phase(argc, argv, "short")) {
    // What a browser does most: many short connections. CPU of the process
    // that serves each path, per request, while 32 or 256 clients keep
    // opening connections; two interleaved rounds, each row 3 s.
    std::vector<Path> shortPaths{Path{Kind::OneHop}, Path{Kind::EngineSocks5}, Path{Kind::EngineConnect}};
    // The optional servers add their rows only when they run.
    if (s.tinyPid != 0) shortPaths.push_back(Path{Kind::TinyConnect});
    if (s.peerOneHopPort != 0) shortPaths.push_back(Path{Kind::GoOneHop});
    if (withPeer) {
        shortPaths.push_back(Path{Kind::EngineSocks5, kSim});
        shortPaths.push_back(Path{Kind::PeerSocks5, kSim});
    }
    // The vectors get one value per round, while the counts are summed over the rounds.
    struct ShortRow {
        std::vector<double> cpuUs, p99;
        long long done = 0, failed = 0, overflows = 0, synRetrans = 0;
    };
    std::map<std::tuple<Kind, int, int>, ShortRow> rows;
    // The rounds are the outer loop, so the two measurements of a row lie a whole pass apart and a
    // short burst of load is unlikely to hit both.
    for (int round = 0; round < 2; ++round) {
        for (int clients : {32, 256}) {
            for (Path p : shortPaths) {
                // For one hop the upstream itself is the server, so its process is measured. The
                // other kinds are charged to their proxy.
                const int pid = p.kind == Kind::OneHop ? s.ups[p.up].pid : s.proxyPid(p.kind);
                auto c0 = tcpCounters();
                const double cpu0 = cpuSeconds(pid);
                const RateResult r = connectionRate(s, p, clients, 3.0);
                const double cpu1 = cpuSeconds(pid);
                auto c1 = tcpCounters();
                ShortRow& row = rows[{p.kind, p.up, clients}];
                // Divides by the successful requests, unlike the CPU phase: 1.5 s over 30000
                // requests is 50 µs. CPU time spent on failed ones is included, so failures raise
                // this figure.
                row.cpuUs.push_back(r.done > 0 ? (cpu1 - cpu0) * 1e6 / double(r.done) : 0);
                row.p99.push_back(r.p99Ms);
                row.done += r.done;
                row.failed += r.failed;
                row.overflows += c1["ListenOverflows"] - c0["ListenOverflows"];
                row.synRetrans += c1["TCPSynRetrans"] - c0["TCPSynRetrans"];
            }
        }
    }
    // Shows the rounds side by side, as in "41 · 43", so that a large spread is visible.
    auto both = [&](const std::vector<double>& v, const char* f) {
        std::string out;
        for (double x : v) out += (out.empty() ? "" : " · ") + fmt(f, x);
        return out;
    };
    auto mean = [](const std::vector<double>& v) {
        double t = 0;
        for (double x : v) t += x;
        return v.empty() ? 0 : t / double(v.size());
    };
    std::printf("\n### Short requests (new connection + small GET + close; 32 and 256 clients, 3 s a row, two interleaved rounds)\n\n");
    std::printf("| path | clients | serving process CPU µs/request (round 1 · 2) | p99 ms (round 1 · 2) | requests | failed | listen overflows | SYN retransmits |\n|---|---|---|---|---|---|---|---|\n");
    for (int clients : {32, 256}) {
        for (Path p : shortPaths) {
            const ShortRow& row = rows[{p.kind, p.up, clients}];
            std::printf("| %s | %d | %s | %s | %lld | %lld | %lld | %lld |\n", name(p).c_str(), clients,
                        both(row.cpuUs, "%.0f").c_str(), both(row.p99, "%.1f").c_str(), row.done, row.failed,
                        row.overflows, row.synRetrans);
        }
    }
    std::printf("\n| ratio (means of the two rounds) | 32 clients | 256 clients | target |\n|---|---|---|---|\n");
    auto ratioRow = [&](const char* what, Path a, Path b, bool p99, const char* target) {
        std::string cells;
        for (int clients : {32, 256}) {
            // A row is printed only if both paths ran at both client counts. Without tinyproxy or
            // the peer their rows are left out entirely.
            if (!rows.count({a.kind, a.up, clients}) || !rows.count({b.kind, b.up, clients})) return;
            const ShortRow& x = rows[{a.kind, a.up, clients}];
            const ShortRow& y = rows[{b.kind, b.up, clients}];
            // The ratio of the two means, not the mean of two ratios: 40 and 44 against 60 and 60
            // gives 42 / 60 = 0.70.
            cells += " " + (p99 ? ratio(mean(x.p99), mean(y.p99)) : ratio(mean(x.cpuUs), mean(y.cpuUs))) + " |";
        }
        std::printf("| %s |%s %s |\n", what, cells.c_str(), target);
    };
    ratioRow("engine CONNECT CPU / tinyproxy CONNECT CPU", Path{Kind::EngineConnect}, Path{Kind::TinyConnect}, false,
             "≤ 0.75");
    ratioRow("engine SOCKS5 CPU / Go one-hop SOCKS5 CPU", Path{Kind::EngineSocks5}, Path{Kind::GoOneHop}, false,
             "≤ 1.0");
    ratioRow("engine SOCKS5 CPU / microsocks one-hop CPU", Path{Kind::EngineSocks5}, Path{Kind::OneHop}, false, "–");
    // Both sides go through haldensim here, since the peer's SOCKS5 inbound is measured in front
    // of that upstream.
    ratioRow("engine SOCKS5 p99 / v2ray SOCKS5 p99 (via haldensim)", Path{Kind::EngineSocks5, kSim},
             Path{Kind::PeerSocks5, kSim}, true, "≤ 0.8 at 256");
    std::fflush(stdout);
    }
    if (phase(argc, argv, "memory")) {
    std::printf("\n### Resident memory per idle relayed connection (2,000 held)\n\n");
    std::printf("| path | connections held | RSS per connection | target |\n|---|---|---|---|\n");
    // One row per process: a second round in the same process would reuse
    // the memory its allocator kept from the first.
    std::vector<Path> held{Path{Kind::EngineSocks5, s.withSim ? int(kSim) : int(kMicrosocks)}};
    // The peer is a process of its own, so its row does not disturb the engine's figure.
    if (withPeer) held.push_back(Path{Kind::PeerSocks5, kSim});
    for (Path p : held) {
        int opened = 0;
        // In bytes, turned into KiB for the table. A proxy or descriptor limit that stops the
        // opening early shows in the second column.
        const double perConn = idleMemoryPerConn(s, p, 2000, &opened);
        std::printf("| %s | %d | %s KiB | %s |\n", name(p).c_str(), opened, fmt("%.1f", perConn / 1024.0).c_str(),
                    viaEngine(p.kind) ? "12 KiB" : "–");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let the held relays end
    }
    }
    // A finished run returns 0 whatever the figures are: missed targets and failed requests show
    // in the tables alone.
    return 0;
}
