// Qt Quick Test runner for the port-forward list's live figures: the home
// controller against haldensim and the real engine runner, signed in, with
// the first port of its range bound to an exit. QML sees the controller as
// `homePageController`, the toast layer as `toastLayer` and this world as
// `trafficWorld`, which sends traffic through the port and sets how the
// upstream answers.
#include "memory_system_proxy.h"
#include "screen_world.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(HaldenAppPlugin)

class TrafficWorld : public ScreenWorld {
    Q_OBJECT
public:
    bool start() {
        env.host.runEngine = true;
        m_port = halden::test::freePortRange(10);
        env.f.config.saveBeginPort(QString::number(m_port));
        env.f.config.saveEndPort(QString::number(m_port + 9));
        // The desktop's proxy setting in memory (the row menu's "Use as
        // system proxy"); the machine's own stays as it is.
        env.systemProxy = MemorySystemProxy::choice(m_desktop);
        env.newRun();
        env->onInit();
        if (!signIn()) return false;
        auto& host = env.host;
        if (!QTest::qWaitFor([&] { return !host.starts.isEmpty(); }, 15000)) return false;
        if (!engineAnswers(host.starts.last().value(QStringLiteral("apiPort")).toInt(), 15000)) return false;
        bool bound = false;
        env->setPortSession(QString::number(m_port), halden::app::SetPortType::formProxyList,
                            env->lineListModel().at(0), {}, false, {}, [&](bool ok) { bound = ok; });
        return QTest::qWaitFor([&] { return bound; }, 15000);
    }

    Q_INVOKABLE int boundPort() const { return m_port; }
    // The port the desktop's proxy points at (0: its own setting).
    Q_INVOKABLE int desktopProxyPort() const { return m_desktop->port; }
    // Fetches haldensim's start page `times` times through the port; the
    // number that came back whole.
    Q_INVOKABLE int fetchThrough(int times) {
        int ok = 0;
        for (int i = 0; i < times; ++i) {
            const auto r = simtest::GetVia(sim.account + "/", "socks5h://127.0.0.1:" + std::to_string(m_port));
            ok += r.status == 200 ? 1 : 0;
        }
        return ok;
    }
    // How the upstream answers: "accept", "refuse", "drop" or "stall", with
    // each accepted CONNECT answered after `delayMs`.
    Q_INVOKABLE void setUpstream(const QString& mode, int delayMs) {
        sim.Admin("/admin/upstream", {{"mode", mode.toStdString()}, {"delay_ms", delayMs}});
    }

private:
    int m_port = 0;
    std::shared_ptr<MemoryDesktop> m_desktop = std::make_shared<MemoryDesktop>();
};

class Setup : public QObject {
    Q_OBJECT
public slots:
    void qmlEngineAvailable(QQmlEngine* engine) {
        if (!m_world) {
            m_world = std::make_unique<TrafficWorld>();
            if (!m_world->start()) qFatal("the signed-in world with a bound port did not come up");
        }
        m_world->publish(engine);
        engine->rootContext()->setContextProperty(QStringLiteral("trafficWorld"), m_world.get());
    }
    void cleanupTestCase() { m_world.reset(); }

private:
    std::unique_ptr<TrafficWorld> m_world;
};

QUICK_TEST_MAIN_WITH_SETUP(traffic, Setup)

#include "tst_traffic_main.moc"
