// The engine's figures for monitoring: "/metrics" in the Prometheus text
// format (with the API key), and "/healthz" for health checks (without it).
#pragma once

#include "net/http_server.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>

namespace halden::proxy {

// GET "/metrics": per port (the ports "/api/port_stats" lists) its bytes
// each way, connections open and in all, failed dials by cause, whether it
// is bound and whether it is healthy (no sample while unknown); engine-wide
// the relays open, the connections the proxy fronts turned away by reason,
// descriptors open and their limit, and relay pipes in use.
boost::asio::awaitable<net::Response> GetMetrics(net::Context& ctx);

// GET "/healthz": "ok" (200) or "unhealthy" (503), nothing else. Unhealthy
// while the proxy fronts cannot take connections (FrontAccepting), or while
// ports are bound and every one of them is unhealthy.
boost::asio::awaitable<net::Response> GetHealthz(net::Context& ctx);

// Descriptors this process holds open (-1 when they cannot be counted), and
// its soft limit on them.
std::int64_t OpenDescriptors();
std::int64_t DescriptorLimit();

}  // namespace halden::proxy
