// The platform facilities the App uses, over Qt: device and package
// information, the screen, the default browser, launch at login.
#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace halden::app {

struct DeviceInfo {
    // The machine's system identifier; a random one when the system has
    // none (it is stored once by the caller and never regenerated).
    static QString machineId();
};

// The application's name, its version text (the project version, e.g.
// "1.0.0") and its build number (decimal; sent as the "version" header of
// every request). Both numbers are set by the build, so the window's
// version text and the requests always show the same build.
struct PackageInfo {
    QString appName;
    QString version;
    QString buildNumber;
    static PackageInfo current();
};

struct ScreenInfo {
    // Width of the primary screen's available area; none without a screen.
    static std::optional<double> availableWidth();
};

struct UrlLauncher {
    // Only web and mail addresses are handed to the system: an address from
    // a service reply never opens local files or other programs.
    static bool canLaunch(const QUrl& url);
    static bool launch(const QUrl& url);
};

// Start at login: an XDG autostart entry on Linux, a LaunchAgent on macOS,
// in the directory given (the user's by default).
class LaunchAtLogin {
public:
    LaunchAtLogin(QString appName, QString executablePath, QString directory = defaultDirectory());
    static QString defaultDirectory();

    // The program an entry names: the installed one when it is there (an
    // entry naming a build folder stops working with that folder), else the
    // running one.
    static QString executableToName(const QString& running, const QString& installed = installedExecutable());
    // Where the packages put the app (/usr/bin/haldenhost on Linux).
    static QString installedExecutable();

    // An entry is there and the user has not turned it off in the
    // desktop's startup settings (Hidden=true, X-GNOME-Autostart-enabled=
    // false; Disabled on macOS).
    bool isEnabled() const;
    // Writes a fresh entry, or removes it. A program that another user
    // could replace (it or its folder writable by group or others) is
    // never written into an entry: false.
    bool setEnabled(bool enabled);
    // An entry whose program is gone (an earlier build folder's, say) is
    // written again naming this one, the user's "off" kept; an entry whose
    // program is there is left as it is. False when the entry cannot be
    // read or written.
    bool refresh();
    QString entryPath() const;
    // The entry's text (a .desktop file with TryExec, or a property list).
    QString entryText() const;

private:
    bool write(const QString& text) const;

    QString m_appName;
    QString m_executable;
    QString m_directory;
};

}  // namespace halden::app
