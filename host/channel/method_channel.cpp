/*
 * Carries named method calls to the handler bound to their channel and brings the reply back.
 * MethodChannel passes its calls to BinaryMessenger::send(), which queues them on the messenger's
 * thread; dispatch() then finds the handler and gives it a reply function that lets only the first
 * answer through. The handler table has no lock, so handlers have to be bound and removed on that
 * same thread.
 */
#include "channel/method_channel.h"

#include <QDebug>

#include <exception>

namespace halden::channel {

MethodResult MethodResult::text(QString value) { return {Kind::Text, std::move(value)}; }
MethodResult MethodResult::null() { return {Kind::Null, {}}; }
MethodResult MethodResult::error(QString code, QString message) {
    return {Kind::Error, std::move(message), std::move(code)};
}
MethodResult MethodResult::notImplemented() { return {Kind::NotImplemented, {}}; }

void BinaryMessenger::setMethodCallHandler(const QString& channel, MethodCallHandler handler) {
    if (handler) {
        m_handlers[channel] = std::move(handler);
    } else {
        m_handlers.erase(channel);
    }
}

bool BinaryMessenger::hasHandler(const QString& channel) const {
    return m_handlers.count(channel) != 0;
}

void BinaryMessenger::send(const QString& channel, MethodCall call, ReplyHandler reply) {
    // Queued even when the caller is already on that thread, so the handler never runs inside
    // send(). The channel is looked up on delivery: a handler bound in between still gets the
    // call.
    QMetaObject::invokeMethod(
        this,
        [this, channel, call = std::move(call), reply = std::move(reply)]() mutable {
            dispatch(channel, call, std::move(reply));
        },
        Qt::QueuedConnection);
}

void BinaryMessenger::dispatch(const QString& channel, const MethodCall& call, ReplyHandler reply) {
    // Copies of the reply function share this flag through the pointer, so an answer through one
    // copy blocks the others too.
    auto replied = std::make_shared<bool>(false);
    ReplyHandler once = [replied, reply = std::move(reply), channel,
                         method = call.method](const MethodResult& result) {
        if (*replied) {
            qWarning().noquote() << "channel" << channel << "method" << method << "replied twice";
            return;
        }
        *replied = true;
        if (reply) reply(result);
    };
    auto it = m_handlers.find(channel);
    if (it == m_handlers.end()) {
        once(MethodResult::notImplemented());
        return;
    }
    // Copy: the handler may rebind its own channel while it runs.
    MethodCallHandler handler = it->second;
    // If the handler throws after it has replied, the first answer stands and the error below only
    // logs the warning.
    try {
        handler(call, once);
    } catch (const std::exception& e) {
        once(MethodResult::error(QStringLiteral("handler_failed"), QString::fromUtf8(e.what())));
    } catch (...) {
        once(MethodResult::error(QStringLiteral("handler_failed"), QStringLiteral("unknown error")));
    }
}

void MethodChannel::invokeMethod(const QString& method, const Arguments& arguments, ReplyHandler reply) {
    m_messenger->send(m_name, MethodCall{method, arguments}, std::move(reply));
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) {
    m_messenger->setMethodCallHandler(m_name, std::move(handler));
}

PluginRegistrar& PluginRegistry::registrarForPlugin(const QString& name) {
    auto& slot = m_registrars[name];
    // The slot is filled once, so later calls with the same name get the same registrar and the
    // plug-ins it keeps.
    if (!slot) slot = std::make_unique<PluginRegistrar>(*m_messenger);
    return *slot;
}

}  // namespace halden::channel
