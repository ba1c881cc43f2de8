// Qt Quick Test runner for the port-forward list's live figures and the
// Connections view: the home controller against haldensim and the real
// engine runner, signed in, with the first port of its range bound to an
// exit. QML sees the controller as `homePageController`, the toast layer as
// `toastLayer`, the Connections view's model as `connectionsViewModel` (its
// traffic history fed from the engine's counters) and this world as
// `trafficWorld`, which sends traffic through the port, holds a connection
// open and sets how the upstream answers.
#include "memory_system_proxy.h"
#include "pages/connections/connections_view_model.h"
#include "screen_world.h"
#include "pages/connections/traffic_feed.h"

#include <QNetworkProxy>
#include <QTcpSocket>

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
        if (!QTest::qWaitFor([&] { return bound; }, 15000)) return false;
        startConnections();
        return true;
    }
    // The Connections view's model, with the ports' figures read every half
    // second into its traffic history (as the App does once a second).
    void startConnections() {
        m_feed = std::make_unique<halden::app::TrafficFeed>(env->ports()->figures(), m_history);
        m_feed->setInterval(500);
        m_feed->setRunning(true);
        connections = std::make_unique<halden::app::ConnectionsViewModel>(halden::app::ConnectionsViewModel::Services{
            *env.link, m_history, env.f.toast, [this](const QString& text) { env.copied = text; }});
        connections->setInterval(300);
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
    // The same as a plain HTTP proxy client.
    Q_INVOKABLE int fetchThroughHttp(int times) {
        int ok = 0;
        for (int i = 0; i < times; ++i) {
            ok += simtest::GetVia(sim.account + "/", "http://127.0.0.1:" + std::to_string(m_port)).status == 200;
        }
        return ok;
    }
    // A SOCKS5 connection through the port to the account service that
    // asks nothing, so it stays open; whether it still is.
    Q_INVOKABLE bool holdOpen() {
        m_held = std::make_unique<QTcpSocket>();
        m_held->setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), m_port));
        m_held->connectToHost(QStringLiteral("127.0.0.1"), QUrl(QString::fromStdString(sim.account)).port());
        return m_held->waitForConnected(10000);
    }
    Q_INVOKABLE bool heldOpen() const { return m_held && m_held->state() == QAbstractSocket::ConnectedState; }
    // Empties the engine's connection log (as at sign-out).
    Q_INVOKABLE void clearLog() const { engineCall(apiPort(), "/api/connection_log", {{"clear", "1"}}); }
    // Whether the engine keeps its connection log, as it says itself.
    Q_INVOKABLE bool engineKeepsLog() const {
        const auto r = simtest::Http("http://127.0.0.1:" + std::to_string(apiPort()) + "/api/connection_log", {},
                                     {"X-Halden-Key: " + halden::test::kTestApiKey}, false);
        return r.json()["data"].value("keep", false);
    }
    // How the upstream answers: "accept", "refuse", "drop" or "stall", with
    // each accepted CONNECT answered after `delayMs`.
    Q_INVOKABLE void setUpstream(const QString& mode, int delayMs) {
        sim.Admin("/admin/upstream", {{"mode", mode.toStdString()}, {"delay_ms", delayMs}});
    }

    std::unique_ptr<halden::app::ConnectionsViewModel> connections;

private:
    int apiPort() const { return env.host.starts.last().value(QStringLiteral("apiPort")).toInt(); }

    halden::app::TrafficHistory m_history;
    std::unique_ptr<halden::app::TrafficFeed> m_feed;
    std::unique_ptr<QTcpSocket> m_held;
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
        engine->rootContext()->setContextProperty(QStringLiteral("connectionsViewModel"),
                                                  m_world->connections.get());
    }
    void cleanupTestCase() { m_world.reset(); }

private:
    std::unique_ptr<TrafficWorld> m_world;
};

QUICK_TEST_MAIN_WITH_SETUP(traffic, Setup)

#include "tst_traffic_main.moc"
