#include "plugin/s5_proxy_plugin.h"

#include "utils/logger_utils.h"

namespace halden::app {

void S5ProxyPlugin::startProxy(const QString& password, qint64 portNum, const QString& session, qint64 startPort,
                               const QString& username, quint16 apiPort, std::function<void(bool)> done) {
    const channel::Arguments args{{QStringLiteral("username"), username},
                                  {QStringLiteral("password"), password},
                                  {QStringLiteral("server"), QStringLiteral("127.0.0.1")},
                                  {QStringLiteral("startPort"), QString::number(startPort)},
                                  {QStringLiteral("portNum"), QString::number(portNum)},
                                  {QStringLiteral("apiPort"), QString::number(apiPort)},
                                  {QStringLiteral("session"), session}};
    m_channel.invokeMethod(QStringLiteral("start"), args, [done = std::move(done)](const channel::MethodResult& r) {
        const bool ok = r.isText() || r.isNull();
        if (!ok) Logger::write(QStringLiteral("starting the engine failed: %1").arg(r.value()), true);
        if (done) done(ok);
    });
}

}  // namespace halden::app
