// The App's shared objects: the stores, the request layer with its one
// service catalogue (`RequestRepository`), the one home controller and the
// Connections view's model with the ports' traffic history, each created on
// first lookup and kept for the life of the program.
#pragma once

#include "channel/method_channel.h"
#include "common/config.h"
#include "common/preference_store.h"
#include "common/secure_store.h"
#include "common/toast_layer.h"
#include "http/request_repository.h"
#include "pages/connections/connections_view_model.h"
#include "pages/connections/traffic_feed.h"
#include "pages/home/controller/home_controller.h"
#include "utils/local_storage.h"

#include <memory>

namespace halden::app {

class TranslationMgr;
class LaunchAtLogin;

class InitialBinding {
public:
    struct Stores {
        std::unique_ptr<PreferenceStore> preferences;
        std::unique_ptr<SecureStore> secure;
        // The user's preferences and keychain.
        static Stores forUser();
    };

    // `engine` is the way to the engine's control API (EngineLink::forApp).
    InitialBinding(Stores stores, TranslationMgr& texts, channel::MethodChannel& proxyChannel,
                   LaunchAtLogin* launchAtLogin, std::unique_ptr<EngineLink> engine, HomeOptions options = {});
    ~InitialBinding();

    // Makes the two shared objects.
    void dependencies();

    AppConfig& config() { return *m_config; }
    LocalStorage& storage() { return *m_storage; }
    ToastLayer& toast() { return *m_toast; }
    EngineLink& engineLink() { return *m_engine; }
    RequestRepository& requestRepository();
    HomePageController& homePageController();
    // The ports' last ten minutes of traffic, and the Connections view.
    TrafficHistory& trafficHistory() { return *m_trafficHistory; }
    ConnectionsViewModel& connections();

private:
    Stores m_stores;
    TranslationMgr& m_texts;
    channel::MethodChannel& m_proxyChannel;
    LaunchAtLogin* m_launchAtLogin;
    std::unique_ptr<EngineLink> m_engine;
    HomeOptions m_options;
    std::unique_ptr<AppConfig> m_config;
    std::unique_ptr<LocalStorage> m_storage;
    std::unique_ptr<ToastLayer> m_toast;
    std::unique_ptr<HttpRequest> m_http;
    std::unique_ptr<Request> m_request;
    std::unique_ptr<RequestRepository> m_repository;
    std::unique_ptr<HomePageController> m_home;
    std::unique_ptr<TrafficHistory> m_trafficHistory;
    std::unique_ptr<ConnectionsViewModel> m_connections;
    std::unique_ptr<TrafficFeed> m_trafficFeed;
};

}  // namespace halden::app
