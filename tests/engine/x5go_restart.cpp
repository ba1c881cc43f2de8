// Test runner of a second start in the same process: takes the runner's
// options (--username, --password, --start-port, --port-num, --api-port,
// --server, --platform, --session, --api-forward) and --second-username and
// --second-password. Starts the engine with the first account on a thread of
// its own; on SIGUSR1 calls X5Go again with the second account on a new
// thread (as the desktop host does), prints "second X5Go returned" once that
// call returns, and stays up until it is ended.
#include "halden/x5go.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

namespace {

void start(std::map<std::string, std::string> o, const std::string& user, const std::string& password) {
    auto n = [&](const char* k) { return static_cast<int64_t>(std::atoll(o[k].c_str())); };
    X5Go(user.data(), static_cast<int64_t>(user.size()), password.data(), static_cast<int64_t>(password.size()),
         n("start-port"), n("port-num"), n("api-port"), o["server"].data(), static_cast<int64_t>(o["server"].size()),
         o["platform"].data(), static_cast<int64_t>(o["platform"].size()), o["session"].data(),
         static_cast<int64_t>(o["session"].size()), o["api-forward"].data(),
         static_cast<int64_t>(o["api-forward"].size()));
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> o = {{"server", "127.0.0.1"}, {"platform", "mac"}};
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name.rfind("--", 0) != 0) return 2;
        o[name.substr(2)] = argv[i + 1];
    }
    // Every thread started from here on leaves SIGUSR1 to sigwait below.
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, nullptr);

    std::thread(start, o, o["username"], o["password"]).detach();
    int sig = 0;
    sigwait(&usr1, &sig);
    std::thread second(start, o, o["second-username"], o["second-password"]);
    second.join();
    std::printf("second X5Go returned\n");
    std::fflush(stdout);
    for (;;) pause();
}
