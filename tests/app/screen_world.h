// The screens' world for tests and screenshots: haldensim with a demo
// account, the home controller over private stores against it (see
// home_fixture.h), and a QML helper object to sign in and wait.
#pragma once

#include "home_fixture.h"
#include "support/process.h"

#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>

#include <memory>

inline const char* kDemoUser = "demo";
inline const char* kDemoPassword = "demo-pass-7";

class ScreenWorld : public QObject {
    Q_OBJECT
public:
    explicit ScreenWorld(QObject* parent = nullptr)
        : QObject(parent),
          sim({"--demo-user", kDemoUser, "--demo-password", kDemoPassword}),
          env(sim, static_cast<quint16>(halden::test::freePort())) {}

    // Hands the controller and the toast layer to QML under the names the
    // App's root uses, and this object as `screenWorld`.
    void publish(QQmlEngine* engine) {
        engine->rootContext()->setContextProperty(QStringLiteral("homePageController"), env.home.get());
        engine->rootContext()->setContextProperty(QStringLiteral("toastLayer"), &env.f.toast);
        engine->rootContext()->setContextProperty(QStringLiteral("screenWorld"), this);
    }

    // Signs the demo account in through the controller's sign-in fields and
    // waits for the first page of lines.
    Q_INVOKABLE bool signIn() {
        env->setAccountTextController(QString::fromLatin1(kDemoUser));
        env->setPasswordTextController(QString::fromLatin1(kDemoPassword));
        env->login();
        return QTest::qWaitFor([this] { return env->isLogin() && env->lineList()->count() > 0; }, 15000);
    }
    Q_INVOKABLE bool waitFor(const QString& what, int count = 1) {
        return QTest::qWaitFor([&] {
            if (what == u"lines") return env->lineList()->count() >= count;
            if (what == u"today") return env->todayList()->count() >= count;
            if (what == u"favorites") return env->favoriteList()->count() >= count;
            if (what == u"ports") return env->portForwardList()->count() >= count;
            return false;
        }, 15000);
    }
    // Starts the controller as at launch over the port range 30000..30049
    // and signs the demo account in.
    bool startSignedIn() {
        env.f.config.saveBeginPort(QStringLiteral("30000"));
        env.f.config.saveEndPort(QStringLiteral("30049"));
        env.newRun();
        env->onInit();
        return signIn();
    }
    // Takes the first `count` exits of the static list for the account (as
    // binding them to ports would), so the used list has rows.
    Q_INVOKABLE bool takeStaticExits(int count) {
        auto* vm = env->longProxyViewModel();
        if (!QTest::qWaitFor([&] { return vm->staticList().size() >= count; }, 15000)) return false;
        for (int i = 0; i < count; ++i) {
            auto outcome = ::waitFor<halden::app::Json>([&](halden::app::Done<halden::app::Json> done) {
                env.repo.putStaticRequest(vm->staticList().at(i).ip, QStringLiteral("us"), 1,
                                          std::move(done));
            });
            if (outcome.error) return false;
        }
        return true;
    }
    Q_INVOKABLE QString copied() const { return env.copied; }
    // The keys the host was asked to hand the engine ("setApiKey").
    Q_INVOKABLE QStringList hostKeys() const { return env.host.keys; }
    Q_INVOKABLE QStringList toasts() const { return env.f.toast.toasts(); }
    Q_INVOKABLE QString resourceBase() const { return QString::fromStdString(sim.resource); }

    simtest::Sim sim;
    HomeEnv env;
};
