// Qt Quick tests of the long-term mode, the account screens, the dialogs
// and the settings page. The view models are the real ones, against
// haldensim with a signed-in demo user; the home controller is a small QML
// stand-in (FakeHome.qml) that records what the screens ask of it.
// With HALDEN_SCREENSHOT_DIR set, the screenshot cases also write PNGs.
#include "pages/home/viewModel/feedback_view_model.h"
#include "pages/home/viewModel/home_long_proxy_view_model.h"
#include "pages/home/viewModel/home_setting_view_model.h"
#include "pages/login/model/login_view_model.h"
#include "service_fixture.h"
#include "utils/local_storage.h"

#include <QCoreApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

#include <memory>

Q_IMPORT_QML_PLUGIN(HaldenAppPlugin)

using namespace halden::app;

// What the QML tests reach besides the view models.
class World : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString screenshotDir READ screenshotDir CONSTANT)
public:
    World(ServiceFixture& s, TranslationMgr& texts) : m_s(s), m_texts(texts) {}

    QString screenshotDir() const { return qEnvironmentVariable("HALDEN_SCREENSHOT_DIR"); }

    // "en" or "zh_tw".
    Q_INVOKABLE void setLanguage(const QString& table) {
        m_texts.setLocale(table == QStringLiteral("zh_tw") ? UiLocale{QStringLiteral("zh"), QStringLiteral("tw")}
                                                          : UiLocale{QStringLiteral("en"), QString()});
    }
    Q_INVOKABLE QString text(const QString& key) const { return m_texts.text(key); }
    Q_INVOKABLE QStringList toasts() const { return m_s.f.toast.toasts(); }
    Q_INVOKABLE void clearToasts() { m_s.f.toast.clearHistory(); }
    Q_INVOKABLE void setSignedIn(bool on) { m_s.f.config.saveIsLogin(on); }

private:
    ServiceFixture& m_s;
    TranslationMgr& m_texts;
};

class Setup : public QObject {
    Q_OBJECT
public:
    Setup()
        : sim(std::vector<std::string>{"--demo-user", "demo_user", "--demo-password", "demo-pass-1"}),
          s(sim),
          storage(*s.f.prefs),
          world(s, s.f.texts) {
        s.signIn(QStringLiteral("demo_user"), QStringLiteral("demo-pass-1"));
        login = std::make_unique<LoginViewModel>(s.repo, s.f.texts, hooks);
        feedback = std::make_unique<FeedbackViewModel>(s.repo, s.f.texts);
        settings = std::make_unique<HomeSettingViewModel>(s.f.config, storage, s.repo, s.f.texts, hooks, nullptr);
        longProxy = std::make_unique<HomeLongProxyViewModel>(s.repo, s.f.config, storage, s.f.texts, hooks);
        settings->initializeSettings();
    }

public slots:
    void qmlEngineAvailable(QQmlEngine* engine) {
        QCoreApplication::installTranslator(&s.f.texts);
        connect(&s.f.texts, &TranslationMgr::localeChanged, engine, &QQmlEngine::retranslate);
        // The view models live here, not in QML: never collected by it.
        for (QObject* o : std::initializer_list<QObject*>{login.get(), feedback.get(), settings.get(), longProxy.get(),
                                                          &world}) {
            QQmlEngine::setObjectOwnership(o, QQmlEngine::CppOwnership);
        }
        auto* context = engine->rootContext();
        context->setContextProperty(QStringLiteral("testLoginViewModel"), login.get());
        context->setContextProperty(QStringLiteral("testFeedbackViewModel"), feedback.get());
        context->setContextProperty(QStringLiteral("testSettingViewModel"), settings.get());
        context->setContextProperty(QStringLiteral("testLongProxyViewModel"), longProxy.get());
        context->setContextProperty(QStringLiteral("testWorld"), &world);
    }
    void cleanupTestCase() { QCoreApplication::removeTranslator(&s.f.texts); }

private:
    simtest::Sim sim;
    ServiceFixture s;
    LocalStorage storage;
    HomeHooks hooks;
    World world;
    std::unique_ptr<LoginViewModel> login;
    std::unique_ptr<FeedbackViewModel> feedback;
    std::unique_ptr<HomeSettingViewModel> settings;
    std::unique_ptr<HomeLongProxyViewModel> longProxy;
};

QUICK_TEST_MAIN_WITH_SETUP(dialogs, Setup)

#include "tst_dialogs_main.moc"
