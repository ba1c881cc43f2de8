// The App's platform facilities: launch at login, the URL launcher's
// allowed addresses, window sizing.
#include "utils/logger_utils.h"
#include "utils/platform.h"
#include "utils/window_utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <sys/stat.h>

using namespace halden::app;

namespace {

// Runs the app's launch-at-login, logging, URL and window helpers and compares what they return
// with what they leave behind. The launch-at-login tests work on real files: each makes its own
// temporary folder, puts programs or an entry there with the helpers below, then reads back the
// file at entryPath(). No state passes from one test to the next. Slots ending in _data supply the
// rows for the slot of the same name, which QtTest runs once per row.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // A failed check here returns from this helper only. The test is marked as failed, but its
    // caller carries on.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

QString readFile(const QString& path) {
    QFile file(path);
    // The marker keeps a missing file distinct from an empty one in a comparison.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("<unreadable>");
}

// An executable (empty) program at `path`, its folder made.
QString program(const QString& path) {
    // QFile does not create folders, so the path has to exist before writeFile opens the file.
    QDir().mkpath(QFileInfo(path).absolutePath());
    writeFile(path, {});
    // Owner bits only, so nobody else can write the program. Tests that need looser modes set them
    // afterwards with chmod.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

}  // namespace

class PlatformTest : public QObject {
    Q_OBJECT

private slots:
    void launchAtLoginEntry() {
        QTemporaryDir dir;
        // The space, "$" and double quote in this path are what the Exec line has to quote or
        // escape.
        const QString exe = "/opt/Halden Relay/bin/halden$host\"x";
        LaunchAtLogin login("HaldenRelay", exe, dir.filePath("autostart"));
        QVERIFY(!login.isEnabled());
        QVERIFY(login.setEnabled(true));
        QVERIFY(login.isEnabled());
        QFile file(login.entryPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        QVERIFY(text.startsWith("[Desktop Entry]\n"));
        // Quoted, with "$" and the quote escaped (and the escapes escaped).
        QVERIFY2(text.contains("Exec=\"/opt/Halden Relay/bin/halden\\\\$host\\\\\"x\"\n"), qPrintable(text));
        QVERIFY(login.setEnabled(false));
        QVERIFY(!login.isEnabled());
        // Turning it off with no entry present counts as success.
        QVERIFY(login.setEnabled(false));

        // A path with a control character would add lines to the entry.
        for (const QString& bad : {QString("/opt/halden\nHidden=true"), QString("/opt/halden\rx"),
                                  QString("/opt/hal\x01" "den"), QString("/opt/hal\x7f")}) {
            // The earlier entry in this folder was just removed, so isEnabled() staying false
            // shows that the refusal wrote nothing. In the list above, "\x01" "den" is split
            // because "d" and "e" would otherwise be read as further hex digits.
            LaunchAtLogin refused("HaldenRelay", bad, dir.filePath("autostart"));
            QVERIFY(!refused.setEnabled(true));
            QVERIFY(!refused.isEnabled());
        }
    }

    // Once the app is installed, the entry names the installed program,
    // whichever copy wrote it; an entry written by a build folder's copy is
    // moved over when the installed one starts.
    void launchAtLoginNamesTheInstalledProgram() {
        QTemporaryDir dir;
        const QString installed = dir.filePath("usr/bin/haldenhost");
        const QString build = dir.filePath("build/bin/haldenhost");
        // The second path wins only if it exists and is executable; the next steps add these
        // conditions one at a time.
        QCOMPARE(LaunchAtLogin::executableToName(build, installed), build);  // nothing installed
        QVERIFY(QDir().mkpath(dir.filePath("usr/bin")));
        QFile program(installed);
        QVERIFY(program.open(QIODevice::WriteOnly));
        program.close();
        QCOMPARE(LaunchAtLogin::executableToName(build, installed), build);  // not executable
        // OR-ing with the current permissions adds the execute bit and leaves the others alone.
        QVERIFY(program.setPermissions(program.permissions() | QFileDevice::ExeOwner));
        QCOMPARE(LaunchAtLogin::executableToName(build, installed), installed);
        QCOMPARE(LaunchAtLogin::executableToName(installed, installed), installed);

        const QString autostart = dir.filePath("autostart");
        // Both copies use the same name and autostart folder, so they share one entry file.
        LaunchAtLogin fromInstalled("HaldenRelay", installed, autostart);
        QVERIFY(fromInstalled.refresh());  // nothing enabled: nothing written
        QVERIFY(!fromInstalled.isEnabled());
        QVERIFY(LaunchAtLogin("HaldenRelay", build, autostart).setEnabled(true));
        // The build path was never created on disk, so the entry names a missing program and
        // refresh() replaces it.
        QVERIFY(fromInstalled.refresh());
        QFile entry(fromInstalled.entryPath());
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(entry.readAll());
        QCOMPARE(text, fromInstalled.entryText());
        QVERIFY2(!text.contains("build/bin"), qPrintable(text));
    }

    // An existing entry after the app starts: rewritten only when the
    // program it names is gone, with the user's "off" kept.
    void launchAtLoginRefresh_data() {
        // OTHER, GONE and OURS are placeholders that the test replaces with real paths or text,
        // since the temporary folder is not known here.
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("rewritten");
        QTest::addColumn<QString>("kept");  // the "off" lines of the rewritten entry
        const QString head = "[Desktop Entry]\nType=Application\nName=HaldenRelay\n";
        QTest::newRow("another program that is there") << head + "Exec=OTHER\n" << false << "";
        QTest::newRow("quoted, with arguments") << head + "Exec=\"OTHER\" --hidden %u\n" << false << "";
        // "sh" has no folder part, so it has to be found through PATH to count as present.
        QTest::newRow("on the search path") << head + "Exec=sh -c true\n" << false << "";
        QTest::newRow("another program, turned off") << head + "Exec=OTHER\nHidden=true\n" << false << "";
        QTest::newRow("ours") << "OURS" << false << "";
        // The rewritten entry carries the GNOME line even where the old one had none.
        QTest::newRow("gone") << head + "Exec=GONE\n" << true << "X-GNOME-Autostart-enabled=true\n";
        QTest::newRow("gone, quoted") << head + "Exec=\"GONE\"\nX-GNOME-Autostart-enabled=true\n" << true
                                      << "X-GNOME-Autostart-enabled=true\n";
        QTest::newRow("gone, hidden") << head + "Exec=GONE\nHidden=true\n" << true
                                      << "X-GNOME-Autostart-enabled=true\nHidden=true\n";
        QTest::newRow("gone, off in GNOME") << head + "Exec=GONE\nX-GNOME-Autostart-enabled=false\n" << true
                                            << "X-GNOME-Autostart-enabled=false\n";
        // Spaces around "=" are still understood, and the rewritten "off" lines come in a fixed
        // order whatever the order in the old entry.
        QTest::newRow("gone, both off") << head + "Hidden = true\nExec=GONE\nX-GNOME-Autostart-enabled=false\n"
                                        << true << "X-GNOME-Autostart-enabled=false\nHidden=true\n";
        QTest::newRow("no Exec") << head << true << "X-GNOME-Autostart-enabled=true\n";
        // Only the Exec of the main group counts. OTHER exists, so reading the action's Exec would
        // leave the entry alone; instead it is rewritten and the action group dropped.
        QTest::newRow("Exec only in an action")
            << head + "Hidden=true\n[Desktop Action open]\nExec=OTHER\n" << true
            << "X-GNOME-Autostart-enabled=true\nHidden=true\n";
    }

    void launchAtLoginRefresh() {
        QFETCH(QString, entry);
        QFETCH(bool, rewritten);
        QFETCH(QString, kept);
        QTemporaryDir dir;
        const QString ours = program(dir.filePath("ours/haldenhost"));
        const QString other = program(dir.filePath("other/haldenhost"));
        LaunchAtLogin login("HaldenRelay", ours, dir.filePath("autostart"));
        // Our own entry text can only be taken once login exists, so this row is filled in here.
        if (entry == "OURS") entry = login.entryText();
        entry.replace("OTHER", other).replace("GONE", dir.filePath("gone/haldenhost"));
        QVERIFY(QDir().mkpath(dir.filePath("autostart")));
        writeFile(login.entryPath(), entry.toUtf8());

        // Success is reported both when the entry is rewritten and when it is rightly left alone.
        QVERIFY(login.refresh());
        const QString expected = "[Desktop Entry]\nType=Application\nName=HaldenRelay\nExec=\"" + ours +
                                 "\"\nTryExec=" + ours + "\n" + kept;
        QCOMPARE(readFile(login.entryPath()), rewritten ? expected : entry);
        // Derived from the old entry because "off" must survive a rewrite. Searching for "Hidden"
        // alone is enough, as the rows that spell it out set it to true.
        QCOMPARE(login.isEnabled(), !entry.contains("Hidden") && !entry.contains("enabled=false"));
    }

    // Never an entry starting a program another user could swap: not
    // written on request, and a stale entry is left as it is.
    void launchAtLoginRefusesProgramsOthersCanChange_data() {
        // Modes are octal. A programMode of -1 means that neither the program nor its subfolder is
        // created.
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<int>("programMode");
        QTest::addColumn<bool>("written");
        QTest::newRow("0755 folder") << 0755 << 0755 << true;
        QTest::newRow("0700 folder, folder still to make") << 0700 << -1 << true;
        QTest::newRow("world-writable folder") << 0777 << 0755 << false;
        // The sticky bit stops users from removing each other's files but not from adding new
        // ones; the folder is refused all the same.
        QTest::newRow("world-writable sticky folder") << 01777 << 0755 << false;
        QTest::newRow("group-writable folder") << 0775 << 0755 << false;
        // With the program's own folder missing, the existing folder above it decides: 0777 is
        // refused here, while 0700 is accepted above.
        QTest::newRow("folder still to make in a world-writable one") << 0777 << -1 << false;
        QTest::newRow("program writable by others") << 0755 << 0757 << false;
    }

    void launchAtLoginRefusesProgramsOthersCanChange() {
        QFETCH(int, folderMode);
        QFETCH(int, programMode);
        QFETCH(bool, written);
        QTemporaryDir dir;
        QVERIFY(QDir().mkdir(dir.filePath("bin")));
        QString ours = dir.filePath("bin/haldenhost");
        if (programMode < 0) {
            ours = dir.filePath("bin/later/haldenhost");
        } else {
            program(ours);
            QCOMPARE(::chmod(QFile::encodeName(ours).constData(), mode_t(programMode)), 0);
        }
        // chmod sets the exact mode, whereas the mode given at creation is cut down by the umask.
        QCOMPARE(::chmod(QFile::encodeName(dir.filePath("bin")).constData(), mode_t(folderMode)), 0);
        LaunchAtLogin login("HaldenRelay", ours, dir.filePath("autostart"));
        QCOMPARE(login.setEnabled(true), written);
        QCOMPARE(login.isEnabled(), written);

        const QByteArray stale = "[Desktop Entry]\nType=Application\nExec=/nonexistent/haldenhost\n";
        // A refused setEnabled() may have left no autostart folder, and mkpath succeeds if there
        // already is one.
        QVERIFY(QDir().mkpath(dir.filePath("autostart")));
        writeFile(login.entryPath(), stale);
        // Unlike an entry that needs no change, a stale one that may not be rewritten makes
        // refresh() return false.
        QCOMPARE(login.refresh(), written);
        QCOMPARE(readFile(login.entryPath()) == QString::fromUtf8(stale), !written);
    }

    void logLinesEscapeControlCharacters() {
        // Line breaks and tabs get their short escapes and other control characters a two-digit
        // hex one, while quotes and the accented letter pass unchanged.
        QCOMPARE(Logger::format("user \"a\nb\r\tc\x01\x7f\u00e9\", done", true),
                 QStringLiteral("** user \"a\\nb\\r\\tc\\x01\\x7f\u00e9\", done. isError: [true]"));
    }

    void urlLauncherOpensOnlyWebAndMail_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("https") << "https://pay.example/desk?u=1" << true;
        QTest::newRow("http") << "http://help.example" << true;
        QTest::newRow("mailto") << "mailto:support@example.com" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("custom scheme") << "x-app://run" << false;
        // QUrl reads this as a relative path with an empty scheme.
        QTest::newRow("no scheme") << "help.example" << false;
    }

    void urlLauncherOpensOnlyWebAndMail() {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        // Only the check is called, so no browser or mail program opens.
        QCOMPARE(UrlLauncher::canLaunch(QUrl(url)), allowed);
    }

    void windowSizing() {
        QWindow window;
        WindowUtil util(&window);
        util.setMinimumSize(WindowUtil::loginSize);
        util.setSize(WindowUtil::mainSize);
        util.center();
        util.showAndFocus();
        // The size is compared only once the window is on screen, as the window system may adjust
        // it when shown.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.size(), QSize(1250, 810));
        QCOMPARE(window.minimumSize(), QSize(400, 354));
        QVERIFY(!DeviceInfo::machineId().isEmpty());
        // Two calls must agree, so the identifier is not made afresh each time.
        QCOMPARE(DeviceInfo::machineId(), DeviceInfo::machineId());
    }
};

// A QWindow needs a GUI application object, which QTEST_MAIN creates.
QTEST_MAIN(PlatformTest)
#include "tst_platform.moc"
