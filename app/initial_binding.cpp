/*
 * Builds the App's shared objects on demand and takes them down in dependency order. The
 * constructor makes only the stores' users, the toast layer and the traffic history; the request
 * layer, home controller and connections model wait for their first lookup, and each lookup keeps
 * its result in a member. Looking up the connections model also creates the home controller, whose
 * sign-in state then drives the traffic feed.
 */
#include "initial_binding.h"

#include "lang/translation_mgr.h"

namespace halden::app {

InitialBinding::Stores InitialBinding::Stores::forUser() {
    return {SettingsPreferenceStore::forUser(), std::make_unique<KeychainSecureStore>()};
}

// The config and storage are built from the dereferenced stores, so both stores must be non-null,
// and m_stores has to stay declared before them.
InitialBinding::InitialBinding(Stores stores, TranslationMgr& texts, channel::MethodChannel& proxyChannel,
                               LaunchAtLogin* launchAtLogin, std::unique_ptr<EngineLink> engine,
                               HomeOptions options)
    : m_stores(std::move(stores)),
      m_texts(texts),
      m_proxyChannel(proxyChannel),
      m_launchAtLogin(launchAtLogin),
      m_engine(std::move(engine)),
      m_options(std::move(options)),
      m_config(std::make_unique<AppConfig>(*m_stores.preferences, *m_stores.secure)),
      m_storage(std::make_unique<LocalStorage>(*m_stores.preferences)),
      m_toast(std::make_unique<ToastLayer>()),
      m_trafficHistory(std::make_unique<TrafficHistory>()) {}

// Users go before what they use: the feed reads the home controller's port figures, and the home
// controller reaches the repository through its callback.
InitialBinding::~InitialBinding() {
    // The controller's pending handlers hold no references past this point.
    m_trafficFeed.reset();
    m_connections.reset();
    m_home.reset();
    m_repository.reset();
}

void InitialBinding::dependencies() {
    requestRepository();
    homePageController();
    connections();
}

RequestRepository& InitialBinding::requestRepository() {
    if (!m_repository) {
        m_http = std::make_unique<HttpRequest>(*m_config, &m_texts);
        m_request = std::make_unique<Request>(*m_http, *m_toast);
        // The repository keeps references to the request, config and engine link, so all three
        // must outlive it.
        m_repository =
            std::make_unique<RequestRepository>(*m_request, *m_config, ServiceBases::fromConfig(), *m_engine);
    }
    return *m_repository;
}

HomePageController& InitialBinding::homePageController() {
    if (!m_home) {
        // The controller gets a function instead of a reference, so the repository can be created
        // at the first call.
        m_home = std::make_unique<HomePageController>(
            [this]() -> RequestRepository& { return requestRepository(); },
            HomeServices{*m_config, *m_storage, *m_toast, &m_texts, m_proxyChannel, m_launchAtLogin}, m_options);
    }
    return *m_home;
}

ConnectionsViewModel& InitialBinding::connections() {
    if (!m_connections) {
        m_connections = std::make_unique<ConnectionsViewModel>(
            ConnectionsViewModel::Services{*m_engine, *m_trafficHistory, *m_toast, {}});
        // The traffic graph's readings run while someone is signed in;
        // signed out, the engine's connection log is cleared.
        HomePageController& home = homePageController();
        m_trafficFeed = std::make_unique<TrafficFeed>(home.ports()->figures(), *m_trafficHistory);
        // The signal below reports only changes, so a session already signed in has to start the
        // feed here.
        m_trafficFeed->setRunning(home.isLogin());
        // With the connections model as context object, Qt drops this connection when the model is
        // destroyed, so the handler cannot run on a deleted model.
        QObject::connect(&home, &HomePageController::isLoginChanged, m_connections.get(), [this, &home] {
            m_trafficFeed->setRunning(home.isLogin());
            if (!home.isLogin()) m_connections->signedOut();
        });
        // The tray's "Connections": of every port, or of the port whose
        // sub-menu it was chosen in.
        QObject::connect(home.tray(), &TrayViewModel::connectionsRequested, m_connections.get(),
                         [this](int port) { m_connections->openConnections(port); });
    }
    return *m_connections;
}

}  // namespace halden::app
