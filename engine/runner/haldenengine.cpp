// Headless runner: starts the engine with the given account and ports and
// stays in it, serving the control API.
#include "halden/x5go.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <string>

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: haldenengine --username U --start-port N --port-num M --api-port A\n"
                 "                    [--server 127.0.0.1] [--platform mac] [--session S] [--api-forward HOST:PORT]\n"
                 "The password is read from the environment variable HALDEN_ENGINE_PASSWORD, or with\n"
                 "--password-stdin from the first line of standard input. --password P still works but\n"
                 "shows the password to every user of this machine (in the process list).\n"
                 "Without --session the session is read from HALDEN_ENGINE_SESSION, if set.\n");
}

bool parseNumber(const std::string& s, int64_t& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0') return false;
    out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> opts = {
        {"username", ""}, {"password", ""}, {"start-port", "0"}, {"port-num", "0"}, {"api-port", "0"},
        {"server", "127.0.0.1"}, {"platform", "mac"}, {"session", ""}, {"api-forward", ""}};
    bool passwordFromStdin = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            usage();
            return 0;
        }
        if (arg == "--password-stdin") {
            passwordFromStdin = true;
            continue;
        }
        if (arg.rfind("--", 0) != 0) {
            usage();
            return 2;
        }
        std::string name = arg.substr(2), value;
        if (auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            std::fprintf(stderr, "missing value for --%s\n", name.c_str());
            return 2;
        }
        if (!opts.count(name)) {
            std::fprintf(stderr, "unknown option --%s\n", name.c_str());
            usage();
            return 2;
        }
        opts[name] = value;
    }
    if (!opts["password"].empty()) {
        std::fprintf(stderr,
                     "warning: --password shows the password in the process list; use HALDEN_ENGINE_PASSWORD "
                     "or --password-stdin\n");
    } else if (passwordFromStdin) {
        std::string line;
        std::getline(std::cin, line);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        opts["password"] = line;
    } else if (const char* env = std::getenv("HALDEN_ENGINE_PASSWORD"); env != nullptr) {
        opts["password"] = env;
        // Not passed on to programs this one might start.
        unsetenv("HALDEN_ENGINE_PASSWORD");
    }
    // A service passes its sign-in session the same way: out of the
    // process list.
    if (const char* env = std::getenv("HALDEN_ENGINE_SESSION"); env != nullptr) {
        if (opts["session"].empty()) opts["session"] = env;
        unsetenv("HALDEN_ENGINE_SESSION");
    }
    // A service started without its settings says so and stays down (exit
    // status 2) instead of being restarted over and over.
    if (opts["username"].empty() || opts["password"].empty()) {
        std::fprintf(stderr, "no account: --username and a password (HALDEN_ENGINE_PASSWORD) are needed\n");
        return 2;
    }
    int64_t startPort = 0, portNum = 0, apiPort = 0;
    if (!parseNumber(opts["start-port"], startPort) || !parseNumber(opts["port-num"], portNum) ||
        !parseNumber(opts["api-port"], apiPort)) {
        std::fprintf(stderr, "--start-port, --port-num and --api-port take whole numbers\n");
        return 2;
    }
    auto t = [&](const char* k) { return std::make_pair(opts[k].data(), static_cast<int64_t>(opts[k].size())); };
    auto [u, ul] = t("username");
    auto [p, pl] = t("password");
    auto [s, sl] = t("server");
    auto [pf, pfl] = t("platform");
    auto [se, sel] = t("session");
    auto [af, afl] = t("api-forward");
    X5Go(u, ul, p, pl, startPort, portNum, apiPort, s, sl, pf, pfl, se, sel, af, afl);
    std::fprintf(stderr, "control API server stopped\n");
    return 1;
}
