/*
 * Runs one endless loop on the calling thread: wait for SIGHUP or the check interval, reread the
 * ports file if signalled, fetch the ports' figures, then hand them to the keeper's own check and,
 * with --heal, to the healer. Both apply and check end in extract, which turns ports into runs,
 * sends one request per run and records the outcome in ports_. That map is the shared state, and
 * it has no lock because only the thread in run touches it. The declaration must be stored there
 * before extract is called, and port lists must be ascending for runs to join up.
 */
#include "runner/port_keeper.h"

#include "util/log.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <set>
#include <thread>

namespace halden::runner {

namespace {

using Json = nlohmann::json;

// Text that does not begin with a number reads as 0 and so gives the fallback, as do zero and
// negative values. Trailing text is ignored: "1500x" counts as 1500.
std::chrono::milliseconds fromEnv(const char* name, std::chrono::milliseconds fallback) {
    const char* v = std::getenv(name);
    const long ms = v != nullptr ? std::atol(v) : 0;
    return ms > 0 ? std::chrono::milliseconds(ms) : fallback;
}

// A filter left empty is omitted, which asks for any value. The hours are not sent, because check
// enforces them here. A run of 10 ports from 30000 with only country US gives
// "/v1/ips?t=json&port=30000&num=10&country=US".
std::string extractionQuery(const PortRun& run) {
    std::string q = "/v1/ips?t=json&port=" + std::to_string(run.first) + "&num=" + std::to_string(run.count);
    const std::pair<const char*, const std::string*> filters[] = {{"country", &run.wish.country},
                                                                  {"state", &run.wish.state},
                                                                  {"city", &run.wish.city},
                                                                  {"isp", &run.wish.isp},
                                                                  {"zip", &run.wish.zip}};
    for (const auto& [name, value] : filters) {
        if (!value->empty()) q += std::string("&") + name + "=" + QueryValue(*value);
    }
    return q;
}

// A run can join ports of several lines; the line named is that of its first port.
std::string lineOf(const PortRun& run) {
    return "ports file line " + std::to_string(run.line) + ": port" + (run.count > 1 ? "s " : " ") +
           PortsText(run.first, run.count);
}

// Waits up to `limit` for SIGHUP; true when it came.
bool hangupWithin(std::chrono::milliseconds limit) {
    // SIGHUP has to be blocked already, otherwise its default action ends the process instead of
    // leaving the signal pending for sigtimedwait. A timeout or an interruption by another signal
    // returns -1, hence false.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGHUP);
    timespec wait{};
    // The nanoseconds must stay below one second, so the limit is split: 2500 ms becomes 2 s and
    // 500000000 ns.
    wait.tv_sec = static_cast<time_t>(limit.count() / 1000);
    wait.tv_nsec = static_cast<long>(limit.count() % 1000) * 1000000L;
    return sigtimedwait(&set, nullptr, &wait) == SIGHUP;
}

}  // namespace

KeeperOptions KeeperOptions::fromEnvironment(std::string path, std::string key, bool heal) {
    KeeperOptions o;
    o.path = std::move(path);
    o.key = std::move(key);
    o.heal = heal;
    o.healLimits = HealLimits::fromEnvironment();
    // The member's default doubles as the fallback, so the defaults are written only in the
    // header.
    o.check = fromEnv("HALDEN_PORTS_CHECK_MS", o.check);
    o.rebind = fromEnv("HALDEN_PORTS_REBIND_MS", o.rebind);
    return o;
}

// Every port must already be a key of ports_, since at() throws otherwise. What counts as bound is
// the list of ports in the reply, so a request may succeed for part of a run.
void PortKeeper::extract(const std::vector<int>& ports, bool freeUnbound) {
    std::map<int, DeclaredPort> declared;
    for (int p : ports) declared[p] = ports_.at(p).declared;
    std::vector<int> unbound;
    for (const PortRun& run : PortRuns(ports, declared)) {
        const auto now = Clock::now();
        // Stamped before the request and whatever its result, so that a failing port also waits
        // out the rebind interval before check takes it again.
        for (int p = run.first; p < run.first + run.count; ++p) ports_[p].tried = now;
        std::string error;
        // A few seconds for each port: each is bound and probed in turn.
        const auto reply = api_.get(extractionQuery(run), error, 30 + 2L * run.count);
        // With exceptions turned off, malformed text gives a discarded value, which is not an
        // object and so ends up as "no answer" below.
        const Json json = reply ? Json::parse(*reply, nullptr, false) : Json();
        std::set<int> got;
        if (json.is_object() && json.value("code", 0) == 1 && json.contains("data") && json["data"].is_array()) {
            for (const auto& item : json["data"]) {
                if (item.is_object() && item.contains("port") && item["port"].is_number_integer()) {
                    got.insert(item["port"].get<int>());
                }
            }
        } else if (error.empty()) {
            // An error already set by the request is kept; the reply's own message is used only
            // when there is none.
            error = json.is_object() ? json.value("msg", std::string("no exit")) : std::string("no answer");
        }
        for (int p : got) {
            // The lookup comes first because operator[] would add a port that the file does not
            // declare.
            if (ports_.count(p)) ports_[p].bound = now;
        }
        if (static_cast<int>(got.size()) == run.count) {
            logLine(lineOf(run) + ": bound");
            continue;
        }
        logLine(lineOf(run) + ": " + std::to_string(got.size()) + " of " + std::to_string(run.count) + " bound" +
                (error.empty() ? std::string() : " (" + error + ")") + "; the others are tried again later");
        for (int p = run.first; p < run.first + run.count; ++p) {
            if (!got.count(p)) unbound.push_back(p);
        }
    }
    // A port whose line changed must not go on with an exit it no longer wants.
    if (freeUnbound && !unbound.empty()) free(unbound, declared, "no exit of the kind now wanted");
}

// The declarations are passed in because removed ports have already left ports_ when they are
// freed.
void PortKeeper::free(const std::vector<int>& ports, const std::map<int, DeclaredPort>& declared,
                      const std::string& why) {
    for (const PortRun& run : PortRuns(ports, declared)) {
        std::string error;
        const std::string query = "/v1/ips?t=free&port=" + std::to_string(run.first) + "&num=" + std::to_string(run.count);
        const auto reply = api_.get(query, error, 30);
        logLine(lineOf(run) + ": " + why + (reply ? ", freed" : ", could not be freed (" + error + ")"));
    }
}

// A reload goes in a fixed order: compare, drop and free what is gone, store the new declarations,
// then extract what changed.
void PortKeeper::apply(bool reload) {
    std::string error;
    const std::optional<PortsFile> file = ReadPortsFile(options_.path, error);
    if (!file) {
        logLine("ports file: cannot read " + error +
                (reload ? "; the ports declared stay as they are" : "; no port is declared"));
        // Leaving before ports_ is touched keeps the earlier declarations and their times in
        // force.
        return;
    }
    for (const std::string& e : file->errors) logLine(e);
    // This copy outlives the erasing below, and free needs it for the line numbers and wishes of
    // removed ports. A port whose line is now refused is missing from the new file too, so it
    // counts as removed.
    std::map<int, DeclaredPort> before;
    for (const auto& [port, kept] : ports_) before[port] = kept.declared;
    const PortsChange change = ComparePorts(before, file->ports);
    logLine(std::string(reload ? "ports file reloaded: " : "ports file: ") + std::to_string(file->ports.size()) +
            " ports on " + std::to_string(file->lines) + " lines (" + std::to_string(file->errors.size()) +
            " refused); " + std::to_string(change.unchanged.size()) + " unchanged, " +
            std::to_string(change.rebind.size()) + " to bind, " + std::to_string(change.removed.size()) +
            " to free");
    if (!change.removed.empty()) {
        for (int p : change.removed) ports_.erase(p);
        free(change.removed, before, "no longer declared (the line of the earlier file)");
    }
    // Only the declaration is overwritten, so an unchanged port keeps its times. If just its hours
    // went from 6 to 2, the next checks measure the present exit against 2. New ports get their
    // entry here, which extract relies on.
    for (const auto& [port, declared] : file->ports) ports_[port].declared = declared;
    if (!change.rebind.empty()) extract(change.rebind, reload);
}

// Collects the ports that need a new exit, grouped by reason for the log, and extracts them
// together at the end.
void PortKeeper::check(const std::vector<PortView>& figures) {
    std::map<int, const PortView*> byPort;
    for (const PortView& p : figures) byPort[p.port] = &p;
    const auto now = Clock::now();
    std::map<std::string, std::vector<int>> due;  // why -> ports
    std::map<int, DeclaredPort> declared;
    for (const auto& [port, kept] : ports_) {
        // This applies to every reason below, so a port extracted a moment ago is not judged by
        // figures that may not have settled.
        if (kept.tried && now - *kept.tried < options_.rebind) continue;
        const auto f = byPort.find(port);
        std::string why;
        if (f == byPort.end() || !f->second->bound) {
            // A recorded binding time tells a port that lost its exit from one that never had one.
            why = kept.bound ? "no longer bound" : "not bound yet";
        } else if (f->second->health == "unhealthy") {
            // The healer replaces the exit of an extracted port (and keeps
            // to its limits); anything else is extracted anew here.
            if (options_.heal && f->second->extraction && !f->second->isStatic) continue;
            why = "unhealthy";
        } else if (kept.bound && now - *kept.bound >= std::chrono::hours(kept.declared.wish.hours)) {
            why = "held the exit " + std::to_string(kept.declared.wish.hours) + " hours";
        } else {
            continue;
        }
        due[why].push_back(port);
        declared[port] = kept.declared;
    }
    std::vector<int> all;
    for (const auto& [why, ports] : due) {
        for (const PortRun& run : PortRuns(ports, declared)) logLine(lineOf(run) + ": " + why + "; extracting anew");
        all.insert(all.end(), ports.begin(), ports.end());
    }
    // The groups follow the order of the reasons, not of the ports. With 30001 "no longer bound"
    // and 30000 and 30002 "unhealthy", the list is 30001, 30000, 30002, which would make three
    // runs; sorted, it can be one.
    std::sort(all.begin(), all.end());
    // The wish has not changed, so a port that gets no exit is not freed but left for a later
    // check.
    if (!all.empty()) extract(all, false);
}

void PortKeeper::run() {
    // With neither a ports file nor healing there is nothing to check, but the thread stays to
    // answer SIGHUP and never returns.
    if (options_.path.empty() && !options_.heal) {
        for (;;) {
            if (hangupWithin(std::chrono::hours(1))) logLine("SIGHUP: no ports file (--ports-file) to apply");
        }
    }
    api_.waitUntilListening();
    std::optional<Healer> healer;
    if (options_.heal) {
        healer.emplace(options_.healLimits, api_);
        const HealLimits& l = options_.healLimits;
        logLine("heal: on; an unhealthy port bound by extraction gets another exit, at most one each " +
                DurationText(l.interval) + " and " + std::to_string(l.perWindow) + " each " + DurationText(l.window));
    }
    if (!options_.path.empty()) apply(false);
    for (;;) {
        // A reload goes straight on to the figures without another wait; the ports it has just
        // extracted are passed over by their tried time. A SIGHUP that arrives during a request
        // stays pending until the next wait, and several arriving meanwhile count as one.
        if (hangupWithin(options_.check)) {
            if (options_.path.empty()) logLine("SIGHUP: no ports file (--ports-file) to apply");
            else apply(true);
        }
        std::string error;
        const auto reply = api_.get("/api/port_stats", error, 30);
        const auto figures = reply ? ParsePortStats(*reply) : std::nullopt;
        if (!figures) {
            logLine(std::string(options_.path.empty() ? "heal" : "ports file") + ": cannot read the ports' figures (" +
                    (error.empty() ? "no answer" : error) + ")");
            // Without figures no port is judged; treating them as empty would make every declared
            // port look unbound and extract it anew.
            continue;
        }
        if (!options_.path.empty()) check(*figures);
        if (healer) healer->check(*figures);
    }
}

}  // namespace halden::runner
