// The runner's --heal: a port that extraction ("/v1/ips") bound and that
// turns unhealthy gets another exit, on the same local port.
//
// - Health is the engine's own ("/api/port_stats", read by the keeper's
//   thread at every check): unhealthy after failed dials at the exit, or a
//   failed latency test. A target that refuses does not count.
// - The new exit is asked for through extraction with the filters the port
//   was bound with (the engine keeps them with the binding): first where
//   the dead exit was (its country and city, with the request's state, ISP
//   and postal code), then anywhere in its country with the request's ISP.
//   Never the dead exit, never one another port uses (the engine skips
//   them), never an exit this runner saw die within the window.
// - At most one replacement per port per interval and ten per window
//   (replacement_budget.h); a back-off when the service has none to give.
// - Static exits are never replaced (they are paid for), nor ports bound
//   otherwise than by extraction; a port freed (or the account's ports
//   freed at sign-out) has nothing left to replace, and a replacement that
//   finds its port freed or bound anew meanwhile binds nothing.
// Every replacement writes one line naming the old and the new exit.
#pragma once

#include "runner/control_api.h"
#include "runner/replacement_budget.h"

#include <chrono>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace halden::runner {

// "60 s", or "500 ms" below ten seconds when not whole seconds.
std::string DurationText(std::chrono::steady_clock::duration d);

class Healer {
public:
    Healer(HealLimits limits, const ControlApi& api) : limits_(limits), api_(api) {}

    // One pass over the ports' figures.
    void check(const std::vector<PortView>& ports);

private:
    using Clock = std::chrono::steady_clock;
    struct Tended {
        explicit Tended(HealLimits limits) : budget(limits) {}
        ReplacementBudget budget;
        std::string exit;   // the exit the port had at the last pass
        bool told = false;  // why it is not replaced was said for this exit
    };
    struct Outcome {
        enum { Replaced, NoneGiven, PortChanged } kind = NoneGiven;
        std::string text;  // the new exit and its place, or why there is none
    };

    Outcome replace(const PortView& p, const PortView::Extraction& how);
    // Says once per unhealthy exit why it stays.
    void tell(const PortView& p, Tended& t, const std::string& why);
    std::string avoided(Clock::time_point now);

    HealLimits limits_;
    const ControlApi& api_;
    std::map<int, Tended> ports_;
    std::deque<std::pair<std::string, Clock::time_point>> dead_;  // replaced exits, oldest first
};

}  // namespace halden::runner
