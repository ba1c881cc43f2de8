// The App's way to its engine's control API: the port that engine holds and
// the key every request to it names (header X-Halden-Key).
//
// Normally the App starts the engine itself (through the host's "start",
// with the port it asks for and the key): until the host has answered with
// the port the engine holds, the link is waiting and no request goes to
// any engine port; when the engine could have none of the ports it tried,
// the link stays unavailable. The link never guesses a port: a port that
// another program holds receives neither a binding nor the key.
//
// HALDEN_ENGINE_API=http://127.0.0.1:PORT with HALDEN_API_KEY points the
// App at an engine that already runs (a gateway on this machine, a test's
// stand-in): the App then starts no engine and the link is ready at once.
//
// The link owns the key in force: the kept one of the key file (ApiKeyFile),
// or the environment's, or, when no key can be kept, one for this run only.
#pragma once

#include "common/api_key_file.h"

#include <QNetworkRequest>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace halden::app {

class EngineLink : public QObject {
    Q_OBJECT
    // The port that the API page's address names: the engine's, or the one
    // asked for while there is none.
    Q_PROPERTY(int port READ shownPort NOTIFY changed)
    Q_PROPERTY(QString key READ key NOTIFY changed)
    // The engine is one the App did not start (HALDEN_ENGINE_API): its key
    // is set outside the App.
    Q_PROPERTY(bool external READ external CONSTANT)
    Q_PROPERTY(halden::app::EngineLink::State state READ state NOTIFY changed)

public:
    enum class State { Waiting, Ready, Unavailable };
    Q_ENUM(State)

    static constexpr quint16 kDefaultPort = 9049;
    // How many ports, from the one asked for on, the engine may try.
    static constexpr int kPortRange = 10;
    static constexpr const char* kKeyHeader = "X-Halden-Key";

    struct External {
        QString host;  // a loopback address
        quint16 port = 0;
        QString key;
    };
    // HALDEN_ENGINE_API and HALDEN_API_KEY of `env`: none when
    // HALDEN_ENGINE_API is unset; none with the reason in `why` when either
    // is unusable (not plain http to a loopback address with a port, or no
    // key).
    static std::optional<External> externalEngine(const QProcessEnvironment& env, QString* why = nullptr);

    // The App's own engine, asked to listen on `askedPort`, with `key` in
    // force; `keyFile` keeps a new key (none: a new key lasts this run).
    EngineLink(quint16 askedPort, QString key, std::unique_ptr<ApiKeyFile> keyFile = nullptr,
               QObject* parent = nullptr);
    // An engine that already runs.
    explicit EngineLink(External engine, QObject* parent = nullptr);
    ~EngineLink() override;

    // The link of the App: the environment's engine when it names a usable
    // one (anything else is logged and ignored), else the App's own engine
    // on `askedPort` with the key of the key file in `keyFolder` (a key for
    // this run only, logged, when none can be kept).
    static std::unique_ptr<EngineLink> forApp(quint16 askedPort, const QString& keyFolder,
                                              const QProcessEnvironment& env);

    State state() const { return m_state; }
    bool ready() const { return m_state == State::Ready; }
    bool external() const { return m_external; }
    quint16 askedPort() const { return m_askedPort; }
    // The port the engine holds; 0 while none.
    quint16 port() const { return m_state == State::Ready ? m_port : 0; }
    quint16 shownPort() const { return m_state == State::Ready ? m_port : m_askedPort; }
    QString key() const { return m_key; }
    // The last port of the range the App's engine may try.
    quint16 lastPort() const;

    // The host answered "start": the engine holds `port`, or (0) none of
    // the range.
    void engineStarted(quint16 port);

    // A request to `path` of the engine, naming the key; none while the
    // link is not ready.
    std::optional<QNetworkRequest> request(const QString& path) const;

    // Puts `key` in force (the engine took it).
    void setKey(const QString& key);
    // Keeps `key` in the key file; false with the reason (a link without a
    // key file keeps nothing and says so).
    bool keepKey(const QString& key, QString* why) const;

signals:
    void changed();

private:
    quint16 m_askedPort;
    QString m_host = QStringLiteral("127.0.0.1");
    quint16 m_port = 0;
    QString m_key;
    bool m_external = false;
    State m_state = State::Waiting;
    std::unique_ptr<ApiKeyFile> m_keyFile;
};

}  // namespace halden::app
