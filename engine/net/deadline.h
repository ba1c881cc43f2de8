// The one way to put a time limit on an operation: race it against a timer
// with the awaitable "||" operator. Whichever finishes first cancels the
// other; the caller sees whether the operation finished in time.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <optional>
#include <utility>
#include <variant>

namespace halden::net {

using Clock = std::chrono::steady_clock;

namespace detail {
// Waits until the timer expires; ends early (without error) when cancelled,
// so that the usual end of a race, the operation winning, throws nothing.
inline boost::asio::awaitable<void> sleepFor(Clock::duration limit) {
    auto ex = co_await boost::asio::this_coro::executor;
    boost::asio::steady_timer timer(ex);
    timer.expires_after(limit);
    boost::system::error_code ec;
    co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
}
}  // namespace detail

// The operation's result, or nullopt when the limit passed first (the
// operation is then cancelled and has ended when this returns).
template <typename T>
boost::asio::awaitable<std::optional<T>> withDeadline(boost::asio::awaitable<T> op, Clock::duration limit) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto timer = detail::sleepFor(limit);
    std::variant<T, std::monostate> raced = co_await (std::move(op) || std::move(timer));
    if (raced.index() != 0) co_return std::nullopt;
    co_return std::optional<T>(std::get<0>(std::move(raced)));
}

// As above for an operation without a result: true when it finished in time.
inline boost::asio::awaitable<bool> withDeadline(boost::asio::awaitable<void> op, Clock::duration limit) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto timer = detail::sleepFor(limit);
    std::variant<std::monostate, std::monostate> raced = co_await (std::move(op) || std::move(timer));
    co_return raced.index() == 0;
}

}  // namespace halden::net
