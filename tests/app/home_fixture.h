// The home controller over private stores, against haldensim, with a
// stand-in host that answers "start" and can run the real engine runner
// (haldenengine) with the arguments and the key it received, on free ports.
#pragma once

#include "engine_key.h"
#include "http/request_repository.h"
#include "pages/home/controller/home_controller.h"
#include "request_fixture.h"
#include "sim_harness.h"
#include "utils/crypto_utils.h"
#include "utils/local_storage.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// What the App's host does with "s5_proxy_plugin": records every "start"
// and "setApiKey" and, when asked, runs the engine with it (its key in the
// environment) and answers with the control port once its control API is
// up, or (`answerBeforeEngine`) answers at once and only then starts the
// engine. `failNext` answers the next "start" or "setApiKey" with an error.
// (The host's own choice of another port is tested with its real plug-in.)
struct FakeHost {
    halden::channel::BinaryMessenger messenger;
    halden::channel::MethodChannel channel{QStringLiteral("s5_proxy_plugin"), messenger};
    QList<halden::channel::Arguments> starts;
    QStringList keys;  // "setApiKey"
    std::function<void()> onSetApiKey;
    bool runEngine = false;
    bool failNext = false;
    bool answerBeforeEngine = false;
    std::vector<std::string> engineEnv;
    std::unique_ptr<simtest::Child> engine;

    FakeHost() {
        messenger.setMethodCallHandler(channel.name(), [this](const halden::channel::MethodCall& call,
                                                              halden::channel::ReplyHandler reply) {
            using halden::channel::MethodResult;
            const bool refuse = std::exchange(failNext, false);
            if (call.method == QLatin1String("setApiKey")) {
                if (refuse) return reply(MethodResult::error("refused", "refused by the test"));
                if (onSetApiKey) onSetApiKey();
                keys << call.arguments.value(QStringLiteral("apiKey"));
                return reply(MethodResult::text({}));
            }
            if (call.method != QLatin1String("start")) return reply(MethodResult::text({}));
            starts << call.arguments;
            if (refuse) return reply(MethodResult::error("start_failed", "refused by the test"));
            const QString port = call.arguments.value(QStringLiteral("apiPort"));
            // A later start goes to the engine already running (the real
            // host's engine takes the new credentials over; this child keeps its own).
            if (runEngine && !engine && answerBeforeEngine) {
                reply(MethodResult::text(port));
                return spawnEngine(call.arguments, port);
            }
            if (runEngine && !engine) startEngine(call.arguments, port);
            reply(MethodResult::text(port));
        });
    }

    void spawnEngine(const halden::channel::Arguments& a, const QString& apiPort) {
        auto arg = [&](const char* k) { return a.value(QLatin1String(k)).toStdString(); };
        std::vector<std::string> env = engineEnv;
        env.push_back("HALDEN_API_KEY=" + arg("apiKey"));
        engine = std::make_unique<simtest::Child>(
            std::vector<std::string>{HALDENENGINE_BIN, "--username", arg("username"), "--password", arg("password"),
                                     "--start-port", arg("startPort"), "--port-num", arg("portNum"), "--api-port",
                                     apiPort.toStdString(), "--server", arg("server"), "--session", arg("session")},
            env);
    }

    void startEngine(const halden::channel::Arguments& a, const QString& apiPort) {
        spawnEngine(a, apiPort);
        if (!engineAnswers(apiPort.toInt(), 6000, a.value(QStringLiteral("apiKey")).toStdString())) {
            qWarning("engine did not come up: %s", engine->Output().c_str());
        }
    }
};

// One test's world: private stores, the request layer against the sim, the
// engine link (the control port asked for and the test's key), the
// stand-in host, and controllers made on demand (one per App run) with a
// settable clock. The engine port is a free one unless a test needs the
// real engine's.
struct HomeEnv {
    RequestFixture f;
    const simtest::Sim& sim;
    quint16 enginePort;
    // Where the link keeps a new key ("New key").
    QTemporaryDir keyDir;
    std::unique_ptr<halden::app::EngineLink> link;
    halden::app::RequestRepository repo;
    halden::app::LocalStorage storage{*f.prefs};
    FakeHost host;
    // The controller's clock: the real one unless a time is set.
    std::optional<qint64> fixedNow;
    // How long a controller waits for the engine after a start.
    std::chrono::milliseconds engineReadyTimeout{10000};
    // How dead exits are replaced (checks and limits).
    halden::app::ExitHealOptions heal;
    QString copied;
    bool copiedAny = false;
    QStringList opened;  // addresses handed to the browser
    std::unique_ptr<halden::app::HomePageController> home;
    // The desktop's proxy as the controllers see it: none unless a test
    // gives a back-end, so no test ever changes the machine's own setting.
    std::function<halden::app::SystemProxyChoice()> systemProxy;
    QTemporaryDir systemProxyDir;

    // `engine`: another link than the App's own engine asked for `port`.
    HomeEnv(const simtest::Sim& s, quint16 port, std::unique_ptr<halden::app::EngineLink> engine = nullptr)
        : sim(s),
          enginePort(port),
          link(engine ? std::move(engine)
                      : std::make_unique<halden::app::EngineLink>(
                            port, kTestApiKey, std::make_unique<halden::app::ApiKeyFile>(keyDir.path()))),
          repo(f.request, f.config,
               halden::app::ServiceBases{QString::fromStdString(s.account), QString::fromStdString(s.resource)},
               *link) {
        host.engineEnv = {"HALDEN_RESOURCE_BASE_URL=" + s.resource, "HALDEN_ACCOUNT_BASE_URL=" + s.account};
        newRun();
    }

    // A new controller over the same stores, as at the next start.
    halden::app::HomePageController& newRun() {
        home.reset();
        halden::app::HomeOptions o;
        o.now = [this] { return fixedNow.value_or(QDateTime::currentSecsSinceEpoch()); };
        o.deviceIp = [] { return QStringLiteral("192.168.1.5"); };
        o.machineId = [] { return QStringLiteral("machine-guid-1"); };
        o.copyToClipboard = [this](const QString& text) { copied = text, copiedAny = true; };
        o.openUrl = [this](const QUrl& url) { return opened << url.toString(), true; };
        o.appVersion = QStringLiteral("1.2.3");
        o.engineReadyTimeout = engineReadyTimeout;
        o.heal = heal;
        o.systemProxy = systemProxy ? systemProxy : [] {
            return halden::app::SystemProxyChoice{nullptr, QStringLiteral("No desktop in tests")};
        };
        o.systemProxySavedPath = systemProxyDir.filePath(QStringLiteral("system-proxy-saved.json"));
        home = std::make_unique<halden::app::HomePageController>(
            [this]() -> halden::app::RequestRepository& { return repo; },
            halden::app::HomeServices{f.config, storage, f.toast, &f.texts, host.channel, nullptr}, o);
        return *home;
    }
    halden::app::HomePageController* operator->() { return home.get(); }
};
