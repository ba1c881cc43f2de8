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

// apply writes this text and pointsAt compares against it, so both must keep using the same
// spelling; "localhost" in one of them would no longer match.
const QString kLoopback = QStringLiteral("127.0.0.1");

}  // namespace

// Loopback and the private IPv4 ranges stay direct. KDE gets the list joined with commas,
// networksetup gets one argument per entry, so an entry must contain neither a comma nor a space.
QStringList systemProxyBypassHosts() {
    return {QStringLiteral("localhost"),  QStringLiteral("127.0.0.0/8"),   QStringLiteral("::1"),
            QStringLiteral("10.0.0.0/8"), QStringLiteral("172.16.0.0/12"), QStringLiteral("192.168.0.0/16")};
}

// The returned runner blocks its caller until the program ends or a limit passes. The limit given
// here counts from the moment the program has started; starting has its own five seconds.
CommandRunner defaultCommandRunner(std::chrono::milliseconds limit) {
    return [limit](const QString& program, const QStringList& arguments) {
        CommandResult result;
        QProcess process;
        // Error output stays out of result.output, because the callers parse that text or take it
        // as a setting's value.
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(program, arguments);
        if (!process.waitForStarted(5000)) {
            result.failure = QStringLiteral("could not be started");
            return result;
        }
        result.started = true;
        if (!process.waitForFinished(static_cast<int>(limit.count()))) {
            // The second wait lets the killed process be collected before QProcess is destroyed.
            // The limit is shown in seconds, so 2500 ms reads as "2.5 s".
            process.kill();
            process.waitForFinished(1000);
            const auto seconds = std::chrono::duration_cast<std::chrono::duration<double>>(limit).count();
            result.failure = QStringLiteral("did not answer within %1 s").arg(seconds);
            return result;
        }
        // After a crash exitCode() means nothing, so -1 stands in and the run counts as failed
        // below.
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.output = QString::fromUtf8(process.readAllStandardOutput());
        if (result.exitCode != 0) result.failure = QStringLiteral("ended with code %1").arg(result.exitCode);
        return result;
    };
}

// --- KDE ------------------------------------------------------------------

namespace {

const QString kKdeGroup = QStringLiteral("Proxy Settings");
// read saves exactly these keys and writeKeys passes over others, so a key added to apply must be
// added here too, or it is neither written nor restored.
const QStringList kKdeKeys{QStringLiteral("ProxyType"),  QStringLiteral("httpProxy"),
                           QStringLiteral("httpsProxy"), QStringLiteral("socksProxy"),
                           QStringLiteral("NoProxyFor"), QStringLiteral("ReversedException")};
// kreadconfig prints the default for an absent key: this one tells an
// absent key (deleted again on restore) from an empty one.
const QString kKdeAbsent = QStringLiteral("\x01halden-absent");

}  // namespace

// Version 6 is tried first, and a version counts only when both its reader and its writer are
// found; a writer of one is never paired with a reader of the other. The path of dbus-send may
// come back empty, which reload allows for.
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

// None means the tool failed; a key that is merely absent comes back as the kKdeAbsent marker,
// which the caller has to check for.
std::optional<QString> KdeSystemProxy::readKey(const QString& key, QString* error) {
    const CommandResult r = m_run(m_tools.readConfig, {QStringLiteral("--file"), QStringLiteral("kioslaverc"),
                                                       QStringLiteral("--group"), kKdeGroup, QStringLiteral("--key"),
                                                       key, QStringLiteral("--default"), kKdeAbsent});
    if (!r.ok()) {
        if (error) {
            *error = QStringLiteral("%1 could not read %2: %3")
                         .arg(QFileInfo(m_tools.readConfig).fileName(), key, r.failure);
        }
        return std::nullopt;
    }
    QString value = r.output;
    // Only the one line break that the tool adds is cut. Trimming would also change spaces that
    // belong to the value, and restore would then write back something else.
    if (value.endsWith(QLatin1Char('\n'))) value.chop(1);
    return value;
}

// All keys or nothing: a copy with some keys left out would be taken as complete, and restore
// would leave those keys at our values.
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

// Goes through kKdeKeys and not through the object, so an unknown key in a saved copy is never
// written and a missing one is left as it is. It stops at the first failure with the earlier keys
// already changed and no reload sent; SystemProxySwitch::use answers a failed apply with restore.
ProxyOutcome KdeSystemProxy::writeKeys(const QJsonObject& values) {
    for (const QString& key : kKdeKeys) {
        if (!values.contains(key)) continue;
        const QJsonValue value = values.value(key);
        QStringList arguments{QStringLiteral("--file"), QStringLiteral("kioslaverc"), QStringLiteral("--group"),
                              kKdeGroup, QStringLiteral("--key"), key};
        // Null comes from a key that read found absent. Deleting it brings back KDE's default,
        // where writing an empty text would leave the key set.
        if (value.isNull()) {
            arguments << QStringLiteral("--delete");
        } else {
            // "--" ends the options: a stored value may begin with a dash.
            arguments << QStringLiteral("--") << value.toString();
        }
        const CommandResult r = m_run(m_tools.writeConfig, arguments);
        if (!r.ok()) {
            return ProxyOutcome::failure(QStringLiteral("%1 could not write %2: %3")
                                             .arg(QFileInfo(m_tools.writeConfig).fileName(), key, r.failure));
        }
    }
    reload();
    return {};
}

void KdeSystemProxy::reload() {
    // Without dbus-send the settings are still written, only running programs are not told. For
    // the same reason the result of the signals below is not checked: it does not undo the write.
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

// Takes the object as read returned it, with null for the keys to delete.
ProxyOutcome KdeSystemProxy::restore(const QJsonObject& saved) { return writeKeys(saved); }

// Judges by ProxyType and the SOCKS address alone; the HTTP entries and the exception list are not
// compared. A failed read gives Unknown and not No, because No would let the callers treat the
// settings as the user's own.
PointsAt KdeSystemProxy::pointsAt(quint16 port, QString* error) {
    const auto type = readKey(QStringLiteral("ProxyType"), error);
    if (!type) return PointsAt::Unknown;
    if (*type != QLatin1String("1")) return PointsAt::No;
    const auto socks = readKey(QStringLiteral("socksProxy"), error);
    if (!socks) return PointsAt::Unknown;
    return *socks == QStringLiteral("socks://") + kLoopback + QLatin1Char(' ') + QString::number(port) ? PointsAt::Yes
                                                                                                       : PointsAt::No;
}

// --- macOS ----------------------------------------------------------------

namespace {

// The three proxies networksetup keeps per service: what reads one, what
// sets its server and what turns it on or off.
struct MacProxyKind {
    // Also the name of the proxy in the saved copy. If it were renamed, restore would find no
    // entry under the new name in an existing copy and switch that proxy off.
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
    // Values for lines that do not appear: a proxy that is off and has no server. The port stays
    // text, since it is only compared as text or passed back as an argument.
    QJsonObject proxy{{QStringLiteral("enabled"), false},
                      {QStringLiteral("server"), QString()},
                      {QStringLiteral("port"), QStringLiteral("0")}};
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        // Only the first colon separates, so "Server: ::1" gives the name "Server" and the value
        // "::1".
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0) continue;
        const QString name = line.left(colon).trimmed();
        const QString value = line.mid(colon + 1).trimmed();
        // The whole name is compared, so a line whose longer name merely ends in "Enabled" does
        // not overwrite this value.
        if (name == QLatin1String("Enabled")) proxy.insert(QStringLiteral("enabled"), value == QLatin1String("Yes"));
        if (name == QLatin1String("Server")) proxy.insert(QStringLiteral("server"), value);
        if (name == QLatin1String("Port")) proxy.insert(QStringLiteral("port"), value);
    }
    return proxy;
}

}  // namespace

MacSystemProxy::MacSystemProxy(CommandRunner run, QString tool) : m_run(std::move(run)), m_tool(std::move(tool)) {}

// Both texts are filled in whether or not the command succeeded; the return value alone tells.
// Either pointer may be null.
bool MacSystemProxy::run(const QStringList& arguments, QString* output, QString* failure) {
    const CommandResult r = m_run(m_tool, arguments);
    if (output) *output = r.output;
    if (failure) *failure = r.failure;
    return r.ok();
}

// Turns the listing into service names. The lines "Wi-Fi" and "*Ethernet" after the heading give
// Wi-Fi alone, or both names, without the asterisk, when withDisabled is set.
QStringList MacSystemProxy::parseServices(const QString& listing, bool withDisabled) {
    QStringList services;
    const QStringList lines = listing.split(QLatin1Char('\n'));
    // Starts at 1 because networksetup prints a sentence about the asterisk first, which would
    // otherwise be taken for a service.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QString line = lines[i].trimmed();
        if (line.startsWith(QLatin1Char('*'))) {
            if (!withDisabled) continue;
            line = line.mid(1).trimmed();
        }
        if (!line.isEmpty()) services << line;
    }
    return services;
}

std::optional<QStringList> MacSystemProxy::services(QString* error, bool withDisabled) {
    QString listing;
    QString failure;
    if (!run({QStringLiteral("-listallnetworkservices")}, &listing, &failure)) {
        if (error) *error = QStringLiteral("networksetup could not list the network services: %1").arg(failure);
        return std::nullopt;
    }
    return parseServices(listing, withDisabled);
}

// Builds one object per service, keyed by its name, in the form that restore takes. One failed
// query gives up the whole read, since a partial copy would later be restored as if it were
// complete.
std::optional<QJsonObject> MacSystemProxy::read(QString* error) {
    const auto names = services(error);
    if (!names) return std::nullopt;
    QJsonObject all;
    for (const QString& service : *names) {
        QString failure;
        // Holds failure by reference, so it reports the text of the command that has just failed.
        const auto readFailed = [&](const char* what) {
            if (error) *error = QStringLiteral("networksetup could not read %1 of %2: %3").arg(QLatin1String(what), service, failure);
            return std::nullopt;
        };
        QJsonObject entry;
        for (const auto& kind : kMacKinds) {
            QString text;
            if (!run({QLatin1String(kind.get), service}, &text, &failure)) return readFailed("the proxies");
            entry.insert(QLatin1String(kind.key), parseMacProxy(text));
        }
        QString bypass;
        if (!run({QStringLiteral("-getproxybypassdomains"), service}, &bypass, &failure)) {
            return readFailed("the bypass list");
        }
        // Stays empty when no domains are set; restore turns an empty list into the command that
        // clears it.
        QJsonArray domains;
        // "There aren't any bypass domains set on Wi-Fi." when there are none.
        if (!bypass.startsWith(QLatin1String("There aren't any"))) {
            for (const QString& line : bypass.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                domains.append(line.trimmed());
            }
        }
        entry.insert(QStringLiteral("bypass"), domains);
        // "URL: http://wpad/wpad.dat\nEnabled: Yes" ("URL: (null)" for none).
        QString pac;
        if (!run({QStringLiteral("-getautoproxyurl"), service}, &pac, &failure)) {
            return readFailed("the automatic proxy configuration");
        }
        QJsonObject pacEntry{{QStringLiteral("url"), QString()}, {QStringLiteral("enabled"), false}};
        for (const QString& line : pac.split(QLatin1Char('\n'))) {
            const qsizetype colon = line.indexOf(QLatin1Char(':'));
            if (colon < 0) continue;
            const QString name = line.left(colon).trimmed();
            const QString value = line.mid(colon + 1).trimmed();
            if (name == QLatin1String("URL") && value != QLatin1String("(null)")) pacEntry.insert(QStringLiteral("url"), value);
            if (name == QLatin1String("Enabled")) pacEntry.insert(QStringLiteral("enabled"), value == QLatin1String("Yes"));
        }
        entry.insert(QStringLiteral("pac"), pacEntry);
        // "Auto Proxy Discovery: On".
        QString discovery;
        if (!run({QStringLiteral("-getproxyautodiscovery"), service}, &discovery, &failure)) {
            return readFailed("auto proxy discovery");
        }
        // Anything but a closing ": On" counts as off.
        entry.insert(QStringLiteral("autodiscovery"), discovery.trimmed().endsWith(QLatin1String(": On")));
        all.insert(service, entry);
    }
    return all;
}

// Changes the services one after the other and stops at the first failure, leaving those already
// done at the new port. Undoing that is left to the caller, which holds what read returned before.
ProxyOutcome MacSystemProxy::apply(quint16 port) {
    QString error;
    const auto names = services(&error);
    if (!names) return ProxyOutcome::failure(error);
    // With no service the loop below would do nothing and report success although no setting was
    // changed.
    if (names->isEmpty()) return ProxyOutcome::failure(QStringLiteral("networksetup lists no enabled network service"));
    const QString portText = QString::number(port);
    const QString off = QStringLiteral("off");
    for (const QString& service : *names) {
        QString failure;
        const auto setFailed = [&](const char* what) {
            return ProxyOutcome::failure(
                QStringLiteral("networksetup could not set %1 of %2: %3").arg(QLatin1String(what), service, failure));
        };
        for (const auto& kind : kMacKinds) {
            // The server is set before the proxy is switched on, so it is never on with the old
            // server because of us.
            if (!run({QLatin1String(kind.set), service, kLoopback, portText}, nullptr, &failure) ||
                !run({QLatin1String(kind.state), service, QStringLiteral("on")}, nullptr, &failure)) {
                return setFailed("the proxy");
            }
        }
        if (!run(QStringList{QStringLiteral("-setproxybypassdomains"), service} + systemProxyBypassHosts(), nullptr,
                 &failure)) {
            return setFailed("the bypass list");
        }
        // An automatic configuration would take precedence over the port.
        if (!run({QStringLiteral("-setautoproxystate"), service, off}, nullptr, &failure) ||
            !run({QStringLiteral("-setproxyautodiscovery"), service, off}, nullptr, &failure)) {
            return setFailed("the automatic proxy configuration");
        }
    }
    return {};
}

// Puts back a saved copy service by service. Unlike apply it carries on after a failure, and names
// the services that failed at the end.
ProxyOutcome MacSystemProxy::restore(const QJsonObject& saved) {
    QString error;
    // Disabled services are asked for too: one that the user switched off since the copy was made
    // still exists and still holds our port.
    const auto listed = services(&error, true);
    if (!listed) return ProxyOutcome::failure(error);
    const auto onOff = [](bool on) { return on ? QStringLiteral("on") : QStringLiteral("off"); };
    QStringList failed;
    for (auto it = saved.begin(); it != saved.end(); ++it) {
        const QString service = it.key();
        // A service removed since has nothing to restore.
        if (!listed->contains(service)) continue;
        const QJsonObject entry = it.value().toObject();
        bool ok = true;
        for (const auto& kind : kMacKinds) {
            const QJsonObject proxy = entry.value(QLatin1String(kind.key)).toObject();
            const QString server = proxy.value(QStringLiteral("server")).toString();
            // A proxy that had no server cannot be given an empty one, so only its state is set.
            // Our address then stays behind in a proxy that is switched off.
            if (!server.isEmpty()) {
                // run stands before ok in these lines on purpose: with the order reversed, one
                // failure would skip the remaining commands for this service.
                ok = run({QLatin1String(kind.set), service, server, proxy.value(QStringLiteral("port")).toString()}) && ok;
            }
            // The state comes after the server because networksetup switches a proxy on when its
            // server is set; in the other order a proxy that the user had off would end up on.
            ok = run({QLatin1String(kind.state), service, onOff(proxy.value(QStringLiteral("enabled")).toBool())}) && ok;
        }
        QStringList bypass{QStringLiteral("-setproxybypassdomains"), service};
        for (const auto& domain : entry.value(QStringLiteral("bypass")).toArray()) bypass << domain.toString();
        // Two elements are just the command and the service, so the saved list was empty. "Empty"
        // is networksetup's own word for clearing the list.
        if (bypass.size() == 2) bypass << QStringLiteral("Empty");
        ok = run(bypass) && ok;
        // Copies of older versions have no automatic configuration.
        if (entry.contains(QStringLiteral("pac"))) {
            const QJsonObject pac = entry.value(QStringLiteral("pac")).toObject();
            const QString url = pac.value(QStringLiteral("url")).toString();
            // Setting the address also enables it, so the saved state has to follow, as with the
            // servers above.
            if (!url.isEmpty()) ok = run({QStringLiteral("-setautoproxyurl"), service, url}) && ok;
            ok = run({QStringLiteral("-setautoproxystate"), service, onOff(pac.value(QStringLiteral("enabled")).toBool())}) && ok;
        }
        if (entry.contains(QStringLiteral("autodiscovery"))) {
            ok = run({QStringLiteral("-setproxyautodiscovery"), service,
                      onOff(entry.value(QStringLiteral("autodiscovery")).toBool())}) &&
                 ok;
        }
        // One service that cannot be set does not keep the others from
        // getting their settings back.
        if (!ok) failed << service;
    }
    if (!failed.isEmpty()) {
        return ProxyOutcome::failure(
            QStringLiteral("networksetup could not restore the proxies of %1").arg(failed.join(QStringLiteral(", "))));
    }
    return {};
}

// One enabled service whose SOCKS proxy is at our port is enough for Yes, even when another could
// not be read. With Wi-Fi unreadable and Ethernet at the port the answer is Yes; with Ethernet
// elsewhere it is Unknown. In the first case error may be filled in all the same.
PointsAt MacSystemProxy::pointsAt(quint16 port, QString* error) {
    const auto names = services(error);
    if (!names) return PointsAt::Unknown;
    bool unknown = false;
    for (const QString& service : *names) {
        QString text;
        QString failure;
        if (!run({QStringLiteral("-getsocksfirewallproxy"), service}, &text, &failure)) {
            if (error) *error = QStringLiteral("networksetup could not read the proxies of %1: %2").arg(service, failure);
            unknown = true;
            continue;
        }
        const QJsonObject proxy = parseMacProxy(text);
        if (proxy.value(QStringLiteral("enabled")).toBool() && proxy.value(QStringLiteral("server")).toString() == kLoopback &&
            proxy.value(QStringLiteral("port")).toString() == QString::number(port)) {
            return PointsAt::Yes;
        }
    }
    return unknown ? PointsAt::Unknown : PointsAt::No;
}

#ifdef HALDEN_NO_GIO
// No GIO on this platform: GNOME's settings are never there.
bool GnomeSystemProxy::isAvailable() { return false; }
// These stand-alone versions fail without touching anything, so the rest of the code needs no
// conditions of its own; chooseSystemProxy does not pick this backend because isAvailable is
// false.
std::optional<QJsonObject> GnomeSystemProxy::read(QString* error) {
    if (error) *error = QStringLiteral("GNOME's proxy settings are not installed");
    return std::nullopt;
}
ProxyOutcome GnomeSystemProxy::apply(quint16) { return ProxyOutcome::failure(QStringLiteral("GNOME's proxy settings are not installed")); }
// The port plays no part: apply is called only for its error.
ProxyOutcome GnomeSystemProxy::restore(const QJsonObject&) { return apply(0); }
PointsAt GnomeSystemProxy::pointsAt(quint16, QString* error) {
    read(error);
    return PointsAt::Unknown;
}
#endif

// --- choice ---------------------------------------------------------------

DesktopFacts DesktopFacts::current() {
    // Everything that depends on the machine is looked up here, so that chooseSystemProxy decides
    // from its arguments alone.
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

// Returns a backend, or a null pointer with the reason as text. KDE is looked at before the GNOME
// group, so a session naming both gets KDE, and one without the KDE tools gets the error and not
// GNOME's settings.
SystemProxyChoice chooseSystemProxy(const DesktopFacts& facts, CommandRunner run) {
    if (facts.macos) {
        if (facts.networksetup) return {std::make_unique<MacSystemProxy>(std::move(run)), {}};
        return {nullptr, QStringLiteral("networksetup is not available on this Mac")};
    }
    // The variable may hold several names: "ubuntu:GNOME" becomes UBUNTU and GNOME, and the second
    // one matches below.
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

namespace {

// One copy in the file: {"port", "pending", "values"}.
std::optional<SavedProxySettings::Copy> copyFromJson(const QString& kind, const QJsonObject& object) {
    // A missing or non-numeric port becomes -1 and is refused below, while a missing pending port
    // becomes 0, meaning that no change is under way.
    const int port = object.value(QStringLiteral("port")).toInt(-1);
    const int pending = object.value(QStringLiteral("pending")).toInt(0);
    // Port 0 with pending 30000 is valid: a first change that was begun and not confirmed. Both at
    // 0 name no port to recognise our settings by, so that copy is refused. The range check has to
    // come before the casts to quint16, which would wrap 65536 to 0.
    if (kind.isEmpty() || !object.value(QStringLiteral("values")).isObject() || port < 0 || port > 65535 ||
        pending < 0 || pending > 65535 || port + pending == 0) {
        return std::nullopt;
    }
    return SavedProxySettings::Copy{kind, static_cast<quint16>(port), object.value(QStringLiteral("values")).toObject(),
                                    static_cast<quint16>(pending)};
}

}  // namespace

std::optional<QJsonObject> SavedProxySettings::loadAll(QString* error) const {
    // A copy of an older version may be 0644: still ours and written by no
    // one else, so still the user's settings to put back; the next store
    // makes it 0600.
    const PrivateFileContents file = readPrivateFile(m_path, 1 << 20, OtherReaders::Allowed);
    // No file is an ordinary state and gives an empty object; none is kept for a file that was
    // refused or is damaged.
    if (!file.bytes) {
        if (file.missing) return QJsonObject{};
        if (error) *error = file.error;
        return std::nullopt;
    }
    QJsonParseError parse{};
    // JSON that is valid but not an object gives an empty root, which falls through to damaged()
    // because it has no kind.
    const QJsonObject root = QJsonDocument::fromJson(*file.bytes, &parse).object();
    const auto damaged = [&]() -> std::optional<QJsonObject> {
        if (error) *error = QStringLiteral("%1 holds no saved proxy settings").arg(m_path);
        return std::nullopt;
    };
    if (parse.error != QJsonParseError::NoError) return damaged();
    // The single copies are not checked here; load does that for the kind it is asked for, so one
    // bad copy does not cost the others.
    if (root.value(QStringLiteral("copies")).isObject()) return root.value(QStringLiteral("copies")).toObject();
    // An older version's file: one copy, its kind inside.
    const QString kind = root.value(QStringLiteral("kind")).toString();
    // The old file has port and values at its top level, so the root itself serves as the copy.
    // The next store writes it under "copies".
    if (!copyFromJson(kind, root)) return damaged();
    return QJsonObject{{kind, root}};
}

bool SavedProxySettings::storeAll(const QJsonObject& copies, QString* error) {
    if (copies.isEmpty()) {
        // A failed removal is still a success when the file is not there, so removing twice does
        // no harm.
        if (QFile::remove(m_path) || !QFileInfo::exists(m_path)) return true;
        if (error) *error = QStringLiteral("%1 cannot be removed").arg(m_path);
        return false;
    }
    return writePrivateFile(m_path, QJsonDocument(QJsonObject{{QStringLiteral("copies"), copies}}).toJson(), error);
}

// When there is simply no copy of this kind, error is left untouched; it gets a text only for a
// file or copy that cannot be used. turnOff passes that text on.
std::optional<SavedProxySettings::Copy> SavedProxySettings::load(const QString& kind, QString* error) const {
    const auto copies = loadAll(error);
    if (!copies || !copies->contains(kind)) return std::nullopt;
    const auto copy = copyFromJson(kind, copies->value(kind).toObject());
    if (!copy && error) *error = QStringLiteral("%1 holds no saved proxy settings for %2").arg(m_path, kind);
    return copy;
}

bool SavedProxySettings::store(const Copy& copy, QString* error) {
    // A damaged or refused file is replaced: it held nothing to put back.
    QJsonObject copies = loadAll(nullptr).value_or(QJsonObject{});
    // Replaces an earlier copy of the same kind and keeps those of other desktops.
    copies.insert(copy.kind, QJsonObject{{QStringLiteral("port"), static_cast<int>(copy.port)},
                                         {QStringLiteral("pending"), static_cast<int>(copy.pending)},
                                         {QStringLiteral("values"), copy.values}});
    return storeAll(copies, error);
}

bool SavedProxySettings::remove(const QString& kind, QString* error) {
    auto copies = loadAll(nullptr);
    // A single copy cannot be taken out of a file that does not parse or was refused, so the whole
    // file is removed.
    if (!copies) return storeAll({}, error);
    copies->remove(kind);
    return storeAll(*copies, error);
}

// --- the steps of a change --------------------------------------------------

SystemProxySwitch::SystemProxySwitch(std::shared_ptr<SystemProxy> proxy, SavedProxySettings saved)
    : m_proxy(std::move(proxy)), m_saved(std::move(saved)) {}

// Asks about both ports, because a change that was cut short may have left the desktop at either.
// Yes for one of them outweighs Unknown for the other.
PointsAt SystemProxySwitch::pointsAtCopy(const SavedProxySettings::Copy& copy, QString* error) {
    bool unknown = false;
    for (const quint16 port : {copy.port, copy.pending}) {
        // 0 marks a port that is not set and is not a port to compare with.
        if (port == 0) continue;
        const PointsAt at = m_proxy->pointsAt(port, error);
        if (at == PointsAt::Yes) return PointsAt::Yes;
        unknown = unknown || at == PointsAt::Unknown;
    }
    return unknown ? PointsAt::Unknown : PointsAt::No;
}

// Saves, applies, then confirms. A first change to 30000 stores port 0 with pending 30000, and
// after apply port 30000 with pending 0. Moving on to 30001 stores 30000 with pending 30001 and
// keeps the user's values from the first copy, then ends at 30001 with pending 0.
SystemProxySwitch::Result SystemProxySwitch::use(quint16 port) {
    const auto failed = [](QString why) { return Result{false, std::move(why), 0}; };
    QString error;
    const auto before = m_saved.load(m_proxy->kind(), &error);
    // What the desktop has now: the user's own values, or ours at the
    // previous port; a failed change goes back to it.
    const auto current = m_proxy->read(&error);
    if (!current) return failed(error);

    // The copy for a desktop not yet at our port: its current values are the user's, and only the
    // pending port is known.
    SavedProxySettings::Copy copy{m_proxy->kind(), 0, *current, port};
    if (before) {
        const PointsAt ours = pointsAtCopy(*before, &error);
        // Guessing is not possible here: taking our own settings for the user's would overwrite
        // the only copy of what the user had.
        if (ours == PointsAt::Unknown) return failed(error);
        // Still ours: the copy holds what the user had before our port.
        // Otherwise the user set something else since: that is the copy.
        if (ours == PointsAt::Yes) copy = SavedProxySettings::Copy{before->kind, before->port, before->values, port};
    }
    // Has to come before apply. If the process ended between the two in the other order, the
    // desktop would be changed with nothing on file to restore it from.
    if (!m_saved.store(copy, &error)) return failed(error);

    const ProxyOutcome applied = m_proxy->apply(port);
    if (!applied.ok) {
        // Whatever part was written goes back, and so does the file.
        QString why = applied.error;
        // Goes back to what was read at the start and not to the saved values: when moving from
        // 30000 to 30001 the desktop returns to 30000, which the earlier copy still describes.
        const ProxyOutcome rolledBack = m_proxy->restore(*current);
        if (!rolledBack.ok) why += QStringLiteral("; ") + rolledBack.error;
        // With no earlier copy the new one is removed, since it describes a change that did not
        // take place.
        const bool fileBack = before ? m_saved.store(*before, &error) : m_saved.remove(m_proxy->kind(), &error);
        if (!fileBack) why += QStringLiteral("; ") + error;
        return failed(why);
    }
    copy.port = port;
    copy.pending = 0;
    // Not fatal: the pending port on file names this port too.
    m_saved.store(copy, nullptr);
    return {true, {}, port};
}

// Restores the saved values only while the desktop is still at one of our ports. Settings the user
// has changed in the meantime are left alone and just the copy is dropped.
SystemProxySwitch::Result SystemProxySwitch::turnOff() {
    QString error;
    const auto copy = m_saved.load(m_proxy->kind(), &error);
    if (!copy) {
        // No copy, or one that cannot be read: nothing to put back.
        return {true, error, 0};
    }
    const PointsAt ours = pointsAtCopy(*copy, &error);
    // The copy stays on file here and after a failed restore, so that turning off can be tried
    // again.
    if (ours == PointsAt::Unknown) return {false, error, copy->port};
    if (ours == PointsAt::Yes) {
        const ProxyOutcome restored = m_proxy->restore(copy->values);
        if (!restored.ok) return {false, restored.error, copy->port};
    }
    // Restored, or changed by hand since: those values stay.
    m_saved.remove(m_proxy->kind(), nullptr);
    return {true, {}, 0};
}

}  // namespace halden::app
