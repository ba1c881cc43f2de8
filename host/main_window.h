// The host's main window: runs the App in a Qt Quick window and offers it
// the host's plug-ins over method channels.
#pragma once

#include "channel/method_channel.h"
#include "s5_proxy_plugin.h"
#include "s5_openfile_plugin.h"

#include <QObject>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <memory>

namespace halden::app {
class App;
}

namespace halden::host {

struct MainWindowOptions {
    // The linked engine's entry points unless given.
    EngineEntries engine;
    QString openTool = S5OpenFilePlugin::defaultOpenTool();
    // The engine's control port the App starts the engine with and talks
    // to; 0 keeps the App's own.
    quint16 enginePort = 0;
};

class MainWindow : public QObject {
    Q_OBJECT
public:
    using Options = MainWindowOptions;

    explicit MainWindow(Options options = {}, QObject* parent = nullptr);
    ~MainWindow() override;

    // Creates the App, registers the plug-ins and loads the App's root
    // window. False (with a message on standard error) when the window
    // cannot be loaded.
    bool load();

    QQuickWindow* window() const { return m_window; }
    QQmlApplicationEngine& qmlEngine() { return *m_engine; }
    channel::BinaryMessenger& messenger() { return m_messenger; }
    channel::PluginRegistry& registry() { return m_registry; }
    app::App* app() const { return m_app.get(); }

private:
    Options m_options;
    channel::BinaryMessenger m_messenger;
    channel::PluginRegistry m_registry{m_messenger};
    // Destroyed explicitly, in this order: the QML engine with the window
    // and its bindings first, then the App objects those bindings read.
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    std::unique_ptr<app::App> m_app;
    QQuickWindow* m_window = nullptr;
};

}  // namespace halden::host
