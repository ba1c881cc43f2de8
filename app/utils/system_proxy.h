// The desktop's proxy setting: pointing it at one of our local ports and
// putting back what was there before.
//
// One interface with a back-end per desktop: GNOME and the desktops that read
// its settings (GSettings "org.gnome.system.proxy", in-process through GIO),
// KDE Plasma (its kioslaverc through kwriteconfig5/6, then the reload signal)
// and macOS (networksetup, for every enabled network service). Every port
// speaks SOCKS5 and HTTP, so each scheme the desktop asks for gets the same
// 127.0.0.1:port. Only the values a back-end changes are read and kept (no
// proxy password ever leaves the desktop's store).
//
// External programs run with argument lists, never through a shell, each
// under a time limit.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace halden::app {

// What the desktop's proxy bypasses while it points at us: the machine
// itself and the private ranges.
QStringList systemProxyBypassHosts();

struct CommandResult {
    bool started = false;
    int exitCode = -1;
    QString output;  // standard output
};

// Runs a program with its arguments; the default one uses QProcess with a
// 10-second limit (a program that overruns is killed and counts as failed).
using CommandRunner = std::function<CommandResult(const QString& program, const QStringList& arguments)>;
CommandRunner defaultCommandRunner();

// Failures carry a message for the user (English; names the step that
// failed).
struct ProxyOutcome {
    bool ok = true;
    QString error;
    static ProxyOutcome failure(QString why) { return {false, std::move(why)}; }
};

class SystemProxy {
public:
    virtual ~SystemProxy() = default;

    // "gnome", "kde" or "macos": written with the saved copy, so a copy is
    // only ever restored by the back-end that made it.
    virtual QString kind() const = 0;
    // The desktop's current values of everything `apply` changes.
    virtual std::optional<QJsonObject> read(QString* error) = 0;
    // Points the desktop at 127.0.0.1:port.
    virtual ProxyOutcome apply(quint16 port) = 0;
    // Writes back values read by `read`.
    virtual ProxyOutcome restore(const QJsonObject& saved) = 0;
    // Whether the desktop still points at 127.0.0.1:port (the user may
    // have changed it by hand meanwhile: then it is left alone).
    virtual bool pointsAt(quint16 port) = 0;
};

// GSettings "org.gnome.system.proxy" in the default settings back-end (dconf
// on a desktop; GSETTINGS_BACKEND chooses another, e.g. "memory" in tests).
class GnomeSystemProxy : public SystemProxy {
public:
    // Whether the schema is installed (GIO aborts on an unknown schema, so
    // nothing else is tried without it).
    static bool isAvailable();
    QString kind() const override { return QStringLiteral("gnome"); }
    std::optional<QJsonObject> read(QString* error) override;
    ProxyOutcome apply(quint16 port) override;
    ProxyOutcome restore(const QJsonObject& saved) override;
    bool pointsAt(quint16 port) override;
};

// KDE Plasma: group "Proxy Settings" of kioslaverc, written with
// kwriteconfig (5 or 6) and read with the matching kreadconfig; then KIO is
// told to read its configuration again over the session bus.
class KdeSystemProxy : public SystemProxy {
public:
    struct Tools {
        QString writeConfig;  // kwriteconfig5 or kwriteconfig6
        QString readConfig;   // kreadconfig5 or kreadconfig6
        QString dbusSend;     // empty: no reload signal
    };
    // The installed tools (6 before 5); none without a kwriteconfig.
    static std::optional<Tools> findTools();

    KdeSystemProxy(Tools tools, CommandRunner run = defaultCommandRunner());
    QString kind() const override { return QStringLiteral("kde"); }
    std::optional<QJsonObject> read(QString* error) override;
    ProxyOutcome apply(quint16 port) override;
    ProxyOutcome restore(const QJsonObject& saved) override;
    bool pointsAt(quint16 port) override;

private:
    std::optional<QString> readKey(const QString& key, QString* error);
    ProxyOutcome writeKeys(const QJsonObject& values);
    void reload();

    Tools m_tools;
    CommandRunner m_run;
};

// macOS: networksetup, for every enabled network service: the SOCKS, web
// and secure web proxies and the bypass domains.
class MacSystemProxy : public SystemProxy {
public:
    explicit MacSystemProxy(CommandRunner run = defaultCommandRunner(),
                            QString tool = QStringLiteral("/usr/sbin/networksetup"));
    QString kind() const override { return QStringLiteral("macos"); }
    std::optional<QJsonObject> read(QString* error) override;
    ProxyOutcome apply(quint16 port) override;
    ProxyOutcome restore(const QJsonObject& saved) override;
    bool pointsAt(quint16 port) override;

    // The enabled services of "-listallnetworkservices" (its first line is
    // a note; a leading "*" marks a disabled service).
    static QStringList parseServices(const QString& listing);

private:
    std::optional<QStringList> services(QString* error);
    bool run(const QStringList& arguments, QString* output = nullptr);

    CommandRunner m_run;
    QString m_tool;
};

// What decides the back-end: the platform, the desktop's name
// (XDG_CURRENT_DESKTOP, ':'-separated), and what is installed.
struct DesktopFacts {
    bool macos = false;
    QString currentDesktop;
    bool gnomeSchema = false;
    std::optional<KdeSystemProxy::Tools> kdeTools;
    bool networksetup = false;
    // This machine's.
    static DesktopFacts current();
};

struct SystemProxyChoice {
    std::unique_ptr<SystemProxy> proxy;
    // Why there is none (English text key).
    QString reason;
};
SystemProxyChoice chooseSystemProxy(const DesktopFacts& facts, CommandRunner run = defaultCommandRunner());

// The copy of the desktop's settings taken before the first change, kept in
// a file so that a crash leaves it for the next start. A private file (0600
// in a 0700 folder, see private_file.h): a copy another user could have
// written or swapped for a link is never read.
class SavedProxySettings {
public:
    explicit SavedProxySettings(QString path);
    // The application's configuration folder.
    static QString defaultPath();

    struct Copy {
        QString kind;
        quint16 port = 0;
        QJsonObject values;
    };
    // None when there is no file; an unreadable or refused file is none too
    // (and is reported through `error`).
    std::optional<Copy> load(QString* error = nullptr) const;
    // False with the reason in `error` (when given); the previous copy is
    // then left as it was.
    bool store(const Copy& copy, QString* error = nullptr);
    void remove();
    const QString& path() const { return m_path; }

private:
    QString m_path;
};

}  // namespace halden::app
