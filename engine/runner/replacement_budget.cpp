/*
 * Decides when a port may be given another exit, from the times of past replacements and a
 * back-off after the service gave none. wait names what holds a replacement up and nextTry says
 * until when; both depend on replaced or noneGiven being called with each outcome. Times must be
 * recorded in ascending order, since old ones are dropped from the front only.
 */
#include "runner/replacement_budget.h"

#include <algorithm>
#include <cstdlib>

namespace halden::runner {

namespace {
std::chrono::milliseconds fromEnv(const char* name, std::chrono::milliseconds fallback) {
    const char* v = std::getenv(name);
    const long ms = v != nullptr ? std::atol(v) : 0;
    return ms > 0 ? std::chrono::milliseconds(ms) : fallback;
}
}  // namespace

// The number of replacements per window keeps its default; only the two durations are read.
HealLimits HealLimits::fromEnvironment() {
    HealLimits l;
    l.interval = fromEnv("HALDEN_HEAL_INTERVAL_MS", l.interval);
    l.window = fromEnv("HALDEN_HEAL_WINDOW_MS", l.window);
    return l;
}

void ReplacementBudget::forgetOld(Clock::time_point now) {
    while (!done_.empty() && now - done_.front() >= limits_.window) done_.pop_front();
}

int ReplacementBudget::inWindow(Clock::time_point now) {
    forgetOld(now);
    return static_cast<int>(done_.size());
}

ReplacementBudget::Wait ReplacementBudget::wait(Clock::time_point now) {
    forgetOld(now);
    if (backOffUntil_ && now < *backOffUntil_) return Wait::BackOff;
    if (static_cast<int>(done_.size()) >= limits_.perWindow) return Wait::Window;
    if (!done_.empty() && now - done_.back() < limits_.interval) return Wait::Interval;
    return Wait::None;
}

ReplacementBudget::Clock::time_point ReplacementBudget::nextTry(Clock::time_point now) {
    forgetOld(now);
    Clock::time_point next = now;
    if (backOffUntil_) next = std::max(next, *backOffUntil_);
    if (static_cast<int>(done_.size()) >= limits_.perWindow) {
        // This is the entry that must leave the window before the count falls below the limit.
        // With ten entries and a limit of ten it is the oldest.
        next = std::max(next, done_[done_.size() - static_cast<std::size_t>(limits_.perWindow)] + limits_.window);
    }
    if (!done_.empty()) next = std::max(next, done_.back() + limits_.interval);
    return next;
}

void ReplacementBudget::replaced(Clock::time_point now) {
    done_.push_back(now);
    backOffUntil_.reset();
    backOff_ = {};
}

void ReplacementBudget::noneGiven(Clock::time_point now) {
    // The wait doubles up to a quarter of the window, but never below the interval. With an
    // interval of 1 minute and a window of 20, it goes 1, 2, 4, 5, 5 minutes until a replacement
    // resets it.
    const Clock::duration longest = std::max<Clock::duration>(limits_.interval, limits_.window / 4);
    backOff_ = backOff_ == Clock::duration{} ? Clock::duration(limits_.interval) : std::min(backOff_ * 2, longest);
    backOffUntil_ = now + backOff_;
}

}  // namespace halden::runner
