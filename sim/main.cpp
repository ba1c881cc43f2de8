// haldensim: the local stand-in for the remote account service, resource
// service and upstream SOCKS5 servers.
#include "http_front.h"
#include "services.h"
#include "upstream.h"

#include "util/log.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

namespace {

void Usage() {
    std::fprintf(stderr,
                 "usage: haldensim [--bind 127.0.0.1] [--account-port N] [--resource-port N] [--upstream-port N]\n"
                 "                 [--upstreams K] [--admin-port N] [--state FILE] [--seed S]\n"
                 "                 [--connect-to HOST:PORT=HOST2:PORT2 ...] [--demo-user U --demo-password P]\n"
                 "                 [--signup-ips N] [--exits N] [--allow-peers CIDR,...]\n"
                 "Port 0 (the default) picks a free port. The demo password may also come from\n"
                 "HALDENSIM_DEMO_PASSWORD.\n");
}

// Leaves out untouched on failure, so a refused value never half-changes a setting. errno is
// cleared first because strtoll sets it on overflow but does not reset it on success. The test of
// *end refuses trailing text, so "80x" fails.
bool ParseNumber(const std::string& s, long long lo, long long hi, long long& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    out = v;
    return true;
}

bool ValidHostPort(const std::string& s) {
    const auto colon = s.rfind(':');
    long long port;
    return colon != std::string::npos && colon > 0 && ParseNumber(s.substr(colon + 1), 1, 65535, port);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace halden::sim;
    std::string bind = "127.0.0.1", peers = "127.0.0.0/8,::1/128", demoUser, demoPassword;
    long long accountPort = 0, resourcePort = 0, upstreamPort = 0, adminPort = 0, upstreams = 1, seed = 1,
              signupIps = 10, exits = 6000;
    SimOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            Usage();
            return 0;
        }
        // Every option other than help takes a value, so an argument in last place is refused here
        // before its name is even looked at.
        if (i + 1 >= argc) {
            std::fprintf(stderr, "haldensim: %s needs a value\n", arg.c_str());
            return 2;
        }
        const std::string v = argv[++i];
        bool ok = true;
        if (arg == "--bind") bind = v;
        else if (arg == "--account-port") ok = ParseNumber(v, 0, 65535, accountPort);
        else if (arg == "--resource-port") ok = ParseNumber(v, 0, 65535, resourcePort);
        else if (arg == "--upstream-port") ok = ParseNumber(v, 0, 65535, upstreamPort);
        else if (arg == "--admin-port") ok = ParseNumber(v, 0, 65535, adminPort);
        else if (arg == "--upstreams") ok = ParseNumber(v, 1, 64, upstreams);
        else if (arg == "--seed") ok = ParseNumber(v, 0, 0x7fffffffffffffffLL, seed);
        else if (arg == "--signup-ips") ok = ParseNumber(v, 0, 1000000000, signupIps);
        else if (arg == "--exits") ok = ParseNumber(v, 1, 1000000, exits);
        else if (arg == "--state") options.statePath = v;
        else if (arg == "--demo-user") demoUser = v;
        else if (arg == "--demo-password") demoPassword = v;
        else if (arg == "--allow-peers") peers = v;
        else if (arg == "--connect-to") {
            // The first equals sign splits the pair. The left part becomes the key exactly as
            // typed, and MapTarget later compares it as text, so its spelling has to match the
            // requested host and port.
            const auto eq = v.find('=');
            ok = eq != std::string::npos && ValidHostPort(v.substr(0, eq)) && ValidHostPort(v.substr(eq + 1));
            if (ok) options.connectTo[v.substr(0, eq)] = v.substr(eq + 1);
        } else {
            std::fprintf(stderr, "haldensim: unknown option %s\n", arg.c_str());
            Usage();
            return 2;
        }
        if (!ok) {
            std::fprintf(stderr, "haldensim: bad value for %s: %s\n", arg.c_str(), v.c_str());
            return 2;
        }
    }
    // The environment is consulted only when the command line gave no password, so the option
    // wins.
    if (demoPassword.empty()) {
        if (const char* env = std::getenv("HALDENSIM_DEMO_PASSWORD")) demoPassword = env;
    }
    // True when exactly one of the two is set; both empty simply means no demo account.
    if (demoUser.empty() != demoPassword.empty()) {
        std::fprintf(stderr, "haldensim: --demo-user and --demo-password go together\n");
        return 2;
    }
    options.seed = static_cast<std::uint64_t>(seed);
    options.upstreams = static_cast<std::size_t>(upstreams);
    options.signupIps = signupIps;
    options.rotatingExits = static_cast<std::size_t>(exits);

    // Declared before io so that it is destroyed after it: the handlers queued in io hold
    // references to this object. LoadState replaces the whole account list, so it has to run
    // before EnsureDemoAccount adds to it.
    Sim sim(options);
    std::string error;
    if (!sim.LoadState(error)) {
        std::fprintf(stderr, "haldensim: %s\n", error.c_str());
        return 1;
    }
    if (!demoUser.empty() && !sim.EnsureDemoAccount(demoUser, demoPassword, error)) {
        std::fprintf(stderr, "haldensim: %s\n", error.c_str());
        return 2;
    }

    boost::asio::io_context io;
    // An IPv6 address needs brackets before a port can follow it in a URL or a host:port pair.
    std::string host = bind.find(':') != std::string::npos ? "[" + bind + "]" : bind;
    std::vector<std::string> upstreamAddrs;
    unsigned short account = 0, resource = 0, admin = 0;
    try {
        account = StartHttpService(io, sim, Service::Account, bind, static_cast<unsigned short>(accountPort), peers);
        resource = StartHttpService(io, sim, Service::Resource, bind, static_cast<unsigned short>(resourcePort), peers);
        admin = StartHttpService(io, sim, Service::Admin, bind, static_cast<unsigned short>(adminPort), peers);
        for (long long k = 0; k < upstreams; ++k) {
            // With a fixed base port the servers take consecutive ports, for example 1080, 1081
            // and 1082 for three upstreams. With 0 each one picks its own free port.
            const unsigned short want = upstreamPort == 0 ? 0 : static_cast<unsigned short>(upstreamPort + k);
            upstreamAddrs.push_back(host + ":" + std::to_string(StartUpstream(io, sim, bind, want, peers)));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "haldensim: cannot listen on %s: %s\n", bind.c_str(), e.what());
        return 1;
    }
    // The URLs need the ports that were really bound, so this comes after the listeners are open.
    // It also comes before io runs, so no request is answered with empty endpoints.
    const std::string base = "http://" + host + ":";
    sim.SetEndpoints(base + std::to_string(account), base + std::to_string(resource), base + std::to_string(admin),
                     upstreamAddrs);

    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    // Stopping io makes run return on both threads. Until a signal arrives, this pending wait also
    // keeps run from ending for lack of work.
    signals.async_wait([&io](const boost::system::error_code&, int) { io.stop(); });

    std::string upstreamList;
    for (const auto& u : upstreamAddrs) upstreamList += (upstreamList.empty() ? "" : ",") + u;
    halden::logLine("haldensim ready account=" + base + std::to_string(account) + " resource=" + base +
                    std::to_string(resource) + " upstream=" + upstreamList + " admin=" + base +
                    std::to_string(admin));

    // Two threads run the same io, so calls into the Sim can overlap; its mutex is what keeps its
    // state consistent.
    std::thread second([&io] { io.run(); });
    io.run();
    second.join();
    return 0;
}
