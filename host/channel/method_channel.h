// Named method channels between the App and the host's plug-ins.
//
// A call carries a method name and a map of texts; the reply is one value:
// a text, null, an error, or "not implemented". Calls are asynchronous to
// the caller: `invokeMethod` returns at once and the reply handler runs later
// on the messenger's thread.
#pragma once

#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace halden::channel {

using Arguments = QMap<QString, QString>;

class MethodResult {
public:
    enum class Kind { Text, Null, Error, NotImplemented };

    static MethodResult text(QString value);
    static MethodResult null();
    static MethodResult error(QString code, QString message);
    static MethodResult notImplemented();

    Kind kind() const { return m_kind; }
    bool isText() const { return m_kind == Kind::Text; }
    bool isNull() const { return m_kind == Kind::Null; }
    bool isError() const { return m_kind == Kind::Error; }
    // The reply text, or the error message.
    const QString& value() const { return m_value; }
    const QString& errorCode() const { return m_code; }

    bool operator==(const MethodResult&) const = default;

private:
    MethodResult(Kind kind, QString value, QString code = {})
        : m_kind(kind), m_value(std::move(value)), m_code(std::move(code)) {}
    Kind m_kind;
    QString m_value;
    QString m_code;
};

struct MethodCall {
    QString method;
    Arguments arguments;
};

using ReplyHandler = std::function<void(const MethodResult&)>;
// A handler answers through `reply` exactly once, now or later, on the
// messenger's thread.
using MethodCallHandler = std::function<void(const MethodCall&, ReplyHandler reply)>;

class BinaryMessenger : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Binds `handler` to `channel`, replacing any earlier one; an empty
    // handler unbinds the channel.
    void setMethodCallHandler(const QString& channel, MethodCallHandler handler);
    bool hasHandler(const QString& channel) const;

    // Queues the call. A channel without a handler replies "not implemented";
    // a handler that throws or replies twice is reported, never fatal.
    void send(const QString& channel, MethodCall call, ReplyHandler reply);

private:
    void dispatch(const QString& channel, const MethodCall& call, ReplyHandler reply);
    std::map<QString, MethodCallHandler> m_handlers;
};

class MethodChannel {
public:
    MethodChannel(QString name, BinaryMessenger& messenger)
        : m_name(std::move(name)), m_messenger(&messenger) {}

    const QString& name() const { return m_name; }
    void invokeMethod(const QString& method, const Arguments& arguments, ReplyHandler reply = {});
    void setMethodCallHandler(MethodCallHandler handler);

private:
    QString m_name;
    BinaryMessenger* m_messenger;
};

class Plugin {
public:
    virtual ~Plugin() = default;
};

// What one plug-in sees of the registry: the messenger, and a place to keep
// the plug-in alive for as long as the registry lives.
class PluginRegistrar {
public:
    explicit PluginRegistrar(BinaryMessenger& messenger) : m_messenger(&messenger) {}
    BinaryMessenger& messenger() const { return *m_messenger; }
    void addPlugin(std::unique_ptr<Plugin> plugin) { m_plugins.push_back(std::move(plugin)); }

private:
    BinaryMessenger* m_messenger;
    std::vector<std::unique_ptr<Plugin>> m_plugins;
};

class PluginRegistry {
public:
    explicit PluginRegistry(BinaryMessenger& messenger) : m_messenger(&messenger) {}
    BinaryMessenger& messenger() const { return *m_messenger; }
    // The registrar of the plug-in registered under `name`, made on first use.
    PluginRegistrar& registrarForPlugin(const QString& name);
    bool hasPlugin(const QString& name) const { return m_registrars.count(name) != 0; }

private:
    BinaryMessenger* m_messenger;
    std::map<QString, std::unique_ptr<PluginRegistrar>> m_registrars;
};

// Keeps `plugin` under `name` in the registry and binds its
// handleMethodCall(call, reply) to `channel`.
template <class P>
P& bindPlugin(PluginRegistry& registry, const QString& name, const QString& channel,
              std::unique_ptr<P> plugin) {
    auto& registrar = registry.registrarForPlugin(name);
    P* raw = plugin.get();
    registrar.messenger().setMethodCallHandler(
        channel, [raw](const MethodCall& call, ReplyHandler reply) { raw->handleMethodCall(call, reply); });
    registrar.addPlugin(std::move(plugin));
    return *raw;
}

}  // namespace halden::channel
