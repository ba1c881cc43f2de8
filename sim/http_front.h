// Serves one of the stand-in's HTTP interfaces (account service, resource
// service, admin) with the engine's HTTP server, turning each request into a
// SimRequest for the Sim.
#pragma once

#include "services.h"

#include <boost/asio/io_context.hpp>

#include <string>

namespace halden::sim {

// Opens the listener on bindAddress:port (0 = any free port) and starts
// serving on `io`; returns the port it listens on. Throws on a bind failure.
unsigned short StartHttpService(boost::asio::io_context& io, Sim& sim, Service service,
                                const std::string& bindAddress, unsigned short port, const std::string& peers);

}  // namespace halden::sim
