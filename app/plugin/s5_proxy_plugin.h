// The App's side of the host plug-in "s5_proxy_plugin".
#pragma once

#include "channel/method_channel.h"

#include <functional>

namespace halden::app {

class S5ProxyPlugin {
public:
    explicit S5ProxyPlugin(channel::MethodChannel& channel) : m_channel(channel) {}

    // Asks the host to start the engine: "start" with "username",
    // "password", "server" = "127.0.0.1", "startPort", "portNum", "apiPort"
    // and "session", all as texts. `done` gets true once the host accepted
    // the call, false when it answered with an error or did not know it.
    void startProxy(const QString& password, qint64 portNum, const QString& session, qint64 startPort,
                    const QString& username, quint16 apiPort, std::function<void(bool ok)> done);

private:
    channel::MethodChannel& m_channel;
};

}  // namespace halden::app
