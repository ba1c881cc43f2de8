#include "utils/platform.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScreen>
#include <QStandardPaths>
#include <QSysInfo>
#include <QUuid>

#include <algorithm>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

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

// The file format's escapes undone (\s, \n, \t, \r, \\).
QString unescapedValue(const QString& value) {
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != u'\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (const QChar c = value[++i]; c.unicode()) {
        case u's': out += u' '; break;
        case u'n': out += u'\n'; break;
        case u't': out += u'\t'; break;
        case u'r': out += u'\r'; break;
        default: out += c;
        }
    }
    return out;
}

// The program an Exec value starts: its first argument, unquoted.
QString execProgram(const QString& exec) {
    QString program;
    if (exec.startsWith(u'"')) {
        for (qsizetype i = 1; i < exec.size() && exec[i] != u'"'; ++i) {
            if (exec[i] == u'\\' && i + 1 < exec.size()) ++i;
            program += exec[i];
        }
    } else {
        program = exec.section(u' ', 0, 0);
    }
    return program.replace(QStringLiteral("%%"), QStringLiteral("%"));
}

[[maybe_unused]] QString xmlEscaped(const QString& text) { return text.toHtmlEscaped(); }

QString xmlUnescaped(QString text) {
    return text.replace(QStringLiteral("&lt;"), QStringLiteral("<"))
        .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
        .replace(QStringLiteral("&quot;"), QStringLiteral("\""))
        .replace(QStringLiteral("&apos;"), QStringLiteral("'"))
        .replace(QStringLiteral("&#39;"), QStringLiteral("'"))
        .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
}

// What an existing entry says: the program it starts and whether the user
// turned it off in the desktop's own startup settings (kept when the entry
// is written again).
struct StartEntry {
    std::optional<QString> program;  // none: the entry names none
    bool hidden = false;             // Hidden=true; on macOS, Disabled
    bool gnomeDisabled = false;      // X-GNOME-Autostart-enabled=false
    bool unreadable = false;

    bool disabled() const { return hidden || gnomeDisabled; }
};

[[maybe_unused]] StartEntry parseDesktopEntry(const QString& text) {
    StartEntry entry;
    bool mainGroup = false;
    for (const QString& raw : text.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith(u'[')) {
            mainGroup = line == u"[Desktop Entry]";
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (!mainGroup || line.startsWith(u'#') || equals < 0) continue;
        const QString key = line.left(equals).trimmed();
        const QString value = unescapedValue(line.mid(equals + 1).trimmed());
        if (key == u"Exec") {
            entry.program = execProgram(value);
        } else if (key == u"Hidden") {
            entry.hidden = value == u"true";
        } else if (key == u"X-GNOME-Autostart-enabled") {
            entry.gnomeDisabled = value == u"false";
        }
    }
    return entry;
}

[[maybe_unused]] StartEntry parseLaunchAgent(const QString& text) {
    static const QRegularExpression program(
        QStringLiteral("<key>ProgramArguments</key>\\s*<array>\\s*<string>([^<]*)</string>"));
    static const QRegularExpression disabled(QStringLiteral("<key>Disabled</key>\\s*<true\\s*/>"));
    StartEntry entry;
    const QRegularExpressionMatch match = program.match(text);
    if (match.hasMatch()) entry.program = xmlUnescaped(match.captured(1));
    entry.hidden = disabled.match(text).hasMatch();
    return entry;
}

// None when there is no entry.
std::optional<StartEntry> readStartEntry(const QString& path) {
    QFile file(path);
    if (!file.exists()) return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) return StartEntry{{}, false, false, true};
    const QString text = QString::fromUtf8(file.read(64 * 1024));
#ifdef Q_OS_MACOS
    return parseLaunchAgent(text);
#else
    return parseDesktopEntry(text);
#endif
}

// Whether a program an entry names is there to start: an absolute path, or
// a name found on the search path.
bool programPresent(const QString& program) {
    const QString path = program.contains(u'/') ? program : QStandardPaths::findExecutable(program);
    const QFileInfo info(path);
    return !path.isEmpty() && info.isFile() && info.isExecutable();
}

// Whether only its owner (we or the system) may change it.
bool closedToOthers(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return false;
    return (st.st_uid == ::geteuid() || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A program started at every login must not be one another user could
// swap: neither it nor its folder may be writable by others (sticky or
// not). A folder not made yet is judged by the nearest one that is there.
bool safeToStart(const QString& program) {
    QString folder = QFileInfo(program).absolutePath();
    while (!QFileInfo(folder).isDir()) {
        const QString up = QFileInfo(folder).absolutePath();
        if (up == folder) break;
        folder = up;
    }
    if (!closedToOthers(folder)) return false;
    return !QFileInfo::exists(program) || closedToOthers(program);
}

// The entry's text; `kept` is the user's "off" from an earlier entry.
QString composeEntry(const QString& appName, const QString& executable, const StartEntry& kept) {
#ifdef Q_OS_MACOS
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
               "<plist version=\"1.0\"><dict>\n"
               "<key>Label</key><string>com.haldenrelay.%1</string>\n"
               "<key>ProgramArguments</key><array><string>%2</string></array>\n"
               "<key>RunAtLoad</key><true/>\n"
               "%3"
               "</dict></plist>\n")
        .arg(xmlEscaped(appName), xmlEscaped(executable),
             kept.hidden ? QStringLiteral("<key>Disabled</key><true/>\n") : QString());
#else
    // TryExec: the desktop skips the entry while the program is gone.
    return QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2\nTryExec=%3\n"
                          "X-GNOME-Autostart-enabled=%4\n%5")
        .arg(QString(appName).remove(u'\n'), desktopExecArgument(executable),
             QString(executable).replace(u'\\', QStringLiteral("\\\\")),
             kept.gnomeDisabled ? QStringLiteral("false") : QStringLiteral("true"),
             kept.hidden ? QStringLiteral("Hidden=true\n") : QString());
#endif
}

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

QString LaunchAtLogin::entryText() const { return composeEntry(m_appName, m_executable, {}); }

QString LaunchAtLogin::installedExecutable() { return QStringLiteral(HALDEN_INSTALLED_EXECUTABLE); }

QString LaunchAtLogin::executableToName(const QString& running, const QString& installed) {
    const QFileInfo info(installed);
    return info.isFile() && info.isExecutable() ? installed : running;
}

bool LaunchAtLogin::isEnabled() const {
    const auto entry = readStartEntry(entryPath());
    return entry && !entry->disabled();
}

bool LaunchAtLogin::refresh() {
    const auto entry = readStartEntry(entryPath());
    if (!entry) return true;
    if (entry->unreadable) return false;
    // An entry that starts a program which is there is the user's (or an
    // earlier copy's) to keep.
    if (entry->program && programPresent(*entry->program)) return true;
    return write(composeEntry(m_appName, m_executable, *entry));
}

bool LaunchAtLogin::setEnabled(bool enabled) {
    if (!enabled) return !QFile::exists(entryPath()) || QFile::remove(entryPath());
    return write(entryText());
}

bool LaunchAtLogin::write(const QString& text) const {
    // A line break or another control character would end the command
    // line early or add lines of its own to the entry.
    const bool controls = std::any_of(m_executable.cbegin(), m_executable.cend(),
                                      [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
    if (controls || !safeToStart(m_executable)) return false;
    if (!QDir().mkpath(m_directory)) return false;
    QSaveFile file(entryPath());
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(text.toUtf8());
    return file.commit();
}

}  // namespace halden::app
