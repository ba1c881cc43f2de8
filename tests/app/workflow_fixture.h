// One workflow's world: private stores, the request layer against
// haldensim, an engine stand-in that answers binds after a delay, the port
// bindings over them, and the context every workflow takes (with a settable
// clock and a counted sign-in dialog).
#pragma once

#include "channel/method_channel.h"
#include "fake_engine.h"
#include "plugin/s5_proxy_plugin.h"
#include "pages/home/viewModel/home_search_view_model.h"
#include "ports/port_bindings.h"
#include "service_fixture.h"
#include "sim_harness.h"
#include "utils/local_storage.h"
#include "workflows/workflow_context.h"

#include <QDateTime>

inline const QString kWorkflowUser = QStringLiteral("demo_user");
inline const QString kWorkflowPassword = QStringLiteral("demo pass&1");

// haldensim with the demo account the worlds sign in with.
inline std::unique_ptr<simtest::Sim> workflowSim() {
    return std::make_unique<simtest::Sim>(std::vector<std::string>{
        "--demo-user", kWorkflowUser.toStdString(), "--demo-password", kWorkflowPassword.toStdString()});
}

struct WorkflowWorld {
    FakeEngine engine;
    ServiceFixture s;
    halden::app::LocalStorage storage{*s.f.prefs};
    std::optional<qint64> fixedNow;
    QString copied;
    halden::app::HomeOptions options;
    halden::app::PortBindings ports;
    int loginPages = 0;
    halden::app::WorkflowContext ctx;
    halden::app::HomeSearchViewModel search;

    explicit WorkflowWorld(simtest::Sim& sim)
        : s(sim, engine.port()),
          options(makeOptions()),
          ports(storage, s.f.config, [this]() -> halden::app::RequestRepository& { return s.repo; },
                {options.now, options.machineId}),
          ctx{s.f.config, storage, s.f.toast, &s.f.texts,
              [this]() -> halden::app::RequestRepository& { return s.repo; }, options, ports, [this] { ++loginPages; }},
          search(s.f.config, storage, s.repo) {
        engine.bindDelayMs = 20;
    }

    halden::app::HomeOptions makeOptions() {
        halden::app::HomeOptions o;
        o.now = [this] { return fixedNow.value_or(QDateTime::currentSecsSinceEpoch()); };
        o.deviceIp = [] { return QStringLiteral("192.168.1.5"); };
        o.machineId = [] { return QStringLiteral("machine-guid-1"); };
        o.copyToClipboard = [this](const QString& text) { copied = text; };
        o.openUrl = [](const QUrl&) { return true; };
        o.appVersion = QStringLiteral("1.2.3");
        return o.withDefaults();
    }
    void signIn() { s.signIn(kWorkflowUser, kWorkflowPassword); }
    // Ports first..first+count-1 in the store, all free.
    void freeRange(int first, int count) {
        s.f.config.saveBeginPort(QString::number(first));
        s.f.config.saveEndPort(QString::number(first + count - 1));
        storage.freePortForwardList();
        ports.reload();
    }
    size_t count(const std::string& path) const { return s.recorded(path).size(); }
    void fault(const simtest::Json& body) { QVERIFY(s.sim.Admin("/admin/fault", body).value("ok", false)); }
};

inline halden::app::LineModel workflowLine(const QString& ip) {
    halden::app::LineModel l;
    l.ip = ip, l.sn = "sn-" + ip, l.server = "srv", l.forward = "f", l.code = "US", l.country = "United States";
    l.state = "TX", l.city = "Austin";
    return l;
}

// The host's side of "s5_proxy_plugin": records every "start" and answers
// with the port of `engine` (which stands in for the engine it starts).
struct FakeHostChannel {
    halden::channel::BinaryMessenger messenger;
    halden::channel::MethodChannel channel{QStringLiteral("s5_proxy_plugin"), messenger};
    halden::app::S5ProxyPlugin plugin{channel};
    QList<halden::channel::Arguments> starts;

    explicit FakeHostChannel(const FakeEngine& engine) {
        messenger.setMethodCallHandler(channel.name(), [this, &engine](const halden::channel::MethodCall& call,
                                                                       halden::channel::ReplyHandler reply) {
            using halden::channel::MethodResult;
            if (call.method == QLatin1String("start")) starts << call.arguments;
            reply(MethodResult::text(QString::number(engine.port())));
        });
    }
};
