// The account, settings and long-term view models inside the real home
// controller: a registration signs in and starts the engine once, a saved
// port range and a static binding replace the controller's port list, the
// static menu offers the controller's ports.
#include "home_fixture.h"
#include "raw_http_server.h"

using namespace halden::app;

class ViewModelWiringTest : public QObject {
    Q_OBJECT

    std::unique_ptr<simtest::Sim> sim;

    QString email(int n) const { return QStringLiteral("wired%1@example.test").arg(n); }

private slots:
    void initTestCase() { sim = std::make_unique<simtest::Sim>(); }

    void registrationSignsInAndStartsTheEngineOnce() {
        HomeEnv env(*sim, static_cast<quint16>(simtest::FreePort()));
        env.f.config.saveBeginPort("30000");
        env.f.config.saveEndPort("30009");
        auto* vm = env->loginViewModel();
        int closed = 0;
        for (int n : {1, 2}) {
            vm->setProperty("registerEmail", email(n));
            vm->setProperty("registerPassword", "secret-1");
            vm->setProperty("registerConfirm", "secret-1");
            vm->registerAccount([&] { ++closed; });
            QTRY_COMPARE(closed, n);
            QTRY_VERIFY(env->isLogin());
            QCOMPARE(env->loginModel().info->email, email(n));
            QTRY_VERIFY(env.f.secure.items.value("LoginModel").contains(email(n)));
            QVERIFY(env.f.config.getIsLogin());
        }
        // A "start" with each account (the second hands its credentials
        // to the running engine); the user's data (the static lists among
        // it) is loaded after each sign-in.
        QTRY_COMPARE(env.host.starts.size(), 2);
        QTest::qWait(100);
        QCOMPARE(env.host.starts.size(), 2);
        QCOMPARE(env.host.starts.first().value("portNum"), QStringLiteral("10"));
        QCOMPARE(env.host.starts.last().value("username"), env->loginModel().info->username);
        QVERIFY(env.host.starts.first().value("username") != env.host.starts.last().value("username"));
        QTRY_VERIFY(sim->AdminGet("/admin/requests?path=/api/static_list").size() >= 2);
        QTRY_VERIFY(sim->AdminGet("/admin/requests?path=/v2/user/static_info").size() >= 2);
    }

    void portRangeAndStaticBindingReplaceTheControllersPortList() {
        // An engine that accepts every static binding.
        RawHttpServer engine;
        const QString ok = CryptoUtils::tolvaneEncrypto(R"({"code":0,"data":{},"msg":"OK"})");
        engine.script({{200, "text/html", ok.toUtf8(), {}, false}});
        HomeEnv env(*sim, static_cast<quint16>(QUrl(engine.base()).port()));
        env.link->engineStarted(env.enginePort);
        env.f.config.saveIsLogin(true);

        auto* settings = env->settingViewModel();
        settings->initializeSettings();
        settings->setProperty("beginPortController", "40000");
        settings->setProperty("endPortController", "40002");
        QVERIFY(settings->usePortRange());
        QCOMPARE(env->portForwardListModel().count(), 3);
        QCOMPARE(env->portForwardListModel().at(0).port, QStringLiteral("40000"));

        // The static menu lists the controller's ports and closes its popups.
        auto* longProxy = env->longProxyViewModel();
        env->showPersonalCenterView();
        QVERIFY(env->isShowPersonalCenter());
        LineModel exit;
        exit.ip = "203.0.113.7", exit.country = "United States", exit.city = "Austin", exit.forward = "f";
        longProxy->showIpMenu(Qt::RightButton, {}, HomeLongProxyViewModel::FromStaticList, exit, std::nullopt);
        QCOMPARE(longProxy->popupMenuItems().size(), 3);
        QVERIFY(!env->isShowPersonalCenter());

        bool bound = false;
        longProxy->setPortSession("40001", HomeLongProxyViewModel::FromStaticList, true, exit, std::nullopt,
                                  [&](bool ok) { bound = ok; });
        QTRY_VERIFY(bound);
        const auto entry = env->portForwardListModel().at(1);
        QCOMPARE(entry.type, std::optional<qint64>(4));
        QCOMPARE(entry.bindIP, std::optional<QString>("203.0.113.7"));
        // The form as the engine received it: "area" without blanks, no
        // sign-in stored, so an empty session.
        const QByteArray body = engine.received().first().body;
        QVERIFY2(body.startsWith("user_session="), body.constData());
        QVERIFY(body.contains("&session_id=&port=40001&area=UnitedStates&ip=203.0.113.7&forward=f&sync=0"));
        QVERIFY(body.endsWith("&sync=0"));
    }
};

QTEST_MAIN(ViewModelWiringTest)
#include "tst_view_model_wiring.moc"
