// The App's entry inside a QML engine: the stored language is in force
// before the window is built, the window gets its size, launch at login is
// set up for this executable without being switched on, and the home
// controller starts up once the window is attached.
#include "app.h"
#include "common/api_key_file.h"
#include "http/rule_network_access.h"
#include "lang/translation_mgr.h"
#include "memory_secure_store.h"
#include "utils/platform.h"

#include <QCoreApplication>
#include <QFile>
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
        SettingsPreferenceStore* settingsStore = prefs.get();
        App::Options options;
        options.stores = InitialBinding::Stores{std::move(prefs), std::make_unique<MemorySecureStore>()};
        options.home.deviceIp = [] { return QStringLiteral("192.168.1.5"); };
        options.keyFolder = dir.filePath("config");
        // A key in the environment without HALDEN_ENGINE_API is not used,
        // and goes no further.
        qputenv("HALDEN_API_KEY", "from-the-environment");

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

        // The install's key: made in the key folder, in force, named by the
        // API page's address, and nowhere in the settings.
        const QString key = app.binding().engineLink().key();
        QCOMPARE(ApiKeyFile(dir.filePath("config")).load(), std::optional<QString>(key));
        QVERIFY(!qEnvironmentVariableIsSet("HALDEN_API_KEY"));
        QVERIFY(home->searchViewModel()->apiUrlText().endsWith("&key=" + key));
        settingsStore->settings().sync();
        QFile settings(dir.filePath("prefs.ini"));
        QVERIFY(settings.open(QIODevice::ReadOnly));
        QVERIFY(!settings.readAll().contains(key.toLatin1()));

        // Launch at login is set up for this executable (or the installed
        // one, where that is there), not switched on.
        QVERIFY(app.launchAtLogin().entryText().contains(
            LaunchAtLogin::executableToName(QCoreApplication::applicationFilePath())));
        QVERIFY(!app.launchAtLogin().isEnabled());
        QVERIFY(!home->settingViewModel()->isLaunchAtStartup());
    }

    // Closing the window: it closes (and the App ends) unless "Keep running
    // in the tray" is on and there is a tray; then it only hides, and the
    // first time a tray message says so.
    void closingWithAndWithoutTheTray() {
        QTemporaryDir dir;
        auto prefs = SettingsPreferenceStore::forFile(dir.filePath("prefs.ini"));
        PreferenceStore* stored = prefs.get();
        App::Options options;
        options.stores = InitialBinding::Stores{std::move(prefs), std::make_unique<MemorySecureStore>()};
        options.startUp = false;
        options.keyFolder = dir.filePath("config");
        options.home.systemProxy = [] { return SystemProxyChoice{nullptr, QStringLiteral("none here")}; };
        options.home.systemProxySavedPath = dir.filePath("saved.json");
        halden::channel::BinaryMessenger messenger;
        QQmlApplicationEngine engine;
        App app(engine, messenger, std::move(options));
        engine.load(App::rootUrl());
        auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
        QVERIFY(window);
        app.attachWindow(window);
        TrayViewModel* tray = app.binding().homePageController().tray();
        QSignalSpy message(tray, &TrayViewModel::trayMessageRequested);
        QVERIFY(!tray->keepInTray());

        struct Case {
            bool keep, trayThere, closes;
        };
        for (const Case c : {Case{false, true, true}, Case{true, false, true}, Case{true, true, false}}) {
            tray->setKeepInTray(c.keep);
            tray->setTrayAvailable(c.trayThere);
            window->show();
            QVERIFY(tray->windowShown());
            QCOMPARE(window->close(), c.closes);
            QVERIFY(!window->isVisible());
            QVERIFY(!tray->windowShown());
        }
        QCOMPARE(message.count(), 1);
        QCOMPARE(stored->getBool("KeepInTray"), std::optional<bool>(true));

        // Back from the tray, and closed again: no second message.
        tray->trigger("toggleWindow");
        QVERIFY(window->isVisible());
        QVERIFY(!window->close());
        QCOMPARE(message.count(), 1);
    }
};

QTEST_MAIN(AppEntryTest)
#include "tst_app_entry.moc"
