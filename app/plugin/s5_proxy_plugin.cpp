/*
 * Sends two calls over the method channel as named texts and reduces each answer of the host to a
 * small result for the caller. Starting the engine can end in a port, in the known error for a
 * missing control port, or in a failure; passing on a new key ends in yes or no. What goes wrong
 * is written to the log here, and the caller's callback, when one was given, runs inside the
 * channel's answer callback.
 */
#include "plugin/s5_proxy_plugin.h"

#include "utils/logger_utils.h"

namespace halden::app {

namespace {

const QString kNoApiPort = QStringLiteral("no_api_port");

}  // namespace

void S5ProxyPlugin::startProxy(const QString& password, qint64 portNum, const QString& session, qint64 startPort,
                               const QString& username, quint16 apiPort, const QString& apiKey,
                               std::function<void(StartReply)> done) {
    const channel::Arguments args{{QStringLiteral("username"), username},
                                  {QStringLiteral("password"), password},
                                  {QStringLiteral("server"), QStringLiteral("127.0.0.1")},
                                  {QStringLiteral("startPort"), QString::number(startPort)},
                                  {QStringLiteral("portNum"), QString::number(portNum)},
                                  {QStringLiteral("apiPort"), QString::number(apiPort)},
                                  {QStringLiteral("session"), session},
                                  {QStringLiteral("apiKey"), apiKey}};
    m_channel.invokeMethod(QStringLiteral("start"), args, [done = std::move(done)](const channel::MethodResult& r) {
        StartReply reply;
        if (r.isText()) {
            bool ok = false;
            const uint port = r.value().toUInt(&ok);
            // The range is checked before the cast, because a quint16 would silently wrap: 70000
            // would become 4464. Text that is no number clears `ok`, and the reply then stays
            // unaccepted with port 0.
            if (ok && port >= 1 && port <= 65535) {
                reply = {true, static_cast<quint16>(port)};
            } else {
                Logger::write(QStringLiteral("the host's answer to \"start\" names no control port"), true);
            }
        } else if (r.isError() && r.errorCode() == kNoApiPort) {
            Logger::write(QStringLiteral("the engine has no control port: %1").arg(r.value()), true);
            // The port stays 0 here, which lets the caller tell an engine without a control port
            // from a start that failed.
            reply.accepted = true;
        } else {
            Logger::write(QStringLiteral("starting the engine failed: %1").arg(r.value()), true);
        }
        if (done) done(reply);
    });
}

void S5ProxyPlugin::setApiKey(const QString& apiKey, std::function<void(bool)> done) {
    m_channel.invokeMethod(QStringLiteral("setApiKey"), {{QStringLiteral("apiKey"), apiKey}},
                           [done = std::move(done)](const channel::MethodResult& r) {
                               // An answer without a value counts as success, just as a text does.
                               const bool ok = r.isText() || r.isNull();
                               if (!ok) {
                                   Logger::write(QStringLiteral("the engine did not take the new key: %1")
                                                     .arg(r.value()),
                                                 true);
                               }
                               if (done) done(ok);
                           });
}

}  // namespace halden::app
