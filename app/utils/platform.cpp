#include "utils/platform.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSaveFile>
#include <QScreen>
#include <QStandardPaths>
#include <QSysInfo>
#include <QUuid>

#include <algorithm>
#include <optional>

// All three come from the build (app/CMakeLists.txt).
#if !defined(HALDEN_APP_VERSION) || !defined(HALDEN_BUILD_NUMBER) || !defined(HALDEN_INSTALLED_EXECUTABLE)
#error "HALDEN_APP_VERSION, HALDEN_BUILD_NUMBER and HALDEN_INSTALLED_EXECUTABLE are set by the build"
#endif

namespace halden::app {

QString DeviceInfo::machineId() {
    const QByteArray id = QSysInfo::machineUniqueId();
    if (!id.isEmpty()) return QString::fromLatin1(id);
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

PackageInfo PackageInfo::current() {
    return {QCoreApplication::applicationName(), QStringLiteral(HALDEN_APP_VERSION),
            QStringLiteral(HALDEN_BUILD_NUMBER)};
}

std::optional<double> ScreenInfo::availableWidth() {
    if (qGuiApp == nullptr) return std::nullopt;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return std::nullopt;
    return screen->availableGeometry().width();
}

bool UrlLauncher::canLaunch(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"https" || scheme == u"http" || scheme == u"mailto");
}

bool UrlLauncher::launch(const QUrl& url) { return canLaunch(url) && QDesktopServices::openUrl(url); }

namespace {

// A path as one argument of a desktop entry's Exec key: quoted, with the
// reserved characters escaped, then backslashes escaped for the file format.
QString desktopExecArgument(const QString& path) {
    QString quoted;
    for (QChar c : path) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += u'\\';
        quoted += c;
    }
    quoted = u'"' + quoted + u'"';
    return quoted.replace(u'\\', QStringLiteral("\\\\")).replace(u'%', QStringLiteral("%%"));
}

#ifdef Q_OS_MACOS
QString xmlEscaped(const QString& text) { return text.toHtmlEscaped(); }
#endif

}  // namespace

LaunchAtLogin::LaunchAtLogin(QString appName, QString executablePath, QString directory)
    : m_appName(std::move(appName)), m_executable(std::move(executablePath)), m_directory(std::move(directory)) {}

QString LaunchAtLogin::defaultDirectory() {
#ifdef Q_OS_MACOS
    return QDir::homePath() + QStringLiteral("/Library/LaunchAgents");
#else
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
#endif
}

QString LaunchAtLogin::entryPath() const {
#ifdef Q_OS_MACOS
    return m_directory + QStringLiteral("/com.haldenrelay.%1.plist").arg(m_appName);
#else
    return m_directory + QStringLiteral("/%1.desktop").arg(m_appName);
#endif
}

QString LaunchAtLogin::entryText() const {
#ifdef Q_OS_MACOS
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
               "<plist version=\"1.0\"><dict>\n"
               "<key>Label</key><string>com.haldenrelay.%1</string>\n"
               "<key>ProgramArguments</key><array><string>%2</string></array>\n"
               "<key>RunAtLoad</key><true/>\n"
               "</dict></plist>\n")
        .arg(xmlEscaped(m_appName), xmlEscaped(m_executable));
#else
    return QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2\nX-GNOME-Autostart-enabled=true\n")
        .arg(QString(m_appName).remove(u'\n'), desktopExecArgument(m_executable));
#endif
}

QString LaunchAtLogin::installedExecutable() { return QStringLiteral(HALDEN_INSTALLED_EXECUTABLE); }

QString LaunchAtLogin::executableToName(const QString& running, const QString& installed) {
    const QFileInfo info(installed);
    return info.isFile() && info.isExecutable() ? installed : running;
}

bool LaunchAtLogin::isEnabled() const { return QFile::exists(entryPath()); }

bool LaunchAtLogin::refresh() {
    if (!isEnabled()) return true;
    QFile file(entryPath());
    if (file.open(QIODevice::ReadOnly) && QString::fromUtf8(file.readAll()) == entryText()) return true;
    file.close();
    return setEnabled(true);
}

bool LaunchAtLogin::setEnabled(bool enabled) {
    if (!enabled) return !QFile::exists(entryPath()) || QFile::remove(entryPath());
    // A line break or another control character would end the command
    // line early or add lines of its own to the entry.
    const bool controls = std::any_of(m_executable.cbegin(), m_executable.cend(),
                                      [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
    if (controls) return false;
    if (!QDir().mkpath(m_directory)) return false;
    QSaveFile file(entryPath());
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(entryText().toUtf8());
    return file.commit();
}

}  // namespace halden::app
