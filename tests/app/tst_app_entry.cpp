// The App's entry inside a QML engine: the stored language is in force
// before the window is built, the window gets its size, launch at login is
// set up for this executable without being switched on, and the home
// controller starts up once the window is attached.
#include "app.h"
#include "http/rule_network_access.h"
#include "lang/translation_mgr.h"
#include "memory_secure_store.h"
#include "utils/platform.h"

#include <QCoreApplication>
#include <QQmlContext>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(HaldenAppPlugin)

using namespace halden::app;

class AppEntryTest : public QObject {
    Q_OBJECT

private slots:
    void storedLanguageWindowSizeAndStartUp() {
        QTemporaryDir dir;
        auto prefs = SettingsPreferenceStore::forFile(dir.filePath("prefs.ini"));
        prefs->setString("LanguageModel", R"({"name":"中文繁體","languageCode":"zh","countryCode":"tw"})");
        App::Options options;
        options.stores = InitialBinding::Stores{std::move(prefs), std::make_unique<MemorySecureStore>()};
        options.home.deviceIp = [] { return QStringLiteral("192.168.1.5"); };

        halden::channel::BinaryMessenger messenger;
        QQmlApplicationEngine engine;
        App app(engine, messenger, std::move(options));
        // The screens' images load under the App's address rule.
        QCOMPARE(engine.networkAccessManagerFactory(), &RuleNetworkAccessManagerFactory::instance());
        // In force before anything is drawn.
        QCOMPARE(app.translations().locale(), std::optional<UiLocale>(UiLocale{"zh", "tw"}));
        QCOMPARE(QCoreApplication::translate("", "Log Out"), QString::fromUtf8("登出"));

        auto* home = qobject_cast<HomePageController*>(
            engine.rootContext()->contextProperty("homePageController").value<QObject*>());
        QCOMPARE(home, &app.binding().homePageController());
        QVERIFY(engine.rootContext()->contextProperty("toastLayer").value<QObject*>());
        QSignalSpy signIn(home, &HomePageController::loginPageRequested);

        engine.load(App::rootUrl());
        auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
        QVERIFY(window);
        app.attachWindow(window);
        QCOMPARE(window->size(), QSize(1250, 810));
        QCOMPARE(window->minimumSize(), QSize(1250, 810));
        QVERIFY(window->isVisible());

        // Fresh stores: start-up asks for a sign-in and writes the range.
        QTRY_COMPARE(signIn.count(), 1);
        QCOMPARE(app.binding().config().getBeginPort(), QStringLiteral("30000"));
        QCOMPARE(home->deviceIp(), QStringLiteral("192.168.1.5"));

        // Launch at login is set up for this executable (or the installed
        // one, where that is there), not switched on.
        QVERIFY(app.launchAtLogin().entryText().contains(
            LaunchAtLogin::executableToName(QCoreApplication::applicationFilePath())));
        QVERIFY(!app.launchAtLogin().isEnabled());
        QVERIFY(!home->settingViewModel()->isLaunchAtStartup());
    }
};

QTEST_MAIN(AppEntryTest)
#include "tst_app_entry.moc"
