// The App's entry: builds its services and texts inside the host's QML
// engine and talks to the host only through method channels.
//
// At construction the stored language is applied (before the first frame),
// launch at login is set up for this executable, framework messages go to
// the App's log, and the shared objects are made (`InitialBinding`); the
// screens reach the home controller and the toast layer as the context
// properties "homePageController" and "toastLayer". Attaching the window
// sizes it and runs the home controller's start-up.
#pragma once

#include "channel/method_channel.h"
#include "initial_binding.h"

#include <QObject>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QUrl>

#include <memory>

namespace halden::app {

class TranslationMgr;
class LaunchAtLogin;

class App : public QObject {
    Q_OBJECT
public:
    struct Options {
        // The user's own stores unless given.
        std::optional<InitialBinding::Stores> stores;
        HomeOptions home;
        // Whether attaching the window runs the controller's start-up.
        bool startUp = true;
        // The control port the App asks its engine to listen on (the engine
        // takes the next free one of a small range when another program
        // holds it).
        quint16 enginePort = EngineLink::kDefaultPort;
        // Where the control API key is kept; the App's config folder unless
        // given.
        std::optional<QString> keyFolder;
    };

    App(QQmlApplicationEngine& engine, channel::BinaryMessenger& messenger, QObject* parent = nullptr);
    App(QQmlApplicationEngine& engine, channel::BinaryMessenger& messenger, Options options,
        QObject* parent = nullptr);
    ~App() override;

    // The root window of the App's QML module.
    static QUrl rootUrl();

    void attachWindow(QQuickWindow* window);
    // Closing the window: with "Keep running in the tray" on (and a tray),
    // only hides it.
    bool eventFilter(QObject* watched, QEvent* event) override;
    QQuickWindow* window() const { return m_window; }

    channel::MethodChannel& proxyChannel() { return m_proxyChannel; }
    channel::MethodChannel& openFileChannel() { return m_openFileChannel; }
    TranslationMgr& translations() { return *m_translations; }
    InitialBinding& binding() { return *m_binding; }
    LaunchAtLogin& launchAtLogin() { return *m_launchAtLogin; }

private:
    QQmlApplicationEngine& m_engine;
    channel::MethodChannel m_proxyChannel;
    channel::MethodChannel m_openFileChannel;
    std::unique_ptr<TranslationMgr> m_translations;
    std::unique_ptr<LaunchAtLogin> m_launchAtLogin;
    std::unique_ptr<InitialBinding> m_binding;
    bool m_startUp = true;
    QQuickWindow* m_window = nullptr;
};

}  // namespace halden::app
