// Keeps the ports of the ports file bound (ports_file.h), through the
// runner's own control API on loopback and with its key:
// - at start, once the control API listens, every declared port is bound
//   by extraction (GET /v1/ips, consecutive ports wanting the same exits
//   in one request);
// - every check (10 s; HALDEN_PORTS_CHECK_MS) the ports' figures are read
//   (GET /api/port_stats): a declared port that is no longer bound (freed
//   by someone, or never bound: the service had no exit), that is
//   unhealthy, or whose exit has served its hours is extracted anew, at
//   most once a minute per port (HALDEN_PORTS_REBIND_MS);
// - on SIGHUP the file is read again: new ports and ports that want other
//   exits are extracted at once (a changed port that gets no exit is
//   freed rather than left with the old one), ports no longer declared are
//   freed (GET /v1/ips?t=free), and the others are not touched. A file
//   that cannot be read changes nothing.
// Every step writes one line to standard output, starting "ports file".
#pragma once

#include "runner/ports_file.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace halden::runner {

struct KeeperOptions {
    std::string path;  // empty: no ports file, SIGHUP only says so
    std::string key;   // the control API's key
    std::chrono::milliseconds check{10000};
    std::chrono::milliseconds rebind{60000};
    // The two intervals from HALDEN_PORTS_CHECK_MS and HALDEN_PORTS_REBIND_MS,
    // when set to a positive number.
    static KeeperOptions fromEnvironment(std::string path, std::string key);
};

class PortKeeper {
public:
    explicit PortKeeper(KeeperOptions options) : options_(std::move(options)) {}

    // Runs for ever on the calling thread. SIGHUP must be blocked in every
    // thread of the process (the runner blocks it before anything starts):
    // this thread takes it with sigtimedwait.
    void run();

private:
    using Clock = std::chrono::steady_clock;
    struct Kept {
        DeclaredPort declared;
        std::optional<Clock::time_point> tried;  // the last extraction of the port
        std::optional<Clock::time_point> bound;  // when that extraction bound it
    };

    // Reads the file and applies it; `reload` after a SIGHUP.
    void apply(bool reload);
    // Extracts the ports; when `freeUnbound`, ports that get no exit are freed.
    void extract(const std::vector<int>& ports, bool freeUnbound);
    // Frees the ports, with one log line per run saying why.
    void free(const std::vector<int>& ports, const std::map<int, DeclaredPort>& declared, const std::string& why);
    void check();
    // GET on the control API; nullopt, with `error`, when it did not answer 200.
    std::optional<std::string> get(const std::string& pathAndQuery, std::string& error, long timeoutSeconds);

    KeeperOptions options_;
    long apiPort_ = 0;
    std::map<int, Kept> ports_;
};

}  // namespace halden::runner
