// The main window runs the App's root window and wires the App to the
// host's plug-ins.
#include "app.h"
#include "main_window.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QTest>

#include <atomic>

using namespace halden;

namespace {
std::atomic<int> gStarts{0};
void countingX5Go(const char*, int64_t, const char*, int64_t, int64_t, int64_t, int64_t, const char*,
                  int64_t, const char*, int64_t, const char*, int64_t, const char*, int64_t) {
    ++gStarts;
}
}  // namespace

class HostWindowTest : public QObject {
    Q_OBJECT

private slots:
    void loadsAppWindowAndOffersPlugins() {
        host::MainWindow window({&countingX5Go, FAKE_OPEN_TOOL});
        QVERIFY(window.load());
        QQuickWindow* w = window.window();
        QVERIFY(w);
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QCOMPARE(w->objectName(), QStringLiteral("mainWindow"));
        QVERIFY(w->findChild<QQuickItem*>("titleLabel"));

        // The App reaches the engine through the channel only.
        QVERIFY(window.registry().hasPlugin("S5ProxyPlugin"));
        QVERIFY(window.registry().hasPlugin("S5OpenFilePlugin"));
        std::optional<channel::MethodResult> reply;
        window.app()->proxyChannel().invokeMethod(
            "start",
            {{"username", "u"}, {"password", "p"}, {"server", "127.0.0.1"}, {"session", "s"},
             {"startPort", "30000"}, {"portNum", "2"}, {"apiPort", "9049"}},
            [&](const channel::MethodResult& r) { reply = r; });
        QTRY_VERIFY(reply.has_value());
        QVERIFY(reply->isText());
        QTRY_COMPARE(gStarts.load(), 1);

        // That closing the window ends the process is checked on the real
        // executable (haldenhost_* tests).
        w->close();
        QVERIFY(!w->isVisible());
    }
};

QTEST_MAIN(HostWindowTest)
#include "tst_host_window.moc"
