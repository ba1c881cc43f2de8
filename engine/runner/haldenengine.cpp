// Headless runner: starts the engine with the given account and ports and
// stays in it, serving the control API.
#include "halden/x5go.h"

#include "Proxy/ApiKey.h"
#include "runner/port_keeper.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>

namespace {

// The text is itself the format string, so a percent sign added to it must be doubled.
void usage() {
    std::fprintf(stderr,
                 "usage: haldenengine --username U --start-port N --port-num M --api-port A\n"
                 "                    [--server 127.0.0.1] [--platform mac] [--session S] [--api-forward HOST:PORT]\n"
                 "                    [--ports-file FILE] [--heal [1|0]]\n"
                 "The password is read from the environment variable HALDEN_ENGINE_PASSWORD, or with\n"
                 "--password-stdin from the first line of standard input. --password P still works but\n"
                 "shows the password to every user of this machine (in the process list).\n"
                 "Without --session the session is read from HALDEN_ENGINE_SESSION, if set.\n"
                 "The control API's key is read from HALDEN_API_KEY; without it a key is made once and kept\n"
                 "in HALDEN_API_KEY_FILE (default: $XDG_CONFIG_HOME/haldenrelay/engine-api-key), whose path\n"
                 "is printed. Every control API request names it: header X-Halden-Key, or key=... ,\n"
                 "except GET /healthz (\"ok\" or \"unhealthy\" for health checks).\n"
                 "\n"
                 "--ports-file FILE declares ports to keep bound, one line per port or range:\n"
                 "  30000-30009 country=US state=TX city=Dallas isp=\"Some ISP\" zip=75201 hours=6\n"
                 "(keys optional, \"all\" or left out: any; mode=rotating only, static exits cannot be\n"
                 "extracted; hours=1..6: a fresh exit after that long). At start they are bound by\n"
                 "extraction; a port freed, never bound or unhealthy is extracted anew, at most once a\n"
                 "minute. SIGHUP reads the file again: changed and new lines are bound, removed ones\n"
                 "freed, unchanged ones left alone; a bad line is named in the log and left out.\n"
                 "\n"
                 "--heal replaces the exit of a port that extraction (/v1/ips) bound when the port turns\n"
                 "unhealthy (failed dials at the exit, or a failed latency test): another exit of the same\n"
                 "country and city (else country), the same ISP when the request named one, never the dead\n"
                 "exit nor one another port uses; the local port stays. At most one replacement per port a\n"
                 "minute (HALDEN_HEAL_INTERVAL_MS) and ten an hour (HALDEN_HEAL_WINDOW_MS); static exits\n"
                 "and ports bound otherwise are never replaced. Each replacement is one log line \"heal: ...\".\n"
                 "The control API must serve this machine (HALDEN_API_PEERS with loopback, if set).\n");
}

// Accepts a value only when strtoll consumes all of it: "80x" stops at the x and fails. Empty text
// is refused first, because strtoll would convert nothing and still leave `end` at the terminator.
// errno is cleared beforehand since strtoll sets it on overflow but does not reset it on success.
// `out` is written on success only.
bool parseNumber(const std::string& s, int64_t& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0') return false;
    out = v;
    return true;
}

// "1", "yes", "on", "true" and their opposites, any case; empty is off.
std::optional<bool> switchValue(std::string v) {
    // tolower is undefined for negative values other than EOF, hence the cast to unsigned char.
    for (auto& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (v == "1" || v == "yes" || v == "on" || v == "true") return true;
    if (v.empty() || v == "0" || v == "no" || v == "off" || v == "false") return false;
    return std::nullopt;
}

// A path named outright wins and is used as given. Otherwise the base folder must be absolute, so
// a relative XDG_CONFIG_HOME is passed over for HOME: with HOME=/home/u the result is
// /home/u/.config/haldenrelay/engine-api-key. Empty when no variable serves, which main reports as
// a missing key.
std::string keyFilePath() {
    if (const char* f = std::getenv("HALDEN_API_KEY_FILE"); f != nullptr && *f != '\0') return f;
    std::string base;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && *x == '/') {
        base = x;
    } else if (const char* h = std::getenv("HOME"); h != nullptr && *h == '/') {
        base = std::string(h) + "/.config";
    } else {
        return {};
    }
    return base + "/haldenrelay/engine-api-key";
}

// A folder of our own: made 0700 when missing, never followed when it is a
// symbolic link, refused when others may write to it.
bool ownFolder(const std::string& dir, std::string& why) {
    // A folder that already exists is no error here, but it has to pass the same checks below as
    // one just made.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        why = dir + ": " + std::strerror(errno);
        return false;
    }
    struct stat st{};
    // lstat looks at the link itself, so a symbolic link fails the directory test. The mask 022
    // holds the write bits of group and others: mode 0755 passes, while 0775 leaves 020 and is
    // refused.
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 022) != 0) {
        why = dir + ": not a folder of this user that only this user may write to";
        return false;
    }
    return true;
}

// Reads the key kept in `path`, or makes one and keeps it there (0600, never
// through a symbolic link). Empty on failure, with the reason in `why`.
std::string keptKey(const std::string& path, std::string& why) {
    const auto slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        const std::string dir = path.substr(0, slash);
        const std::string parent = dir.substr(0, dir.rfind('/'));
        // Makes one missing level, such as ~/.config in a new home. The result is ignored because
        // the parent usually exists, and a real failure shows up when ownFolder tries to make the
        // folder below it.
        if (!parent.empty()) mkdir(parent.c_str(), 0700);
        if (!ownFolder(dir, why)) return {};
    }
    // With O_NOFOLLOW a symbolic link as the last part of the path makes open fail with an error
    // other than ENOENT, so it ends in the refusal below and no key is made.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st{};
        std::string key;
        // The open descriptor is examined, not the path, so the file checked is the very file
        // read. The mask 077 refuses any right of group or others: 0600 passes, 0640 leaves 040
        // and fails.
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0) {
            char buf[256];
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) key.assign(buf, static_cast<std::size_t>(n));
            while (!key.empty() && (key.back() == '\n' || key.back() == '\r' || key.back() == ' ')) key.pop_back();
            // An existing file without a key is reported and left alone; a new key is made only
            // when there is no file.
            if (key.empty()) why = path + ": empty";
        } else {
            why = path + ": not a file of this user that only this user may read (mode 0600)";
        }
        close(fd);
        return key;
    }
    // Only a missing file leads on to making a key. Any other error may mean that a key exists but
    // cannot be opened, and a new one must not take its place.
    if (errno != ENOENT) {
        why = path + ": " + std::strerror(errno);
        return {};
    }
    const std::string key = halden::proxy::MakeApiKey();
    // O_EXCL makes the call fail if another process created the file since the open above, so two
    // runners starting together cannot overwrite each other's key. The mode is given at creation,
    // so at no moment can other users read the file.
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (key.empty() || fd < 0) {
        why = path + ": " + (key.empty() ? std::string("no random bytes") : std::strerror(errno));
        if (fd >= 0) close(fd);
        return {};
    }
    const std::string line = key + "\n";
    const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    // close can report a write error that came late, so its result counts as well, and a short
    // write is a failure too. The file is then removed, or the next start would take a partial key
    // for the real one.
    if (close(fd) != 0 || !written) {
        why = path + ": cannot write";
        unlink(path.c_str());
        return {};
    }
    return key;
}

}  // namespace

int main(int argc, char** argv) {
    // The keys double as the list of accepted options: a name not found here is refused in the
    // loop below. The ports default to "0" so that leaving one out still parses as a number.
    std::map<std::string, std::string> opts = {
        {"username", ""}, {"password", ""}, {"start-port", "0"}, {"port-num", "0"}, {"api-port", "0"},
        {"server", "127.0.0.1"}, {"platform", "mac"}, {"session", ""}, {"api-forward", ""}, {"ports-file", ""}};
    bool passwordFromStdin = false;
    bool heal = false;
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
        // "--heal" alone turns it on; "--heal VALUE" or "--heal=VALUE" says
        // which (a service passes its settings file's value, maybe empty).
        if (arg == "--heal" || arg.rfind("--heal=", 0) == 0) {
            std::optional<std::string> value;
            // 7 is the length of "--heal=", so "--heal=" alone gives an empty value, which means
            // off. A following argument is taken unless it begins with "--": "--heal 0" turns
            // healing off, while in "--heal --ports-file F" the switch stands alone and turns it
            // on.
            if (arg != "--heal") value = arg.substr(7);
            else if (i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0) value = argv[++i];
            const std::optional<bool> on = value ? switchValue(*value) : std::optional<bool>(true);
            if (!on) {
                std::fprintf(stderr, "--heal takes 1 or 0 (yes or no, on or off), or nothing\n");
                return 2;
            }
            heal = *on;
            continue;
        }
        if (arg.rfind("--", 0) != 0) {
            usage();
            return 2;
        }
        std::string name = arg.substr(2), value;
        // The split is at the first equals sign, so a value may contain more of them:
        // --password=a=b gives "a=b".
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
        // Input with CRLF line ends would otherwise leave a carriage return at the end of the
        // password. Blanks are kept, as they may belong to it.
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
        // A session given on the command line wins; the variable is removed either way.
        if (opts["session"].empty()) opts["session"] = env;
        unsetenv("HALDEN_ENGINE_SESSION");
    }
    // A service started without its settings says so and stays down (exit
    // status 2) instead of being restarted over and over.
    if (opts["username"].empty() || opts["password"].empty()) {
        std::fprintf(stderr, "no account: --username and a password (HALDEN_ENGINE_PASSWORD) are needed\n");
        return 2;
    }
    // The control API's key: from the environment (a service's settings
    // file), or kept in a file of this user's; never on the command line.
    std::string apiKey;
    // A variable that is set but empty counts as unset and falls through to the key file.
    if (const char* env = std::getenv("HALDEN_API_KEY"); env != nullptr && *env != '\0') {
        apiKey = env;
    } else {
        const std::string path = keyFilePath();
        // This reason stands only when there is no path at all; keptKey puts its own in its place
        // when it fails.
        std::string why = "no HOME or XDG_CONFIG_HOME to keep it in";
        if (!path.empty()) apiKey = keptKey(path, why);
        if (apiKey.empty()) {
            std::fprintf(stderr, "no control API key: set HALDEN_API_KEY, or HALDEN_API_KEY_FILE to a file to keep one in (%s)\n",
                         why.c_str());
            return 2;
        }
        std::fprintf(stderr, "control API key: kept in %s (send it as the header X-Halden-Key)\n", path.c_str());
    }
    // Comes after the key has been copied into apiKey, because `env` points into the environment
    // itself.
    unsetenv("HALDEN_API_KEY");
    // Handed over before X5Go starts the engine, so the key is in place before the first request
    // can arrive.
    X5SetApiKey(apiKey.data(), static_cast<int64_t>(apiKey.size()));
    int64_t startPort = 0, portNum = 0, apiPort = 0;
    if (!parseNumber(opts["start-port"], startPort) || !parseNumber(opts["port-num"], portNum) ||
        !parseNumber(opts["api-port"], apiPort)) {
        std::fprintf(stderr, "--start-port, --port-num and --api-port take whole numbers\n");
        return 2;
    }
    // SIGHUP (a reload) is taken by the keeper of the declared ports alone:
    // blocked here, before any thread starts, so every thread inherits it.
    sigset_t hangup;
    sigemptyset(&hangup);
    sigaddset(&hangup, SIGHUP);
    // A blocked SIGHUP stays pending until it is taken; unblocked, its default action would end
    // the process.
    pthread_sigmask(SIG_BLOCK, &hangup, nullptr);
    // The options are built in this thread and captured by value before the new one starts. The
    // thread is detached because X5Go below holds the main thread, so nothing would be there to
    // join it.
    std::thread([options = halden::runner::KeeperOptions::fromEnvironment(opts["ports-file"], apiKey, heal)]() {
        halden::runner::PortKeeper keeper(options);
        keeper.run();
    }).detach();
    // Gives a pointer and a length into the string held by `opts`. Lookups in a std::map do not
    // move its entries, so earlier pointers survive later calls, but the values must not be
    // changed until X5Go has returned.
    auto t = [&](const char* k) { return std::make_pair(opts[k].data(), static_cast<int64_t>(opts[k].size())); };
    auto [u, ul] = t("username");
    auto [p, pl] = t("password");
    auto [s, sl] = t("server");
    auto [pf, pfl] = t("platform");
    auto [se, sel] = t("session");
    auto [af, afl] = t("api-forward");
    X5Go(u, ul, p, pl, startPort, portNum, apiPort, s, sl, pf, pfl, se, sel, af, afl);
    std::fprintf(stderr, "control API server stopped\n");
    // Reached only once the engine has stopped serving. The status is 1, unlike the 2 of a
    // settings error, so a service manager can tell a stopped engine from one that should stay
    // down.
    return 1;
}
