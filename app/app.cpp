#include "app.h"

#include "lang/translation_mgr.h"

#include <QCoreApplication>

namespace halden::app {

App::App(QQmlApplicationEngine& engine, channel::BinaryMessenger& messenger, QObject* parent)
    : QObject(parent),
      m_engine(engine),
      m_proxyChannel(QStringLiteral("s5_proxy_plugin"), messenger),
      m_openFileChannel(QStringLiteral("s5_openfile_plugin"), messenger),
      m_translations(std::make_unique<TranslationMgr>()) {
    // Every qsTr() text of the App's screens goes through the text table.
    // English until the start-up reads the stored language.
    m_translations->setLocale(UiLocale{QStringLiteral("en"), QString()});
    QCoreApplication::installTranslator(m_translations.get());
    QObject::connect(m_translations.get(), &TranslationMgr::localeChanged, &m_engine,
                     &QQmlEngine::retranslate);
}

App::~App() { QCoreApplication::removeTranslator(m_translations.get()); }

QUrl App::rootUrl() { return QUrl(QStringLiteral("qrc:/HaldenApp/Main.qml")); }

void App::attachWindow(QQuickWindow* window) { m_window = window; }

}  // namespace halden::app
