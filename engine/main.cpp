// The engine's exported entry point.
#include "halden/x5go.h"

#include "Proxy/ApiKey.h"
#include "Proxy/Center.h"

#include <string>

namespace {
// Copies a caller's bytes into an owned string; null, or a length of zero or less, gives an empty
// one. The sign is tested first because -1 cast to size_t would ask for a huge length.
std::string text(const char* p, int64_t n) {
    if (p == nullptr || n <= 0) return {};
    return std::string(p, static_cast<std::size_t>(n));
}
}  // namespace

// Gathers the arguments and runs the engine on the calling thread. The texts are copied before
// InitProxy starts, so it works from args and not from the caller's buffers; args itself lives
// only until this call returns.
extern "C" __attribute__((visibility("default"))) void X5Go(
    const char* username, int64_t usernameLen, const char* password, int64_t passwordLen, int64_t startPort,
    int64_t portNum, int64_t apiPort, const char* server, int64_t serverLen, const char* platform,
    int64_t platformLen, const char* session, int64_t sessionLen, const char* apiForward, int64_t apiForwardLen) {
    halden::proxy::StartArgs args;
    args.username = text(username, usernameLen);
    args.password = text(password, passwordLen);
    args.startPort = startPort;
    args.portNum = portNum;
    args.apiPort = apiPort;
    args.server = text(server, serverLen);
    args.platform = text(platform, platformLen);
    args.session = text(session, sessionLen);
    args.apiForward = text(apiForward, apiForwardLen);
    halden::proxy::InitProxy(args);
}

extern "C" __attribute__((visibility("default"))) void X5SetApiKey(const char* key, int64_t keyLen) {
    std::string k = text(key, keyLen);
    if (!k.empty()) halden::proxy::ApiKey::instance().set(std::move(k));
}

extern "C" __attribute__((visibility("default"))) int64_t X5ApiPort(void) {
    return halden::proxy::ApiListeningPort();
}
