/*
 * Replaces the unhealthy exits of ports that extraction bound. check goes through a port list,
 * sorts out the ports that may not be replaced, asks the port's budget whether a try is due and
 * then has replace request another exit from the control API. Each port keeps its own budget and a
 * mark of what was already logged, while the list of dead exits is shared by all ports.
 */
#include "runner/healer.h"

#include "util/log.h"

#include <nlohmann/json.hpp>

namespace halden::runner {

namespace {

using Json = nlohmann::json;

// As many as extraction takes in "avoid".
constexpr std::size_t kMaxDead = 100;
// Compared with the reply's message word for word; with any difference replace would no longer
// report PortChanged.
const std::string kNotThatExit = "The port is not bound to that exit by extraction";

std::string place(const std::string& city, const std::string& country) {
    if (city.empty()) return country.empty() ? std::string("place unknown") : country;
    return country.empty() ? city : city + ", " + country;
}

// An empty value drops the parameter altogether, so the results can be chained onto a query
// without further checks.
std::string filter(const char* name, const std::string& value) {
    return value.empty() ? std::string() : std::string("&") + name + "=" + QueryValue(value);
}

}  // namespace

std::string DurationText(std::chrono::steady_clock::duration d) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    // Whole seconds and anything from 10 s up are given in seconds, cut rather than rounded: 60000
    // ms reads "60 s", 1500 ms "1500 ms" and 12345 ms "12 s".
    return ms % 1000 == 0 || ms >= 10000 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

std::string Healer::avoided(Clock::time_point now) {
    // check appends in order of time, so the oldest entry is in front and popping there is enough
    // for both limits, age and count.
    while (!dead_.empty() && (now - dead_.front().second >= limits_.window || dead_.size() > kMaxDead)) {
        dead_.pop_front();
    }
    std::string list;
    for (const auto& [ip, when] : dead_) list += (list.empty() ? "" : ",") + ip;
    return list;
}

Healer::Outcome Healer::replace(const PortView& p, const PortView::Extraction& how) {
    // The country the exit was really in comes first, since the request may have named none.
    const std::string country = how.exitCountry.empty() ? how.country : how.exitCountry;
    const std::string base = "/v1/ips?t=json&num=1&port=" + std::to_string(p.port) + "&replace=" +
                             QueryValue(p.exit) + filter("avoid", avoided(Clock::now()));
    struct Step {
        const char* name;
        std::string query;
    };
    std::vector<Step> steps;
    // Without a known city this step is left out. With Dallas, TX and an ISP, the first query asks
    // for all three; the second drops city, state and zip but keeps the ISP.
    if (!how.exitCity.empty()) {
        steps.push_back({"same city", base + filter("country", country) + filter("city", how.exitCity) +
                                          filter("state", how.state) + filter("isp", how.isp) +
                                          filter("zip", how.zip)});
    }
    steps.push_back({"same country", base + filter("country", country) + filter("isp", how.isp)});
    Outcome out;
    for (const Step& step : steps) {
        std::string error;
        // Blocks for up to 32 seconds, so one port can hold up the pass for 64 when both steps
        // run.
        const auto reply = api_.get(step.query, error, 32);
        if (!reply) {
            out.text = error;
            return out;
        }
        const Json json = Json::parse(*reply, nullptr, false);
        if (json.is_object() && json.value("code", 0) == 1 && json.contains("data") && json["data"].is_array() &&
            !json["data"].empty() && json["data"][0].is_object()) {
            const Json& item = json["data"][0];
            out.kind = Outcome::Replaced;
            out.text = item.value("out_ip", std::string("?")) + " (" +
                       place(item.value("city", std::string()), item.value("country", std::string())) + "), " +
                       step.name;
            return out;
        }
        out.text = json.is_object() ? json.value("msg", std::string("no answer")) : std::string("no answer");
        if (out.text == kNotThatExit) {
            out.kind = Outcome::PortChanged;
            return out;
        }
        // Only "none of that kind" moves on to a wider search; a balance
        // used up or a service that cannot be reached ends the try.
        if (out.text != "Please change the parameters") return out;
    }
    // Reached only when each step was answered with "none of that kind".
    out.text = "the service has no other exit of that kind";
    return out;
}

// Logs once per unhealthy spell, however many passes see it; check clears the mark when the port
// is freed, recovers or gets another exit.
void Healer::tell(const PortView& p, Tended& t, const std::string& why) {
    if (t.told) return;
    t.told = true;
    logLine("heal: port " + std::to_string(p.port) + ": exit " + p.exit + " is unhealthy; " + why);
}

void Healer::check(const std::vector<PortView>& ports) {
    for (const PortView& p : ports) {
        auto it = ports_.find(p.port);
        if (!p.bound) {
            // Freed (by hand, or every port at sign-out): nothing to replace.
            // The budget stays, so that freeing and binding again does not
            // reset the hour's count.
            if (it != ports_.end()) it->second.told = false;
            continue;
        }
        if (it == ports_.end()) it = ports_.emplace(p.port, Tended(limits_)).first;
        Tended& t = it->second;
        // A new exit starts a new spell, but the budget is kept because it counts for the port,
        // not for the exit.
        if (t.exit != p.exit) {
            t.exit = p.exit;
            t.told = false;
        }
        // "unknown" lands here too; only a definite "unhealthy" leads to a replacement.
        if (p.health != "unhealthy") {
            t.told = false;
            continue;
        }
        if (p.isStatic) {
            tell(p, t, "static exits are not replaced automatically (they are paid for): free it and bind another");
            continue;
        }
        // Both are needed: the extraction says what to search for, and the address names the exit
        // to be replaced.
        if (!p.extraction || p.exit.empty()) {
            tell(p, t, p.extraction ? "the service named no address for it, so it is not replaced"
                                    : "it was not bound by extraction, so it is not replaced");
            continue;
        }
        const auto now = Clock::now();
        switch (t.budget.wait(now)) {
            case ReplacementBudget::Wait::None: break;
            case ReplacementBudget::Wait::Window:
                tell(p, t, std::to_string(limits_.perWindow) + " replacements within " + DurationText(limits_.window) +
                               " already; the next one in " + DurationText(t.budget.nextTry(now) - now));
                continue;
            // Short waits pass without a log line, as they come up on ordinary passes.
            case ReplacementBudget::Wait::Interval:
            case ReplacementBudget::Wait::BackOff: continue;
        }
        const Outcome o = replace(p, *p.extraction);
        const std::string head = "heal: port " + std::to_string(p.port) + ": exit " + p.exit + " (" +
                                 place(p.extraction->exitCity, p.extraction->exitCountry) + ") is unhealthy";
        if (o.kind == Outcome::Replaced) {
            t.budget.replaced(now);
            // The old exit is remembered for all ports, so that no later request of any port is
            // given it again while it stays listed.
            dead_.emplace_back(p.exit, now);
            logLine(head + " (" + p.lastFailure + "); replaced by " + o.text + "; " +
                    std::to_string(t.budget.inWindow(now)) + " replacement(s) of the port within the last " +
                    DurationText(limits_.window));
        } else if (o.kind == Outcome::NoneGiven) {
            // Recorded first, so that the wait logged below takes this failed try into account.
            t.budget.noneGiven(now);
            logLine(head + "; no exit to replace it (" + o.text + "); the next try in " +
                    DurationText(t.budget.nextTry(now) - now));
        }
        // PortChanged: freed or bound anew since the figures were read; the
        // next pass sees what it has now.
    }
}

}  // namespace halden::runner
