#include "app.h"

#include "http/rule_network_access.h"
#include "lang/translation_mgr.h"
#include "pages/home/viewModel/home_setting_view_model.h"
#include "utils/logger_utils.h"
#include "utils/platform.h"
#include "utils/window_utils.h"

#include <QCoreApplication>
#include <QEvent>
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
    // Images whose addresses the service sends load under the App's rule.
    m_engine.setNetworkAccessManagerFactory(&RuleNetworkAccessManagerFactory::instance());
    // The App's QML module lives in the resources (qrc:/HaldenApp); without
    // this import path it is found only beside a build folder's executable,
    // not where the packages install it.
    m_engine.addImportPath(QStringLiteral("qrc:/"));

    // Every text of the App is drawn at a fixed size, never scaled or
    // rotated: the platform's own glyph rendering looks native and costs a
    // software or weak GPU less per frame than distance-field text (see
    // the desktop bench). Qt's QT_QUICK_DEFAULT_TEXT_RENDER_TYPE still
    // chooses when it is set.
    if (!qEnvironmentVariableIsSet("QT_QUICK_DEFAULT_TEXT_RENDER_TYPE")) {
        QQuickWindow::setTextRenderType(QQuickWindow::NativeTextRendering);
    }

    // Launch at login is set up for the installed program (this one when
    // there is none); whether it is on is the user's setting. An entry left
    // by another copy (a build folder's) moves to it.
    const PackageInfo package = PackageInfo::current();
    const QString appName = package.appName.isEmpty() ? QStringLiteral("HaldenRelay") : package.appName;
    m_launchAtLogin = std::make_unique<LaunchAtLogin>(
        appName, LaunchAtLogin::executableToName(QCoreApplication::applicationFilePath()));
    if (!m_launchAtLogin->refresh()) {
        Logger::write(QStringLiteral("launch at login: cannot rewrite ") + m_launchAtLogin->entryPath(), true);
    }

    InitialBinding::Stores stores = options.stores ? std::move(*options.stores) : InitialBinding::Stores::forUser();
    // HALDEN_ENGINE_API and HALDEN_API_KEY name an engine that runs already;
    // the key goes no further than this (not to the programs the App
    // starts).
    auto engineLink = EngineLink::forApp(options.enginePort, options.keyFolder.value_or(ApiKeyFile::defaultFolder()),
                                         QProcessEnvironment::systemEnvironment());
    qunsetenv("HALDEN_API_KEY");
    m_binding = std::make_unique<InitialBinding>(std::move(stores), *m_translations, m_proxyChannel,
                                                 m_launchAtLogin.get(), std::move(engineLink), options.home);
    m_binding->dependencies();

    // The stored language, before anything is drawn; English without one.
    m_translations->setLocale(HomeSettingViewModel::startLocale(m_binding->config()));
    // Every qsTr() text of the App's screens goes through the text table.
    QCoreApplication::installTranslator(m_translations.get());
    QObject::connect(m_translations.get(), &TranslationMgr::localeChanged, &m_engine,
                     &QQmlEngine::retranslate);

    m_engine.rootContext()->setContextProperty(QStringLiteral("homePageController"),
                                               &m_binding->homePageController());
    m_engine.rootContext()->setContextProperty(QStringLiteral("toastLayer"), &m_binding->toast());
    m_engine.rootContext()->setContextProperty(QStringLiteral("connectionsViewModel"), &m_binding->connections());

    // The desktop gets its own proxy values back when the App ends.
    HomePageController& home = m_binding->homePageController();
    if (QCoreApplication* application = QCoreApplication::instance()) {
        QObject::connect(application, &QCoreApplication::aboutToQuit, home.systemProxy(),
                         &SystemProxyViewModel::turnOffAndWait);
        QObject::connect(home.tray(), &TrayViewModel::quitRequested, application, &QCoreApplication::quit,
                         Qt::QueuedConnection);
    }
}

App::~App() { QCoreApplication::removeTranslator(m_translations.get()); }

QUrl App::rootUrl() { return QUrl(QStringLiteral("qrc:/HaldenApp/Main.qml")); }

void App::attachWindow(QQuickWindow* window) {
    m_window = window;
    TrayViewModel* tray = m_binding->homePageController().tray();
    window->installEventFilter(this);
    tray->setWindowShown(window->isVisible());
    QObject::connect(window, &QWindow::visibleChanged, tray, &TrayViewModel::setWindowShown);
    QObject::connect(tray, &TrayViewModel::hideWindowRequested, window, &QWindow::hide);
    QObject::connect(tray, &TrayViewModel::showWindowRequested, window, [window] {
        window->show();
        window->raise();
        window->requestActivate();
    });
    WindowUtil(window).setWindowSize(WindowUtil::mainSize);
    if (m_startUp) m_binding->homePageController().onInit();
}

bool App::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window && event->type() == QEvent::Close &&
        m_binding->homePageController().tray()->closeHidesWindow()) {
        event->ignore();
        m_window->hide();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace halden::app
