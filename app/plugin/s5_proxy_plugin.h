// The App's side of the host plug-in "s5_proxy_plugin".
#pragma once

#include "channel/method_channel.h"

#include <functional>

namespace halden::app {

class S5ProxyPlugin {
public:
    // The host's answer to "start".
    struct StartReply {
        // The host took the call (its values reached the engine).
        bool accepted = false;
        // The control port the engine holds; 0 when it could have none of
        // the ports it tried (the host's error "no_api_port").
        quint16 port = 0;
    };

    explicit S5ProxyPlugin(channel::MethodChannel& channel) : m_channel(channel) {}

    // Asks the host to start the engine: "start" with "username",
    // "password", "server" = "127.0.0.1", "startPort", "portNum",
    // "apiPort", "session" and "apiKey" (the control API's key, handed to
    // the engine in-process, never on a command line), all as texts. The
    // host answers with the port the engine's control API holds: the one
    // asked for, or the next free one of a small range.
    void startProxy(const QString& password, qint64 portNum, const QString& session, qint64 startPort,
                    const QString& username, quint16 apiPort, const QString& apiKey,
                    std::function<void(StartReply)> done);
    // "setApiKey": the engine takes `apiKey` at once (and at every later
    // start). `done` gets whether the host took it.
    void setApiKey(const QString& apiKey, std::function<void(bool ok)> done);

private:
    channel::MethodChannel& m_channel;
};

}  // namespace halden::app
