// The runner's calls to its own control API: GET on loopback with the
// API key, one request at a time (libcurl), from the runner's own thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace halden::runner {

class ControlApi {
public:
    explicit ControlApi(std::string key) : key_(std::move(key)) {}

    // Waits until the engine's control API listens, and calls it there.
    void waitUntilListening();

    // GET; nullopt, with `error`, when it did not answer 200.
    std::optional<std::string> get(const std::string& pathAndQuery, std::string& error, long timeoutSeconds) const;

private:
    std::string key_;
    long port_ = 0;
};

// One port of "/api/port_stats", as the runner reads it.
struct PortView {
    int port = 0;
    bool bound = false;
    std::string health;       // "healthy", "unhealthy", "unknown"
    std::string exit;         // the bound exit's address
    bool isStatic = false;
    std::string lastFailure;
    // How extraction bound the port (absent when something else did).
    struct Extraction {
        std::string country, state, city, isp, zip, exitCountry, exitCity;
    };
    std::optional<Extraction> extraction;
};

// The ports of a "/api/port_stats" reply; nullopt when it is not one.
std::optional<std::vector<PortView>> ParsePortStats(const std::string& body);

// A query value, percent-encoded.
std::string QueryValue(const std::string& text);

}  // namespace halden::runner
