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
// With --heal the same thread replaces the exits of unhealthy ports that
// extraction bound (healer.h), declared or not, at every check: an
// unhealthy declared port is then the healer's, not extracted anew here.
#pragma once

#include "runner/control_api.h"
#include "runner/healer.h"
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
    // --heal, and its limits.
    bool heal = false;
    HealLimits healLimits;
    // The two intervals from HALDEN_PORTS_CHECK_MS and HALDEN_PORTS_REBIND_MS,
    // when set to a positive number; the healer's from HealLimits.
    static KeeperOptions fromEnvironment(std::string path, std::string key, bool heal);
};

class PortKeeper {
public:
    explicit PortKeeper(KeeperOptions options) : options_(std::move(options)), api_(options_.key) {}
    PortKeeper(const PortKeeper&) = delete;
    PortKeeper& operator=(const PortKeeper&) = delete;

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
    void check(const std::vector<PortView>& figures);

    KeeperOptions options_;
    ControlApi api_;
    std::map<int, Kept> ports_;
};

}  // namespace halden::runner
