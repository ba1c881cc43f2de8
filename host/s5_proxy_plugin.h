// Plug-in "s5_proxy_plugin": starts the proxy engine and reads the screen
// width for the App.
#pragma once

#include "channel/method_channel.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace halden::host {

// The engine's C entry point, as a pointer so tests can put a fake in.
using EngineEntry = void (*)(const char* username, int64_t usernameLen, const char* password,
                             int64_t passwordLen, int64_t startPort, int64_t portNum,
                             int64_t apiPort, const char* server, int64_t serverLen,
                             const char* platform, int64_t platformLen, const char* session,
                             int64_t sessionLen, const char* apiForward, int64_t apiForwardLen);

// The engine's control API key setter (X5SetApiKey) and the query of the
// port its control API listens on (X5ApiPort, 0 while none).
using ApiKeySetter = void (*)(const char* key, int64_t keyLen);
using ApiPortQuery = int64_t (*)();

// The linked engine's X5Go, X5SetApiKey and X5ApiPort, or stand-ins when the
// engine is not built into this binary (the start only logs, no port).
EngineEntry defaultEngineEntry();
ApiKeySetter defaultApiKeySetter();
ApiPortQuery defaultApiPortQuery();

// The engine's entry points the plug-in calls; tests put fakes in.
struct EngineEntries {
    // NOLINTNEXTLINE(google-explicit-constructor): an X5Go alone names the
    // rest of the linked engine.
    EngineEntries(EngineEntry go = defaultEngineEntry(), ApiKeySetter setApiKey = defaultApiKeySetter(),
                  ApiPortQuery apiPort = defaultApiPortQuery())
        : go(go), setApiKey(setApiKey), apiPort(apiPort) {}
    EngineEntry go;
    ApiKeySetter setApiKey;
    ApiPortQuery apiPort;
};

// Parses a decimal integer: an optional sign, then one or more digits,
// nothing else, within 64 bits.
std::optional<int64_t> parseDecimal(const QString& text);

class S5ProxyPlugin : public channel::Plugin {
public:
    static inline const QString kChannel = QStringLiteral("s5_proxy_plugin");
    static inline const QString kName = QStringLiteral("S5ProxyPlugin");

    using ScreenWidth = std::function<std::optional<double>()>;

    // How many ports, from the one asked for on, "start" tries for the
    // control API, and how long it waits for the engine to listen on one.
    static constexpr int kApiPortRange = 10;
    static constexpr std::chrono::seconds kListenLimit{5};

    explicit S5ProxyPlugin(EngineEntries entries = {}, ScreenWidth screenWidth = {});
    ~S5ProxyPlugin() override;

    // Registers a new instance under "S5ProxyPlugin" and binds it to the
    // channel "s5_proxy_plugin".
    static void registerWithRegistrar(channel::PluginRegistry& registry, EngineEntries entries = {},
                                      ScreenWidth screenWidth = {});

    // "start" answers once the engine's control API listens (with its
    // port, as text) or could not listen on any port of the range (the
    // error "no_api_port"); "setApiKey" and "screen" answer at once.
    void handleMethodCall(const channel::MethodCall& call, const channel::ReplyHandler& reply);

    // True once "start" has handed the engine to its worker thread; the
    // engine runs for the life of the process. A later "start" passes new
    // credentials to the running engine.
    bool engineStarted() const;

private:
    struct Replies;
    void start(const channel::Arguments& args, const channel::ReplyHandler& reply);
    channel::MethodResult setApiKey(const channel::Arguments& args) const;
    channel::MethodResult screen() const;

    EngineEntries m_entries;
    ScreenWidth m_screenWidth;
    bool m_started = false;
    // Where the answers of starts still under way go, as long as this
    // plug-in lives.
    std::shared_ptr<Replies> m_replies;
};

// Whether any S5ProxyPlugin of this process has started the engine.
bool engineStartedInProcess();

}  // namespace halden::host
