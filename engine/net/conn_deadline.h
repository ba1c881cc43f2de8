// One timer for the whole life of a connection.
//
// A connection goes through steps (the client's request, the upstream dial),
// each with a time limit of its own. Racing every step against a timer of
// its own (see deadline.h) starts two coroutines per step and a timer per
// step; here one timer serves every step of the connection: a step arms it
// with its limit and names the sockets its operations wait on; when the
// limit passes first, those sockets are closed, which ends every operation
// on them at once (pending ones with operation_aborted, later ones with
// bad_descriptor), and expired() tells the step why it ended.
//
// The same watch can end a step early when the client goes away
// (closeWhenGone): the step's sockets are closed and gone() says so.
//
// Everything here runs on the connection's one serialising executor (an
// io_context run by one thread, or a strand): the timer's and the watch's
// handlers touch the sockets the step uses.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>

namespace halden::net {

class ConnDeadline {
public:
    using Clock = std::chrono::steady_clock;
    using Socket = boost::asio::ip::tcp::socket;
    // Called once when a step's limit passes, before its sockets are
    // closed (e.g. to send a last word).
    using OnExpiry = void (*)(void* context);

    template <typename Executor>
    explicit ConnDeadline(const Executor& ex) : state_(std::make_shared<State>(ex)) {}
    ~ConnDeadline() { disarm(); }
    ConnDeadline(const ConnDeadline&) = delete;
    ConnDeadline& operator=(const ConnDeadline&) = delete;

    // Starts a step whose operations must finish within `limit` from now;
    // the previous step's sockets and last word are forgotten.
    void arm(Clock::duration limit, OnExpiry onExpiry = nullptr, void* context = nullptr) {
        State& s = *state_;
        ++s.step;
        s.count = 0;
        s.expired = false;
        s.gone = false;
        s.onExpiry = onExpiry;
        s.context = context;
        s.timer.expires_after(limit);
        s.timer.async_wait([state = state_, step = s.step](const boost::system::error_code& ec) {
            if (ec || state->step != step) return;  // stopped, or a later step
            state->expired = true;
            if (state->onExpiry != nullptr) state->onExpiry(state->context);
            state->closeAll();
        });
    }

    // A socket the current step's operations wait on (at most three). One
    // whose limit has already passed is closed at once.
    void watch(Socket& sock) {
        State& s = *state_;
        if (s.count < s.sockets.size()) s.sockets[s.count++] = &sock;
        if (s.expired || s.gone) {
            boost::system::error_code ignored;
            sock.close(ignored);
        }
    }

    // While the step runs, watches `client` (not one of the step's sockets):
    // when it closes its side or its connection fails, the step's sockets
    // are closed and gone() is true. Bytes the client sends meanwhile stay
    // queued and end the watch.
    void closeWhenGone(Socket& client) { watchClient(state_, state_->step, client); }

    // Ends the step: the timer stops, the step's sockets are forgotten and a
    // client watch (whose socket is given) is cancelled.
    void disarm(Socket* watchedClient = nullptr) {
        State& s = *state_;
        ++s.step;
        s.count = 0;
        s.onExpiry = nullptr;
        s.context = nullptr;
        boost::system::error_code ignored;
        s.timer.cancel();
        if (watchedClient != nullptr) watchedClient->cancel(ignored);
    }

    bool expired() const { return state_->expired; }
    bool gone() const { return state_->gone; }
    // When the current step's limit passes.
    Clock::time_point expiry() const { return state_->timer.expiry(); }

private:
    struct State {
        template <typename Executor>
        explicit State(const Executor& ex) : timer(ex) {}
        boost::asio::steady_timer timer;
        std::array<Socket*, 3> sockets{};
        std::size_t count = 0;
        std::uint64_t step = 0;
        bool expired = false;
        bool gone = false;
        OnExpiry onExpiry = nullptr;
        void* context = nullptr;

        void closeAll() {
            for (std::size_t i = 0; i < count; ++i) {
                boost::system::error_code ignored;
                sockets[i]->close(ignored);
            }
        }
    };

    static void watchClient(const std::shared_ptr<State>& state, std::uint64_t step, Socket& client) {
        client.async_wait(Socket::wait_read, [state, step, &client](const boost::system::error_code& ec) {
            if (ec || state->step != step) return;  // cancelled, or the step is over
            char probe = 0;
            const ssize_t n = ::recv(client.native_handle(), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                watchClient(state, step, client);
                return;
            }
            if (n > 0) return;  // data, not an end
            state->gone = true;
            state->closeAll();
        });
    }

    std::shared_ptr<State> state_;
};

}  // namespace halden::net
