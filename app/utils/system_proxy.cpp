#include "utils/system_proxy.h"

#include "utils/private_file.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>

namespace halden::app {

namespace {

const QString kLoopback = QStringLiteral("127.0.0.1");

}  // namespace

QStringList systemProxyBypassHosts() {
    return {QStringLiteral("localhost"),  QStringLiteral("127.0.0.0/8"),   QStringLiteral("::1"),
            QStringLiteral("10.0.0.0/8"), QStringLiteral("172.16.0.0/12"), QStringLiteral("192.168.0.0/16")};
}

CommandRunner defaultCommandRunner() {
    return [](const QString& program, const QStringList& arguments) {
        CommandResult result;
        QProcess process;
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(program, arguments);
        if (!process.waitForStarted(5000)) return result;
        result.started = true;
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(1000);
            return result;
        }
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.output = QString::fromUtf8(process.readAllStandardOutput());
        return result;
    };
}

// --- KDE ------------------------------------------------------------------

namespace {

const QString kKdeGroup = QStringLiteral("Proxy Settings");
const QStringList kKdeKeys{QStringLiteral("ProxyType"),  QStringLiteral("httpProxy"),
                           QStringLiteral("httpsProxy"), QStringLiteral("socksProxy"),
                           QStringLiteral("NoProxyFor"), QStringLiteral("ReversedException")};
// kreadconfig prints the default for an absent key: this one tells an
// absent key (deleted again on restore) from an empty one.
const QString kKdeAbsent = QStringLiteral("\x01halden-absent");

}  // namespace

std::optional<KdeSystemProxy::Tools> KdeSystemProxy::findTools() {
    for (const char* version : {"6", "5"}) {
        const QString write = QStandardPaths::findExecutable(QStringLiteral("kwriteconfig") + QLatin1String(version));
        const QString read = QStandardPaths::findExecutable(QStringLiteral("kreadconfig") + QLatin1String(version));
        if (!write.isEmpty() && !read.isEmpty()) {
            return Tools{write, read, QStandardPaths::findExecutable(QStringLiteral("dbus-send"))};
        }
    }
    return std::nullopt;
}

KdeSystemProxy::KdeSystemProxy(Tools tools, CommandRunner run) : m_tools(std::move(tools)), m_run(std::move(run)) {}

std::optional<QString> KdeSystemProxy::readKey(const QString& key, QString* error) {
    const CommandResult r = m_run(m_tools.readConfig, {QStringLiteral("--file"), QStringLiteral("kioslaverc"),
                                                       QStringLiteral("--group"), kKdeGroup, QStringLiteral("--key"),
                                                       key, QStringLiteral("--default"), kKdeAbsent});
    if (!r.started || r.exitCode != 0) {
        if (error) *error = QStringLiteral("%1 could not read %2").arg(QFileInfo(m_tools.readConfig).fileName(), key);
        return std::nullopt;
    }
    QString value = r.output;
    if (value.endsWith(QLatin1Char('\n'))) value.chop(1);
    return value;
}

std::optional<QJsonObject> KdeSystemProxy::read(QString* error) {
    QJsonObject values;
    for (const QString& key : kKdeKeys) {
        const auto value = readKey(key, error);
        if (!value) return std::nullopt;
        // Absent keys are kept as null.
        values.insert(key, *value == kKdeAbsent ? QJsonValue() : QJsonValue(*value));
    }
    return values;
}

ProxyOutcome KdeSystemProxy::writeKeys(const QJsonObject& values) {
    for (const QString& key : kKdeKeys) {
        if (!values.contains(key)) continue;
        const QJsonValue value = values.value(key);
        QStringList arguments{QStringLiteral("--file"), QStringLiteral("kioslaverc"), QStringLiteral("--group"),
                              kKdeGroup, QStringLiteral("--key"), key};
        if (value.isNull()) {
            arguments << QStringLiteral("--delete");
        } else {
            // "--" ends the options: a stored value may begin with a dash.
            arguments << QStringLiteral("--") << value.toString();
        }
        const CommandResult r = m_run(m_tools.writeConfig, arguments);
        if (!r.started || r.exitCode != 0) {
            return ProxyOutcome::failure(
                QStringLiteral("%1 could not write %2").arg(QFileInfo(m_tools.writeConfig).fileName(), key));
        }
    }
    reload();
    return {};
}

void KdeSystemProxy::reload() {
    if (m_tools.dbusSend.isEmpty()) return;
    // KIO 5 and KIO 6 name the signal differently; each ignores the other's.
    for (const char* member : {"reparseSlaveConfiguration", "reparseConfiguration"}) {
        m_run(m_tools.dbusSend, {QStringLiteral("--session"), QStringLiteral("--type=signal"),
                                 QStringLiteral("/KIO/Scheduler"),
                                 QStringLiteral("org.kde.KIO.Scheduler.") + QLatin1String(member),
                                 QStringLiteral("string:")});
    }
}

ProxyOutcome KdeSystemProxy::apply(quint16 port) {
    const QString address = kLoopback + QLatin1Char(' ') + QString::number(port);
    return writeKeys({{QStringLiteral("ProxyType"), QStringLiteral("1")},
                      {QStringLiteral("httpProxy"), QStringLiteral("http://") + address},
                      {QStringLiteral("httpsProxy"), QStringLiteral("http://") + address},
                      {QStringLiteral("socksProxy"), QStringLiteral("socks://") + address},
                      {QStringLiteral("NoProxyFor"), systemProxyBypassHosts().join(QLatin1Char(','))},
                      {QStringLiteral("ReversedException"), QStringLiteral("false")}});
}

ProxyOutcome KdeSystemProxy::restore(const QJsonObject& saved) { return writeKeys(saved); }

bool KdeSystemProxy::pointsAt(quint16 port) {
    const auto type = readKey(QStringLiteral("ProxyType"), nullptr);
    const auto socks = readKey(QStringLiteral("socksProxy"), nullptr);
    return type == QStringLiteral("1") &&
           socks == QStringLiteral("socks://") + kLoopback + QLatin1Char(' ') + QString::number(port);
}

// --- macOS ----------------------------------------------------------------

namespace {

// The three proxies networksetup keeps per service: what reads one, what
// sets its server and what turns it on or off.
struct MacProxyKind {
    const char* key;
    const char* get;
    const char* set;
    const char* state;
};
constexpr MacProxyKind kMacKinds[] = {
    {"socks", "-getsocksfirewallproxy", "-setsocksfirewallproxy", "-setsocksfirewallproxystate"},
    {"web", "-getwebproxy", "-setwebproxy", "-setwebproxystate"},
    {"secureweb", "-getsecurewebproxy", "-setsecurewebproxy", "-setsecurewebproxystate"},
};

// "Enabled: Yes\nServer: 127.0.0.1\nPort: 30000\n..." as an object.
QJsonObject parseMacProxy(const QString& text) {
    QJsonObject proxy{{QStringLiteral("enabled"), false},
                      {QStringLiteral("server"), QString()},
                      {QStringLiteral("port"), QStringLiteral("0")}};
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0) continue;
        const QString name = line.left(colon).trimmed();
        const QString value = line.mid(colon + 1).trimmed();
        if (name == QLatin1String("Enabled")) proxy.insert(QStringLiteral("enabled"), value == QLatin1String("Yes"));
        if (name == QLatin1String("Server")) proxy.insert(QStringLiteral("server"), value);
        if (name == QLatin1String("Port")) proxy.insert(QStringLiteral("port"), value);
    }
    return proxy;
}

}  // namespace

MacSystemProxy::MacSystemProxy(CommandRunner run, QString tool) : m_run(std::move(run)), m_tool(std::move(tool)) {}

bool MacSystemProxy::run(const QStringList& arguments, QString* output) {
    const CommandResult r = m_run(m_tool, arguments);
    if (output) *output = r.output;
    return r.started && r.exitCode == 0;
}

QStringList MacSystemProxy::parseServices(const QString& listing) {
    QStringList services;
    const QStringList lines = listing.split(QLatin1Char('\n'));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('*'))) continue;
        services << line;
    }
    return services;
}

std::optional<QStringList> MacSystemProxy::services(QString* error) {
    QString listing;
    if (!run({QStringLiteral("-listallnetworkservices")}, &listing)) {
        if (error) *error = QStringLiteral("networksetup could not list the network services");
        return std::nullopt;
    }
    return parseServices(listing);
}

std::optional<QJsonObject> MacSystemProxy::read(QString* error) {
    const auto names = services(error);
    if (!names) return std::nullopt;
    QJsonObject all;
    for (const QString& service : *names) {
        QJsonObject entry;
        for (const auto& kind : kMacKinds) {
            QString text;
            if (!run({QLatin1String(kind.get), service}, &text)) {
                if (error) *error = QStringLiteral("networksetup could not read the proxies of %1").arg(service);
                return std::nullopt;
            }
            entry.insert(QLatin1String(kind.key), parseMacProxy(text));
        }
        QString bypass;
        if (!run({QStringLiteral("-getproxybypassdomains"), service}, &bypass)) {
            if (error) *error = QStringLiteral("networksetup could not read the bypass list of %1").arg(service);
            return std::nullopt;
        }
        QJsonArray domains;
        // "There aren't any bypass domains set on Wi-Fi." when there are none.
        if (!bypass.startsWith(QLatin1String("There aren't any"))) {
            for (const QString& line : bypass.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                domains.append(line.trimmed());
            }
        }
        entry.insert(QStringLiteral("bypass"), domains);
        all.insert(service, entry);
    }
    return all;
}

ProxyOutcome MacSystemProxy::apply(quint16 port) {
    QString error;
    const auto names = services(&error);
    if (!names) return ProxyOutcome::failure(error);
    if (names->isEmpty()) return ProxyOutcome::failure(QStringLiteral("networksetup lists no enabled network service"));
    const QString portText = QString::number(port);
    for (const QString& service : *names) {
        for (const auto& kind : kMacKinds) {
            if (!run({QLatin1String(kind.set), service, kLoopback, portText}) ||
                !run({QLatin1String(kind.state), service, QStringLiteral("on")})) {
                return ProxyOutcome::failure(QStringLiteral("networksetup could not set the proxy of %1").arg(service));
            }
        }
        if (!run(QStringList{QStringLiteral("-setproxybypassdomains"), service} + systemProxyBypassHosts())) {
            return ProxyOutcome::failure(QStringLiteral("networksetup could not set the bypass list of %1").arg(service));
        }
    }
    return {};
}

ProxyOutcome MacSystemProxy::restore(const QJsonObject& saved) {
    for (auto it = saved.begin(); it != saved.end(); ++it) {
        const QString service = it.key();
        const QJsonObject entry = it.value().toObject();
        bool ok = true;
        for (const auto& kind : kMacKinds) {
            const QJsonObject proxy = entry.value(QLatin1String(kind.key)).toObject();
            const QString server = proxy.value(QStringLiteral("server")).toString();
            if (!server.isEmpty()) {
                ok = run({QLatin1String(kind.set), service, server, proxy.value(QStringLiteral("port")).toString()}) && ok;
            }
            const bool enabled = proxy.value(QStringLiteral("enabled")).toBool();
            ok = run({QLatin1String(kind.state), service, enabled ? QStringLiteral("on") : QStringLiteral("off")}) && ok;
        }
        QStringList bypass{QStringLiteral("-setproxybypassdomains"), service};
        for (const auto& domain : entry.value(QStringLiteral("bypass")).toArray()) bypass << domain.toString();
        if (bypass.size() == 2) bypass << QStringLiteral("Empty");
        ok = run(bypass) && ok;
        // A service that went away since is skipped; the others still get
        // their settings back.
        if (!ok) return ProxyOutcome::failure(QStringLiteral("networksetup could not restore the proxies of %1").arg(service));
    }
    return {};
}

bool MacSystemProxy::pointsAt(quint16 port) {
    const auto names = services(nullptr);
    if (!names) return false;
    for (const QString& service : *names) {
        QString text;
        if (!run({QStringLiteral("-getsocksfirewallproxy"), service}, &text)) continue;
        const QJsonObject proxy = parseMacProxy(text);
        if (proxy.value(QStringLiteral("enabled")).toBool() && proxy.value(QStringLiteral("server")).toString() == kLoopback &&
            proxy.value(QStringLiteral("port")).toString() == QString::number(port)) {
            return true;
        }
    }
    return false;
}

#ifdef HALDEN_NO_GIO
// No GIO on this platform: GNOME's settings are never there.
bool GnomeSystemProxy::isAvailable() { return false; }
std::optional<QJsonObject> GnomeSystemProxy::read(QString* error) {
    if (error) *error = QStringLiteral("GNOME's proxy settings are not installed");
    return std::nullopt;
}
ProxyOutcome GnomeSystemProxy::apply(quint16) { return ProxyOutcome::failure(QStringLiteral("GNOME's proxy settings are not installed")); }
ProxyOutcome GnomeSystemProxy::restore(const QJsonObject&) { return apply(0); }
bool GnomeSystemProxy::pointsAt(quint16) { return false; }
#endif

// --- choice ---------------------------------------------------------------

DesktopFacts DesktopFacts::current() {
    DesktopFacts facts;
#ifdef Q_OS_MACOS
    facts.macos = true;
    facts.networksetup = QFileInfo::exists(QStringLiteral("/usr/sbin/networksetup"));
#else
    facts.currentDesktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    facts.gnomeSchema = GnomeSystemProxy::isAvailable();
    facts.kdeTools = KdeSystemProxy::findTools();
#endif
    return facts;
}

SystemProxyChoice chooseSystemProxy(const DesktopFacts& facts, CommandRunner run) {
    if (facts.macos) {
        if (facts.networksetup) return {std::make_unique<MacSystemProxy>(std::move(run)), {}};
        return {nullptr, QStringLiteral("networksetup is not available on this Mac")};
    }
    const QStringList desktops = facts.currentDesktop.toUpper().split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (desktops.contains(QLatin1String("KDE"))) {
        if (facts.kdeTools) return {std::make_unique<KdeSystemProxy>(*facts.kdeTools, std::move(run)), {}};
        return {nullptr, QStringLiteral("kwriteconfig5 or kwriteconfig6 is needed to change the proxy of KDE Plasma")};
    }
    // The desktops whose programs read GNOME's proxy settings.
    static const QStringList gnomeLike{QStringLiteral("GNOME"),    QStringLiteral("UNITY"),
                                       QStringLiteral("CINNAMON"), QStringLiteral("X-CINNAMON"),
                                       QStringLiteral("BUDGIE"),   QStringLiteral("PANTHEON")};
    const bool readsGnome =
        std::any_of(desktops.begin(), desktops.end(), [](const QString& d) { return gnomeLike.contains(d); });
    if (readsGnome && facts.gnomeSchema) return {std::make_unique<GnomeSystemProxy>(), {}};
    return {nullptr, QStringLiteral("This desktop's proxy setting cannot be changed from HaldenRelay")};
}

// --- saved copy -----------------------------------------------------------

SavedProxySettings::SavedProxySettings(QString path) : m_path(std::move(path)) {}

QString SavedProxySettings::defaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
           QStringLiteral("/system-proxy-saved.json");
}

std::optional<SavedProxySettings::Copy> SavedProxySettings::load(QString* error) const {
    // A copy of an older version may be 0644: still ours and written by no
    // one else, so still the user's settings to put back; the next store
    // makes it 0600.
    const PrivateFileContents file = readPrivateFile(m_path, 1 << 20, OtherReaders::Allowed);
    if (!file.bytes) {
        if (error && !file.missing) *error = file.error;
        return std::nullopt;
    }
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(*file.bytes, &parse);
    const QJsonObject root = doc.object();
    const int port = root.value(QStringLiteral("port")).toInt();
    if (parse.error != QJsonParseError::NoError || !root.value(QStringLiteral("values")).isObject() ||
        root.value(QStringLiteral("kind")).toString().isEmpty() || port <= 0 || port > 65535) {
        if (error) *error = QStringLiteral("%1 holds no saved proxy settings").arg(m_path);
        return std::nullopt;
    }
    return Copy{root.value(QStringLiteral("kind")).toString(), static_cast<quint16>(port),
                root.value(QStringLiteral("values")).toObject()};
}

bool SavedProxySettings::store(const Copy& copy, QString* error) {
    const QJsonObject root{{QStringLiteral("kind"), copy.kind},
                           {QStringLiteral("port"), static_cast<int>(copy.port)},
                           {QStringLiteral("values"), copy.values}};
    return writePrivateFile(m_path, QJsonDocument(root).toJson(), error);
}

void SavedProxySettings::remove() { QFile::remove(m_path); }

}  // namespace halden::app
