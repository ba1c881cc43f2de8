// The main window runs the App's root window and wires the App to the
// host's plug-ins.
#include "app.h"
#include "lang/translation_mgr.h"
#include "main_window.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QTest>

#include <atomic>
#include <memory>

using namespace halden;

namespace {

// Collects the warnings written while it lives.
struct Warnings {
    static inline QStringList lines;
    QtMessageHandler previous;
    Warnings() {
        lines.clear();
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type != QtDebugMsg && type != QtInfoMsg) lines << text;
        });
    }
    ~Warnings() { qInstallMessageHandler(previous); }
};

// An engine that counts its starts and listens on the control port asked for.
std::atomic<int> gStarts{0};
std::atomic<int64_t> gApiPort{0};
void countingX5Go(const char*, int64_t, const char*, int64_t, int64_t, int64_t, int64_t apiPort, const char*,
                  int64_t, const char*, int64_t, const char*, int64_t, const char*, int64_t) {
    ++gStarts;
    gApiPort = apiPort;
}
void takeKey(const char*, int64_t) {}
int64_t apiPort() { return gApiPort.load(); }
const host::EngineEntries kCountingEngine{&countingX5Go, &takeKey, &apiPort};
}  // namespace

class HostWindowTest : public QObject {
    Q_OBJECT

private slots:
    void loadsAppWindowAndOffersPlugins() {
        host::MainWindow window({kCountingEngine, FAKE_OPEN_TOOL});
        QVERIFY(window.load());
        QQuickWindow* w = window.window();
        QVERIFY(w);
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QCOMPARE(w->objectName(), QStringLiteral("mainWindow"));
        QVERIFY(w->findChild<QQuickItem*>("homePage"));

        // The App reaches the engine through the channel only.
        QVERIFY(window.registry().hasPlugin("S5ProxyPlugin"));
        QVERIFY(window.registry().hasPlugin("S5OpenFilePlugin"));
        std::optional<channel::MethodResult> reply;
        window.app()->proxyChannel().invokeMethod(
            "start",
            {{"username", "u"}, {"password", "p"}, {"server", "127.0.0.1"}, {"session", "s"},
             {"startPort", "30000"}, {"portNum", "2"}, {"apiPort", "9049"}, {"apiKey", "k"}},
            [&](const channel::MethodResult& r) { reply = r; });
        QTRY_VERIFY(reply.has_value());
        QCOMPARE(*reply, channel::MethodResult::text("9049"));
        QTRY_COMPARE(gStarts.load(), 1);

        // That closing the window ends the process is checked on the real
        // executable (haldenhost_* tests).
        w->close();
        QVERIFY(!w->isVisible());
    }

    // Also run under valgrind (tst_host_window_valgrind): the close must not
    // touch App objects that are gone.
    void closingEndsTheScreensBeforeTheAppObjects() {
        auto window = std::make_unique<host::MainWindow>(host::MainWindowOptions{kCountingEngine, FAKE_OPEN_TOOL});
        QVERIFY(window->load());
        app::App* app = window->app();
        app->setObjectName("app");
        app->translations().setObjectName("texts");

        // A screen bound to App objects, as the App's own screens are.
        QQmlEngine& engine = window->qmlEngine();
        engine.rootContext()->setContextProperty("hostApp", app);
        engine.rootContext()->setContextProperty("appTexts", &app->translations());
        auto* component = new QQmlComponent(&engine, &engine);
        component->setData("import QtQuick\nText { text: hostApp.objectName + '/' + appTexts.objectName + qsTr('OK') }",
                           QUrl());
        auto* screen = qobject_cast<QQuickItem*>(component->create());
        QVERIFY2(screen, qPrintable(component->errorString()));
        screen->setParent(window->window()->contentItem());
        screen->setParentItem(window->window()->contentItem());
        QCOMPARE(screen->property("text").toString(), QStringLiteral("app/textsOK"));
        QVERIFY(QTest::qWaitForWindowExposed(window->window()));

        // A normal close: the window goes, then the host's objects.
        Warnings warnings;
        window->window()->close();
        QCoreApplication::processEvents();
        window.reset();
        QCoreApplication::processEvents();
        QVERIFY2(Warnings::lines.isEmpty(), qPrintable(Warnings::lines.join('\n')));
    }
};

QTEST_MAIN(HostWindowTest)
#include "tst_host_window.moc"
