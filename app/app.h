// The App's entry: builds its services and texts inside the host's QML
// engine and talks to the host only through method channels.
#pragma once

#include "channel/method_channel.h"

#include <QObject>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QUrl>

#include <memory>

namespace halden::app {

class TranslationMgr;

class App : public QObject {
    Q_OBJECT
public:
    App(QQmlApplicationEngine& engine, channel::BinaryMessenger& messenger, QObject* parent = nullptr);
    ~App() override;

    // The root window of the App's QML module.
    static QUrl rootUrl();

    void attachWindow(QQuickWindow* window);
    QQuickWindow* window() const { return m_window; }

    channel::MethodChannel& proxyChannel() { return m_proxyChannel; }
    channel::MethodChannel& openFileChannel() { return m_openFileChannel; }
    TranslationMgr& translations() { return *m_translations; }

private:
    QQmlApplicationEngine& m_engine;
    channel::MethodChannel m_proxyChannel;
    channel::MethodChannel m_openFileChannel;
    std::unique_ptr<TranslationMgr> m_translations;
    QQuickWindow* m_window = nullptr;
};

}  // namespace halden::app
