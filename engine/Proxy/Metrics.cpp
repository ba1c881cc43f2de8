/*
 * Turns the engine's live counters into Prometheus text and answers a health probe with a one-word
 * status. For a scrape, GetMetrics takes one snapshot of the ports, portFamilies writes it out,
 * and engineFamilies then adds the process-wide figures to the same PromText, whose text becomes
 * the reply. Nothing is kept here between requests: the figures are read while the reply is built,
 * so those from separate calls can be a moment apart.
 */
#include "Proxy/Metrics.h"

#include "Proxy/Center.h"
#include "Proxy/Engine.h"
#include "net/prom_text.h"
#include "sps/utils/functionsV2.h"

#include <sys/resource.h>

#include <dirent.h>

#include <string>

namespace halden::proxy {

namespace asio = boost::asio;
using net::PromText;

// Counts the entries of the directory in which the system lists this process's own descriptors.
// Opening that directory takes a descriptor itself, so with none left the count fails and gives
// -1.
std::int64_t OpenDescriptors() {
#if defined(__linux__)
    const char* dir = "/proc/self/fd";
#else
    const char* dir = "/dev/fd";
#endif
    DIR* d = ::opendir(dir);
    if (d == nullptr) return -1;
    std::int64_t n = 0;
    while (const dirent* e = ::readdir(d)) {
        // Leaves out "." and "..". With descriptors 0, 1 and 2 open and the listing on 3, n ends
        // at 4 and the result is 3.
        if (e->d_name[0] != '.') ++n;
    }
    ::closedir(d);
    return n - 1;  // the listing's own
}

// A failed query and an unlimited soft limit both give -1, so engineFamilies leaves the figure out
// instead of showing a meaningless huge number.
std::int64_t DescriptorLimit() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return -1;
    return static_cast<std::int64_t>(lim.rlim_cur);
}

namespace {

using Type = PromText::Type;

// Loops over the ports once per family, not once per port, because the text format wants the
// samples of a family together under its header. names[i] is the label for ports[i]; the two
// vectors must keep the same order and length.
void portFamilies(PromText& out, const std::vector<PortCountersSnapshot>& ports) {
    std::vector<std::string> names;
    names.reserve(ports.size());
    for (const auto& p : ports) names.push_back(std::to_string(p.port));

    out.family("halden_port_bytes_total", Type::Counter,
               "Bytes relayed through the port since it was last bound or freed: up is client to upstream.");
    for (std::size_t i = 0; i < ports.size(); ++i) {
        out.sample({{"port", names[i]}, {"direction", "up"}}, ports[i].up);
        out.sample({{"port", names[i]}, {"direction", "down"}}, ports[i].down);
    }
    out.family("halden_port_connections_open", Type::Gauge, "Connections of the port dialling or relaying now.");
    for (std::size_t i = 0; i < ports.size(); ++i) out.sample({{"port", names[i]}}, ports[i].open);
    out.family("halden_port_connections_total", Type::Counter,
               "Connections of the port that reached the upstream dial since it was last bound or freed.");
    for (std::size_t i = 0; i < ports.size(); ++i) out.sample({{"port", names[i]}}, ports[i].connections);
    out.family("halden_port_failed_dials_total", Type::Counter,
               "Upstream dials of the port that failed since it was last bound or freed: cause exit is the "
               "upstream (connect, login, time-out), cause target is the target refusing or unreachable.");
    for (std::size_t i = 0; i < ports.size(); ++i) {
        out.sample({{"port", names[i]}, {"cause", "exit"}}, ports[i].exitFailures);
        out.sample({{"port", names[i]}, {"cause", "target"}}, ports[i].targetRefusals);
    }
    out.family("halden_port_bound", Type::Gauge, "1 when the port carries an exit, 0 when it is free.");
    for (std::size_t i = 0; i < ports.size(); ++i) {
        out.sample({{"port", names[i]}}, std::int64_t{ports[i].bound ? 1 : 0});
    }
    out.family("halden_port_healthy", Type::Gauge,
               "1 when the port's exit works, 0 after 3 failed dials in a row or a failed latency test; "
               "no sample while nothing has told.");
    // An unknown state gets no sample, since a 0 would read as a failed exit and could raise an
    // alert for a port nobody has used yet.
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const PortHealth h = ports[i].health.state;
        if (h != PortHealth::Unknown) out.sample({{"port", names[i]}}, std::int64_t{h == PortHealth::Healthy ? 1 : 0});
    }
}

void engineFamilies(PromText& out) {
    out.family("halden_relays_open", Type::Gauge, "Connections relaying now, all ports.");
    out.sample({}, RelaysOpen());
    // Read once, so that the three reasons below come from the same call.
    const FrontRefusals refused = FrontRefusalCounts();
    out.family("halden_front_refusals_total", Type::Counter,
               "Connections the proxy ports turned away: the front full (all peers, or one peer), or no "
               "descriptor left to accept with.");
    out.sample({{"reason", "front_full"}}, refused.frontFull);
    out.sample({{"reason", "peer_front_full"}}, refused.peerFrontFull);
    out.sample({{"reason", "descriptors"}}, refused.outOfDescriptors);
    const std::int64_t open = OpenDescriptors();
    // A negative value means the figure could not be had; the header is then left out along with
    // the sample. Zero is still reported.
    if (open >= 0) {
        out.family("halden_open_descriptors", Type::Gauge, "Descriptors the engine's process holds open.");
        out.sample({}, open);
    }
    const std::int64_t limit = DescriptorLimit();
    if (limit >= 0) {
        out.family("halden_descriptor_limit", Type::Gauge, "The process's limit on open descriptors.");
        out.sample({}, limit);
    }
    out.family("halden_relay_pipes_in_use", Type::Gauge, "Pipes relays hold now (at most the pipe cap).");
    out.sample({}, std::int64_t{sps::RelayPipesInUse()});
}

}  // namespace

asio::awaitable<net::Response> GetMetrics(net::Context&) {
    PromText out;
    portFamilies(out, Engine::instance().countersSnapshot());
    engineFamilies(out);
    co_return net::makeResponse(net::http::status::ok, PromText::kContentType, out.text());
}

asio::awaitable<net::Response> GetHealthz(net::Context&) {
    const Engine::HealthCount ports = Engine::instance().healthCount();
    // Without the test for bound > 0, an engine with no bound ports would compare 0 with 0 and
    // report itself unhealthy. With 3 ports bound, 2 unhealthy still answers "ok", 3 gives 503.
    const bool allUnhealthy = ports.bound > 0 && ports.unhealthy == ports.bound;
    if (allUnhealthy || !FrontAccepting()) {
        co_return net::makeResponse(net::http::status::service_unavailable, "text/plain; charset=utf-8", "unhealthy");
    }
    co_return net::makeResponse(net::http::status::ok, "text/plain; charset=utf-8", "ok");
}

}  // namespace halden::proxy
