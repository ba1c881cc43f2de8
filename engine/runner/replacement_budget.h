// How often the runner may replace one port's exit (--heal): at most one
// replacement per interval (a minute) and `perWindow` (ten) per window (an
// hour); after a try that found no exit to give, a back-off that starts at
// the interval and doubles, up to a quarter of the window, until a
// replacement succeeds.
#pragma once

#include <chrono>
#include <deque>
#include <optional>

namespace halden::runner {

struct HealLimits {
    std::chrono::milliseconds interval{60000};
    std::chrono::milliseconds window{3600000};
    int perWindow = 10;
    // The two times from HALDEN_HEAL_INTERVAL_MS and HALDEN_HEAL_WINDOW_MS,
    // when set to a positive number.
    static HealLimits fromEnvironment();
};

class ReplacementBudget {
public:
    using Clock = std::chrono::steady_clock;
    enum class Wait { None, Interval, Window, BackOff };

    explicit ReplacementBudget(HealLimits limits) : limits_(limits) {}

    // Why a replacement must wait at `now` (None: it may be made).
    Wait wait(Clock::time_point now);
    // When the wait ends.
    Clock::time_point nextTry(Clock::time_point now);
    void replaced(Clock::time_point now);
    // The service had no exit to give (or could not be asked).
    void noneGiven(Clock::time_point now);
    // Replacements within the window before `now`.
    int inWindow(Clock::time_point now);

private:
    void forgetOld(Clock::time_point now);

    HealLimits limits_;
    std::deque<Clock::time_point> done_;
    std::optional<Clock::time_point> backOffUntil_;
    Clock::duration backOff_{};
};

}  // namespace halden::runner
