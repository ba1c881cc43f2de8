/*
 * Decides which engine the App talks to and builds the requests that carry its key. forApp picks
 * either the engine named by the environment, ready from construction, or the App's own, which
 * waits until engineStarted reports a port. From then on request() yields requests for that port,
 * and a change of port, state or key is announced through changed().
 */
#include "http/engine_link.h"

#include "utils/logger_utils.h"

#include <QHostAddress>

#include <algorithm>

namespace halden::app {

namespace {

constexpr qsizetype kMaxKeyChars = 512;

// A key as it can go in a header: printable ASCII without blanks.
bool usableKey(const QString& key) {
    if (key.isEmpty() || key.size() > kMaxKeyChars) return false;
    // Blanks, control characters and line breaks fall outside this range, so none of them can end
    // up in the header value.
    return std::all_of(key.begin(), key.end(), [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7f; });
}

}  // namespace

std::optional<EngineLink::External> EngineLink::externalEngine(const QProcessEnvironment& env, QString* why) {
    const QString api = env.value(QStringLiteral("HALDEN_ENGINE_API"));
    if (api.isEmpty()) return std::nullopt;
    auto refuse = [why](const QString& reason) -> std::optional<External> {
        if (why) *why = reason;
        return std::nullopt;
    };
    const QUrl url(api, QUrl::StrictMode);
    const QString path = url.path();
    if (!url.isValid() || url.scheme() != QLatin1String("http") || url.port() < 1 || !url.userInfo().isEmpty() ||
        url.hasQuery() || url.hasFragment() || (!path.isEmpty() && path != QLatin1String("/"))) {
        return refuse(QStringLiteral("HALDEN_ENGINE_API must read http://127.0.0.1:PORT"));
    }
    // QHostAddress parses literal addresses and looks up no names: "localhost" gives a null
    // address and is refused.
    const QHostAddress host(url.host());
    if (host.isNull() || !host.isLoopback()) {
        return refuse(QStringLiteral("HALDEN_ENGINE_API must name a loopback address, not \"%1\"").arg(url.host()));
    }
    const QString key = env.value(QStringLiteral("HALDEN_API_KEY"));
    if (!usableKey(key)) {
        return refuse(QStringLiteral("HALDEN_ENGINE_API needs HALDEN_API_KEY: up to %1 printable characters")
                          .arg(kMaxKeyChars));
    }
    return External{url.host(), static_cast<quint16>(url.port()), key};
}

EngineLink::EngineLink(quint16 askedPort, QString key, std::unique_ptr<ApiKeyFile> keyFile, QObject* parent)
    : QObject(parent), m_askedPort(askedPort), m_key(std::move(key)), m_keyFile(std::move(keyFile)) {}

// Ready from the start and without a key file, so keepKey refuses on such a link.
EngineLink::EngineLink(External engine, QObject* parent)
    : QObject(parent),
      m_askedPort(engine.port),
      m_host(std::move(engine.host)),
      m_port(engine.port),
      m_key(std::move(engine.key)),
      m_external(true),
      m_state(State::Ready) {}

EngineLink::~EngineLink() = default;

std::unique_ptr<EngineLink> EngineLink::forApp(quint16 askedPort, const QString& keyFolder,
                                               const QProcessEnvironment& env) {
    QString why;
    if (auto engine = externalEngine(env, &why)) {
        Logger::write(QStringLiteral("the App starts no engine of its own: it uses the engine at %1 port %2 "
                                     "(HALDEN_ENGINE_API)")
                          .arg(engine->host)
                          .arg(engine->port));
        return std::make_unique<EngineLink>(std::move(*engine));
    }
    // An unset variable leaves the reason empty, so only a refused setting is logged here.
    if (!why.isEmpty()) Logger::write(why + QStringLiteral("; HALDEN_ENGINE_API is ignored"), true);
    auto file = std::make_unique<ApiKeyFile>(keyFolder);
    std::optional<QString> key = file->load(&why);
    if (!key) {
        Logger::write(QStringLiteral("the control API key cannot be kept (%1); a key for this run only is used")
                          .arg(why),
                      true);
        key = ApiKeyFile::makeKey();
    }
    return std::make_unique<EngineLink>(askedPort, *key, std::move(file));
}

quint16 EngineLink::lastPort() const {
    // The sum is computed as int and cannot wrap: 9049 gives 9058, while 65530 would give 65539
    // and is cut to 65535.
    return static_cast<quint16>(std::min<int>(m_askedPort + kPortRange - 1, 65535));
}

void EngineLink::engineStarted(quint16 port) {
    if (m_external) return;
    const State state = port != 0 ? State::Ready : State::Unavailable;
    // A repeated answer stays silent. Port 0 while still waiting does pass, because the state
    // changes to Unavailable; a later real port makes the link ready again.
    if (state == m_state && port == m_port) return;
    m_state = state;
    m_port = port;
    emit changed();
}

std::optional<QNetworkRequest> EngineLink::request(const QString& path) const {
    if (!ready()) return std::nullopt;
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(m_host);
    url.setPort(m_port);
    // setPath takes the text as a path alone: a "?" in it is encoded and starts no query.
    url.setPath(path);
    QNetworkRequest request(url);
    request.setRawHeader(kKeyHeader, m_key.toLatin1());
    return request;
}

// Changes the key in memory only, for requests built from now on; storing it is left to keepKey,
// which in turn leaves the key in force alone.
void EngineLink::setKey(const QString& key) {
    if (key == m_key) return;
    m_key = key;
    emit changed();
}

bool EngineLink::keepKey(const QString& key, QString* why) const {
    if (!m_keyFile) {
        if (why) *why = QStringLiteral("this App keeps no key file");
        return false;
    }
    return m_keyFile->save(key, why);
}

}  // namespace halden::app
