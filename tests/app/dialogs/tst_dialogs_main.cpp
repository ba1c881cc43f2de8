// Qt Quick tests of the long-term mode, the account screens, the dialogs
// and the settings page. The view models are those of the real home
// controller against haldensim with a signed-in demo account
// (`homePageController`); the screens under test get a small QML stand-in
// for the controller itself (FakeHome.qml) that records what they ask of it,
// and a test checks that the stand-in offers nothing the real one lacks.
//
// The world is built once the application and its event loop exist (in
// qmlEngineAvailable) and torn down before the application goes (in
// cleanupTestCase): replies that arrive while a test spins the loop then
// always find their receivers alive.
#include "screen_world.h"

#include <QCoreApplication>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

#include <memory>

Q_IMPORT_QML_PLUGIN(HaldenAppPlugin)

using namespace halden::app;

// What the QML tests reach besides the controller.
class DialogWorld : public ScreenWorld {
    Q_OBJECT
public:
    // "en" or "zh_tw".
    Q_INVOKABLE void setLanguage(const QString& table) {
        env.f.texts.setLocale(table == QStringLiteral("zh_tw") ? UiLocale{QStringLiteral("zh"), QStringLiteral("tw")}
                                                              : UiLocale{QStringLiteral("en"), QString()});
    }
    Q_INVOKABLE void clearToasts() { env.f.toast.clearHistory(); }
    Q_INVOKABLE void setSignedIn(bool on) { env.f.config.saveIsLogin(on); }
};

class Setup : public QObject {
    Q_OBJECT
public slots:
    void qmlEngineAvailable(QQmlEngine* engine) {
        if (!m_world) {
            m_world = std::make_unique<DialogWorld>();
            if (!m_world->startSignedIn()) qFatal("signing in the demo account failed");
            QCoreApplication::installTranslator(&m_world->env.f.texts);
        }
        connect(&m_world->env.f.texts, &TranslationMgr::localeChanged, engine, &QQmlEngine::retranslate);
        m_world->publish(engine);
    }
    void cleanupTestCase() {
        if (!m_world) return;
        QCoreApplication::removeTranslator(&m_world->env.f.texts);
        m_world.reset();
    }

private:
    std::unique_ptr<DialogWorld> m_world;
};

QUICK_TEST_MAIN_WITH_SETUP(dialogs, Setup)

#include "tst_dialogs_main.moc"
