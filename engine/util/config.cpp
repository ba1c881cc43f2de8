/*
 * Builds the process settings in layers: build-time macros fill a Config, non-empty environment
 * variables replace single fields, then trailing slashes are cut from the two base URLs. The
 * result is kept behind a mutex as one heap object, made by whichever of config() and
 * reloadConfig() runs first. A reload swaps the pointer, so references taken earlier keep showing
 * the old settings.
 */
#include "util/config.h"

#include "build_config.h"

#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string_view>
#include <vector>

namespace halden {

namespace {

// Entries are not trimmed, and an empty one counts except after a final comma: "a,,c" gives three
// parts, "a," gives one, and the empty text none.
std::vector<std::string> splitComma(const std::string& s) {
    std::vector<std::string> parts;
    std::stringstream ss(s);
    std::string item;
    while (std::getline(ss, item, ',')) parts.push_back(item);
    return parts;
}

// Hosts go by position, and a short list leaves the later fields as they were: a single host in
// HALDEN_PROBE_HOSTS replaces probeHost and keeps both default fallbacks.
void applyProbeHosts(Config& c, const std::string& list) {
    auto hosts = splitComma(list);
    if (hosts.size() > 0) c.probeHost = hosts[0];
    if (hosts.size() > 1) c.rotatingFallbackHost = hosts[1];
    if (hosts.size() > 2) c.staticFallbackHost = hosts[2];
}

void override(std::string& field, const char* name) {
    if (const char* v = std::getenv(name); v != nullptr && *v != '\0') field = v;
}

bool isBlank(std::string_view s) {
    return s.find_first_not_of(" \t") == std::string_view::npos;
}

std::mutex gMutex;
Config* gConfig = nullptr;

}  // namespace

Config defaultConfig() {
    Config c;
    c.accountBaseUrl = HALDEN_DEFAULT_ACCOUNT_BASE_URL;
    c.resourceBaseUrl = HALDEN_DEFAULT_RESOURCE_BASE_URL;
    c.codecKey = HALDEN_DEFAULT_CODEC_KEY;
    c.fixedT = HALDEN_DEFAULT_FIXED_T;
    c.fixedR = HALDEN_DEFAULT_FIXED_R;
    applyProbeHosts(c, HALDEN_DEFAULT_PROBE_HOSTS);
    c.allowedPeers = HALDEN_DEFAULT_ALLOWED_PEERS;
    c.apiPeers = c.allowedPeers;
    return c;
}

Config configFromEnvironment() {
    Config c = defaultConfig();
    override(c.accountBaseUrl, "HALDEN_ACCOUNT_BASE_URL");
    override(c.resourceBaseUrl, "HALDEN_RESOURCE_BASE_URL");
    override(c.codecKey, "HALDEN_CODEC_KEY");
    override(c.fixedT, "HALDEN_FIXED_T");
    override(c.fixedR, "HALDEN_FIXED_R");
    // Has to come before the copy into apiPeers below, or the control API would keep the
    // build-time list.
    override(c.allowedPeers, "HALDEN_ALLOWED_PEERS");
    // Unset: the proxy ports' list. Set but blank: this machine only (an
    // empty list never opens the control API to the network).
    c.apiPeers = c.allowedPeers;
    if (const char* v = std::getenv("HALDEN_API_PEERS"); v != nullptr) {
        c.apiPeers = isBlank(v) ? kLoopbackPeers : v;
    }
    override(c.gatewayAddress, "HALDEN_GATEWAY_ADDRESS");
    if (const char* v = std::getenv("HALDEN_PROBE_HOSTS"); v != nullptr && *v != '\0') {
        applyProbeHosts(c, v);
    }
    // Base URLs are used with paths appended directly.
    for (std::string* url : {&c.accountBaseUrl, &c.resourceBaseUrl}) {
        while (!url->empty() && url->back() == '/') url->pop_back();
    }
    return c;
}

const Config& config() {
    std::lock_guard lock(gMutex);
    if (gConfig == nullptr) gConfig = new Config(configFromEnvironment());
    return *gConfig;
}

void reloadConfig() {
    std::lock_guard lock(gMutex);
    // The old value stays alive: callers may still hold a reference to it.
    gConfig = new Config(configFromEnvironment());
}

}  // namespace halden
