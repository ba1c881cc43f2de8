// Detached tasks whose faults are not lost: every task the engine or the
// stand-in starts without waiting for it goes through spawnLogged, which
// writes an exception that ends the task as one line.
#pragma once

#include "util/log.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>

#include <exception>
#include <string>
#include <utility>

namespace halden::net {

// Completion handler of a detached task: logs "<what> fault: <text>".
struct LogFault {
    std::string what;
    void operator()(std::exception_ptr e) const {
        if (!e) return;
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            logLine(what + " fault: " + ex.what());
        } catch (...) {
            logLine(what + " fault: unknown exception");
        }
    }
};

inline void spawnLogged(const boost::asio::any_io_executor& ex, boost::asio::awaitable<void> task, std::string what) {
    boost::asio::co_spawn(ex, std::move(task), LogFault{std::move(what)});
}

}  // namespace halden::net
