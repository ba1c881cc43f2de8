#include "app.h"

#include "lang/translation_mgr.h"
#include "utils/logger_utils.h"
#include "utils/platform.h"
#include "utils/window_utils.h"

#include <QCoreApplication>
#include <QQmlContext>

namespace halden::app {

App::App(QQmlApplicationEngine& engine, channel::BinaryMessenger& messenger, QObject* parent)
    : App(engine, messenger, Options{}, parent) {}

App::App(QQmlApplicationEngine& engine, channel::BinaryMessenger& messenger, Options options, QObject* parent)
    : QObject(parent),
      m_engine(engine),
      m_proxyChannel(QStringLiteral("s5_proxy_plugin"), messenger),
      m_openFileChannel(QStringLiteral("s5_openfile_plugin"), messenger),
      m_translations(std::make_unique<TranslationMgr>()),
      m_startUp(options.startUp) {
    Logger::installFrameworkLogging();

    // Launch at login is set up for this executable; whether it is on is
    // the user's setting.
    const PackageInfo package = PackageInfo::current();
    const QString appName = package.appName.isEmpty() ? QStringLiteral("HaldenRelay") : package.appName;
    m_launchAtLogin = std::make_unique<LaunchAtLogin>(appName, QCoreApplication::applicationFilePath());

    InitialBinding::Stores stores = options.stores ? std::move(*options.stores) : InitialBinding::Stores::forUser();
    m_binding = std::make_unique<InitialBinding>(std::move(stores), *m_translations, m_proxyChannel,
                                                 m_launchAtLogin.get(), options.home);
    m_binding->dependencies();

    // The stored language, before anything is drawn; English without one.
    const auto language = m_binding->config().getLanguageModel();
    m_translations->setLocale(language ? UiLocale{language->languageCode, language->countryCode}
                                       : UiLocale{QStringLiteral("en"), QString()});
    // Every qsTr() text of the App's screens goes through the text table.
    QCoreApplication::installTranslator(m_translations.get());
    QObject::connect(m_translations.get(), &TranslationMgr::localeChanged, &m_engine,
                     &QQmlEngine::retranslate);

    m_engine.rootContext()->setContextProperty(QStringLiteral("homePageController"),
                                               &m_binding->homePageController());
    m_engine.rootContext()->setContextProperty(QStringLiteral("toastLayer"), &m_binding->toast());
}

App::~App() { QCoreApplication::removeTranslator(m_translations.get()); }

QUrl App::rootUrl() { return QUrl(QStringLiteral("qrc:/HaldenApp/Main.qml")); }

void App::attachWindow(QQuickWindow* window) {
    m_window = window;
    WindowUtil(window).setWindowSize(WindowUtil::mainSize);
    if (m_startUp) m_binding->homePageController().onInit();
}

}  // namespace halden::app
