// The upstream SOCKS5 server of the stand-in: RFC 1928 with RFC 1929 user
// name and password authentication (method 02 required). The composed user
// name must name a known account (password checked), an issued exit and the
// account's session. Relays connect to the requested target from this
// machine; probes are answered for the probe hosts without leaving it.
#pragma once

#include "services.h"

#include <boost/asio/io_context.hpp>

#include <string>

namespace halden::sim {

// Opens bindAddress:port (0 = any free port), starts serving on `io` and
// returns the port. Throws on a bind failure.
unsigned short StartUpstream(boost::asio::io_context& io, Sim& sim, const std::string& bindAddress,
                             unsigned short port, const std::string& peers);

}  // namespace halden::sim
