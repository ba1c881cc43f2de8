// Run-time settings: build-time defaults, each overridable once at start by
// an environment variable (HALDEN_ACCOUNT_BASE_URL, HALDEN_RESOURCE_BASE_URL,
// HALDEN_CODEC_KEY, HALDEN_FIXED_T, HALDEN_FIXED_R, HALDEN_PROBE_HOSTS,
// HALDEN_ALLOWED_PEERS, HALDEN_API_PEERS, HALDEN_GATEWAY_ADDRESS).
#pragma once

#include <string>

namespace halden {

struct Config {
    std::string accountBaseUrl;
    std::string resourceBaseUrl;
    std::string codecKey;
    std::string fixedT;
    std::string fixedR;
    std::string probeHost;            // first probe target
    std::string rotatingFallbackHost; // fallback of the rotating probe
    std::string staticFallbackHost;   // fallback of the static probe
    std::string allowedPeers;         // comma-separated CIDR ranges
    std::string apiPeers;             // the control API's own list; allowedPeers when unset,
                                      // kLoopbackPeers when set but blank
    std::string gatewayAddress;       // this machine's address as extraction clients reach it
};

inline constexpr const char* kLoopbackPeers = "127.0.0.0/8,::1/128";

// Build-time defaults only, no environment.
Config defaultConfig();
// Defaults with the environment applied.
Config configFromEnvironment();

// The process-wide settings, read from the environment on first use.
const Config& config();
// Re-reads the environment (the engine calls this once at every start).
void reloadConfig();

}  // namespace halden
