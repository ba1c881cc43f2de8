// The accept loop every listening socket of the engine and the stand-in
// runs: peers outside the peer list are closed without a reply; running out
// of descriptors (or another passing error) backs off from 5 ms up to 1 s
// instead of retrying at once; any other accept error ends the loop, with
// one line on standard output.
#pragma once

#include "net/peer_filter.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace halden::net {

using tcp = boost::asio::ip::tcp;

// Figures of the accept loops that share them (the proxy ports). Read
// without a lock.
struct AcceptFigures {
    // Accepts that failed because the process or the system had no
    // descriptor left (the connection waits in the queue meanwhile).
    std::atomic<std::uint64_t> outOfDescriptors{0};
    // Loops backing off now: their last accept failed with an error that
    // passes (descriptors or memory ran out), and none has succeeded since.
    std::atomic<std::int64_t> backingOff{0};
};

struct AcceptOptions {
    std::string tag;                    // names the listener in log lines
    const PeerFilter* peers = nullptr;  // null: every peer is served
    // Executor of the next accepted connection (default: the acceptor's).
    std::function<boost::asio::any_io_executor()> nextExecutor;
    AcceptFigures* figures = nullptr;  // null: not counted
};

// Called with each accepted connection of an allowed peer; starts its task.
using OnConnection = std::function<void(tcp::socket)>;

// True for accept errors that pass (descriptor or memory exhaustion, a
// connection aborted before it was accepted): the loop backs off and goes on.
bool transientAcceptError(const boost::system::error_code& ec);

// Accepts until the acceptor is closed (returns quietly) or fails for good
// (logs "[tag] accept: <error>; listener ends" and returns). The acceptor
// must outlive the loop.
boost::asio::awaitable<void> acceptLoop(tcp::acceptor& acceptor, AcceptOptions options, OnConnection onConnection);

}  // namespace halden::net
