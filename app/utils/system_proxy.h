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
// under a time limit. A back-end that starts programs (KDE, macOS) can take
// seconds: the view model runs it on a worker thread, one call at a time;
// nothing here touches Qt objects of another thread.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <chrono>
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
    // Why it failed, for a message ("did not answer within 10 s"); empty
    // when it ran to its end.
    QString failure;
    bool ok() const { return started && exitCode == 0; }
};

// Runs a program with its arguments; the default one uses QProcess with a
// time limit (a program that overruns is killed and counts as failed). It
// blocks the calling thread while the program runs.
using CommandRunner = std::function<CommandResult(const QString& program, const QStringList& arguments)>;
CommandRunner defaultCommandRunner(std::chrono::milliseconds limit = std::chrono::seconds(10));

// Whether the desktop points at a port: a read that failed or timed out
// cannot tell.
enum class PointsAt { No, Yes, Unknown };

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

    // "gnome", "kde" or "macos": the saved copy is kept per kind, so a copy
    // is only ever restored by the back-end that made it.
    virtual QString kind() const = 0;
    // Whether a call starts other programs (and so may take seconds).
    virtual bool startsPrograms() const { return true; }
    // The desktop's current values of everything `apply` changes.
    virtual std::optional<QJsonObject> read(QString* error) = 0;
    // Points the desktop at 127.0.0.1:port.
    virtual ProxyOutcome apply(quint16 port) = 0;
    // Writes back values read by `read`.
    virtual ProxyOutcome restore(const QJsonObject& saved) = 0;
    // Whether the desktop still points at 127.0.0.1:port (the user may
    // have changed it by hand meanwhile: then it is left alone). Unknown
    // (with the reason in `error`) when the desktop's setting cannot be read.
    virtual PointsAt pointsAt(quint16 port, QString* error = nullptr) = 0;
};

// GSettings "org.gnome.system.proxy" in the default settings back-end (dconf
// on a desktop; GSETTINGS_BACKEND chooses another, e.g. "memory" in tests).
class GnomeSystemProxy : public SystemProxy {
public:
    // Whether the schema is installed (GIO aborts on an unknown schema, so
    // nothing else is tried without it).
    static bool isAvailable();
    QString kind() const override { return QStringLiteral("gnome"); }
    // In-process and quick.
    bool startsPrograms() const override { return false; }
    // A key still at its default is read as null, and reset (not written
    // as an explicit value) on restore.
    std::optional<QJsonObject> read(QString* error) override;
    ProxyOutcome apply(quint16 port) override;
    ProxyOutcome restore(const QJsonObject& saved) override;
    PointsAt pointsAt(quint16 port, QString* error = nullptr) override;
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
    PointsAt pointsAt(quint16 port, QString* error = nullptr) override;

private:
    std::optional<QString> readKey(const QString& key, QString* error);
    ProxyOutcome writeKeys(const QJsonObject& values);
    void reload();

    Tools m_tools;
    CommandRunner m_run;
};

// macOS: networksetup, for every enabled network service: the SOCKS, web
// and secure web proxies and the bypass domains set; the automatic proxy
// configuration (PAC address, auto-discovery) switched off, as apps that
// follow it would otherwise not use the port.
class MacSystemProxy : public SystemProxy {
public:
    explicit MacSystemProxy(CommandRunner run = defaultCommandRunner(),
                            QString tool = QStringLiteral("/usr/sbin/networksetup"));
    QString kind() const override { return QStringLiteral("macos"); }
    std::optional<QJsonObject> read(QString* error) override;
    ProxyOutcome apply(quint16 port) override;
    // Goes on past a service it cannot set (the failure names them all);
    // services no longer listed are dropped.
    ProxyOutcome restore(const QJsonObject& saved) override;
    PointsAt pointsAt(quint16 port, QString* error = nullptr) override;

    // The services of "-listallnetworkservices" (its first line is a note;
    // a leading "*" marks a disabled service, left out unless asked for).
    static QStringList parseServices(const QString& listing, bool withDisabled = false);

private:
    std::optional<QStringList> services(QString* error, bool withDisabled = false);
    bool run(const QStringList& arguments, QString* output = nullptr, QString* failure = nullptr);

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

// The copy of the desktop's settings taken before a change, kept in a file
// so that a crash leaves it for the next start; one copy per desktop kind
// (a GNOME copy waits for GNOME while KDE is used). A private file (0600 in
// a 0700 folder, see private_file.h): a copy another user could have
// written or swapped for a link is never read.
class SavedProxySettings {
public:
    explicit SavedProxySettings(QString path);
    // The application's configuration folder.
    static QString defaultPath();

    struct Copy {
        QString kind;
        // The port the desktop points at (0: none yet).
        quint16 port = 0;
        QJsonObject values;
        // A change to this port under way: a crash in the middle still
        // finds the desktop pointing at one of ours.
        quint16 pending = 0;
    };
    // The copy of one kind; none when there is none. An unreadable or
    // refused file is none too (and is reported through `error`).
    std::optional<Copy> load(const QString& kind, QString* error = nullptr) const;
    // Replaces the copy of `copy.kind`, keeps the others. False with the
    // reason in `error` (when given); the file is then left as it was.
    bool store(const Copy& copy, QString* error = nullptr);
    // Drops the copy of one kind; the file goes with the last copy.
    bool remove(const QString& kind, QString* error = nullptr);
    const QString& path() const { return m_path; }

private:
    // Every copy in the file by kind; none (with `error`) when the file is
    // there but refused or damaged.
    std::optional<QJsonObject> loadAll(QString* error) const;
    bool storeAll(const QJsonObject& copies, QString* error);

    QString m_path;
};

// The steps of a change with the saved copy around them. Plain calls, no Qt
// objects: they run on whatever thread the caller runs the back-end on, one
// at a time.
class SystemProxySwitch {
public:
    SystemProxySwitch(std::shared_ptr<SystemProxy> proxy, SavedProxySettings saved);

    struct Result {
        bool ok = true;
        QString error;
        // The port the desktop points at afterwards (0: its own values).
        quint16 port = 0;
    };
    // Points the desktop at `port`. The desktop's values are copied first
    // unless the copy on file is still what the desktop had before our
    // port (the desktop still points at it); "port N" is recorded only
    // once the change went through, and a failed change is rolled back,
    // the copy left as it was. Fails without a change when the desktop
    // cannot be read.
    Result use(quint16 port);
    // Writes the copy back if the desktop still points at the port it
    // names; a copy whose port the desktop no longer points at is dropped
    // (the user changed it by hand). When the desktop cannot be read, or
    // the restore fails, the copy is kept and the result names why.
    Result turnOff();

private:
    // Whether the desktop points at the copy's port or its pending one.
    PointsAt pointsAtCopy(const SavedProxySettings::Copy& copy, QString* error);

    std::shared_ptr<SystemProxy> m_proxy;
    SavedProxySettings m_saved;
};

}  // namespace halden::app
