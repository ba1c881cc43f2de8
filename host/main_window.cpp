#include "main_window.h"

#include "app.h"

#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(HaldenAppPlugin)

namespace halden::host {

MainWindow::MainWindow(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_engine(std::make_unique<QQmlApplicationEngine>()) {}

MainWindow::~MainWindow() {
    // The window and its bindings go before the App objects they read.
    m_window = nullptr;
    m_engine.reset();
    m_app.reset();
}

bool MainWindow::load() {
    // The App with its own services (preferences, secure store, device and
    // package information, screen, URL launcher, window management, launch
    // at login); it reaches the host only through the messenger.
    app::App::Options appOptions;
    if (m_options.enginePort != 0) appOptions.enginePort = m_options.enginePort;
    m_app = std::make_unique<app::App>(*m_engine, m_messenger, std::move(appOptions));

    S5ProxyPlugin::registerWithRegistrar(m_registry, m_options.engine);
    S5OpenFilePlugin::registerWithRegistrar(m_registry, m_options.openTool);

    m_engine->load(app::App::rootUrl());
    const auto roots = m_engine->rootObjects();
    if (roots.isEmpty() || (m_window = qobject_cast<QQuickWindow*>(roots.first())) == nullptr) {
        std::fputs("haldenhost: the main window could not be loaded\n", stderr);
        return false;
    }
    m_app->attachWindow(m_window);
    return true;
}

}  // namespace halden::host
