// Plug-in "s5_proxy_plugin": starts the proxy engine and reads the screen
// width for the App.
#pragma once

#include "channel/method_channel.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace halden::host {

// The engine's C entry point, as a pointer so tests can put a fake in.
using EngineEntry = void (*)(const char* username, int64_t usernameLen, const char* password,
                             int64_t passwordLen, int64_t startPort, int64_t portNum,
                             int64_t apiPort, const char* server, int64_t serverLen,
                             const char* platform, int64_t platformLen, const char* session,
                             int64_t sessionLen, const char* apiForward, int64_t apiForwardLen);

// The linked engine's X5Go, or a stand-in that only logs when the engine is
// not built into this binary.
EngineEntry defaultEngineEntry();

// Parses a decimal integer: an optional sign, then one or more digits,
// nothing else, within 64 bits.
std::optional<int64_t> parseDecimal(const QString& text);

class S5ProxyPlugin : public channel::Plugin {
public:
    static inline const QString kChannel = QStringLiteral("s5_proxy_plugin");
    static inline const QString kName = QStringLiteral("S5ProxyPlugin");

    using ScreenWidth = std::function<std::optional<double>()>;

    explicit S5ProxyPlugin(EngineEntry entry = defaultEngineEntry(), ScreenWidth screenWidth = {});
    ~S5ProxyPlugin() override;

    // Registers a new instance under "S5ProxyPlugin" and binds it to the
    // channel "s5_proxy_plugin".
    static void registerWithRegistrar(channel::PluginRegistry& registry,
                                      EngineEntry entry = defaultEngineEntry(),
                                      ScreenWidth screenWidth = {});

    void handleMethodCall(const channel::MethodCall& call, const channel::ReplyHandler& reply);

    // True once "start" has handed the engine to its worker thread; the
    // engine runs for the life of the process. A later "start" passes new
    // credentials to the running engine.
    bool engineStarted() const;

private:
    channel::MethodResult start(const channel::Arguments& args);
    channel::MethodResult screen() const;

    EngineEntry m_entry;
    ScreenWidth m_screenWidth;
    bool m_started = false;
};

// Whether any S5ProxyPlugin of this process has started the engine.
bool engineStartedInProcess();

}  // namespace halden::host
