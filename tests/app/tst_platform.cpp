// The App's platform facilities: launch at login, the URL launcher's
// allowed addresses, window sizing.
#include "utils/logger_utils.h"
#include "utils/platform.h"
#include "utils/window_utils.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

using namespace halden::app;

class PlatformTest : public QObject {
    Q_OBJECT

private slots:
    void launchAtLoginEntry() {
        QTemporaryDir dir;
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
        QVERIFY(login.setEnabled(false));

        // A path with a control character would add lines to the entry.
        for (const QString bad : {QString("/opt/halden\nHidden=true"), QString("/opt/halden\rx"),
                                  QString("/opt/hal\x01" "den"), QString("/opt/hal\x7f")}) {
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
        QCOMPARE(LaunchAtLogin::executableToName(build, installed), build);  // nothing installed
        QVERIFY(QDir().mkpath(dir.filePath("usr/bin")));
        QFile program(installed);
        QVERIFY(program.open(QIODevice::WriteOnly));
        program.close();
        QCOMPARE(LaunchAtLogin::executableToName(build, installed), build);  // not executable
        QVERIFY(program.setPermissions(program.permissions() | QFileDevice::ExeOwner));
        QCOMPARE(LaunchAtLogin::executableToName(build, installed), installed);
        QCOMPARE(LaunchAtLogin::executableToName(installed, installed), installed);

        const QString autostart = dir.filePath("autostart");
        LaunchAtLogin fromInstalled("HaldenRelay", installed, autostart);
        QVERIFY(fromInstalled.refresh());  // nothing enabled: nothing written
        QVERIFY(!fromInstalled.isEnabled());
        QVERIFY(LaunchAtLogin("HaldenRelay", build, autostart).setEnabled(true));
        QVERIFY(fromInstalled.refresh());
        QFile entry(fromInstalled.entryPath());
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(entry.readAll());
        QCOMPARE(text, fromInstalled.entryText());
        QVERIFY2(!text.contains("build/bin"), qPrintable(text));
    }

    void logLinesEscapeControlCharacters() {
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
        QTest::newRow("no scheme") << "help.example" << false;
    }

    void urlLauncherOpensOnlyWebAndMail() {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        QCOMPARE(UrlLauncher::canLaunch(QUrl(url)), allowed);
    }

    void windowSizing() {
        QWindow window;
        WindowUtil util(&window);
        util.setMinimumSize(WindowUtil::loginSize);
        util.setSize(WindowUtil::mainSize);
        util.center();
        util.showAndFocus();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.size(), QSize(1250, 810));
        QCOMPARE(window.minimumSize(), QSize(400, 354));
        QVERIFY(!DeviceInfo::machineId().isEmpty());
        QCOMPARE(DeviceInfo::machineId(), DeviceInfo::machineId());
    }
};

QTEST_MAIN(PlatformTest)
#include "tst_platform.moc"
