// The request layer and the service catalogue against a haldensim child
// process, with helpers for what the stand-in recorded.
#pragma once

#include "common/periodic_timer.h"
#include "engine_key.h"
#include "http/request_repository.h"
#include "request_fixture.h"
#include "sim_harness.h"

#include <QTest>

// A recorded text; "<dump>" for anything else (a missing field reads as null).
inline QString q(const simtest::Json& j) {
    return j.is_string() ? QString::fromStdString(j.get<std::string>())
                         : "<" + QString::fromStdString(j.dump()) + ">";
}

// A repeating timer the test ticks by hand.
class ManualTimer : public halden::app::PeriodicTimer {
public:
    void start(std::chrono::milliseconds interval, std::function<void()> tick) override {
        m_interval = interval;
        m_tick = std::move(tick);
        m_active = true;
    }
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }
    void fire(int times = 1) {
        for (int i = 0; i < times && m_active; ++i) m_tick();
    }
    std::chrono::milliseconds interval() const { return m_interval; }

private:
    std::function<void()> m_tick;
    std::chrono::milliseconds m_interval{0};
    bool m_active = false;
};

struct ServiceFixture {
    simtest::Sim& sim;
    RequestFixture f;
    // An engine that holds `enginePort` and takes the tests' key.
    halden::app::EngineLink engine;
    halden::app::RequestRepository repo;

    explicit ServiceFixture(simtest::Sim& s, quint16 enginePort = 9)
        : sim(s),
          engine(enginePort, kTestApiKey),
          repo(f.request, f.config,
               halden::app::ServiceBases{QString::fromStdString(s.account), QString::fromStdString(s.resource)},
               engine) {
        engine.engineStarted(enginePort);
        sim.Admin("/admin/fault/clear", simtest::Json::object());
        sim.Admin("/admin/records/clear", simtest::Json::object());
    }

    simtest::Json recorded(const std::string& path) const {
        return sim.AdminGet("/admin/requests?path=" + path);
    }
    // The "operate" tags of the operation log, in the order received.
    QStringList operateTags() const {
        QStringList tags;
        for (const auto& r : recorded("/log/operate")) tags << q(r["form"].value("operate", simtest::Json("")));
        return tags;
    }
    // Signs in through the catalogue and stores the record and the flag as
    // the sign-in does.
    halden::app::LoginModel signIn(const QString& email, const QString& password) {
        // Shared with the reply handler: a reply that comes after the wait
        // gave up must not write into this frame.
        auto got = std::make_shared<std::optional<halden::app::LoginModel>>();
        repo.login(email, password, [got](const halden::app::LoginModel& m) { *got = m; });
        if (!QTest::qWaitFor([&] { return got->has_value(); }, 10000)) return {};
        f.secure.items.insert(QStringLiteral("LoginModel"), halden::app::jsonText((*got)->toJson()));
        // The request layer may have read the store before the record was
        // there: keep its in-memory copy current too.
        f.config.saveLoginModel(**got);
        f.config.saveIsLogin(true);
        return **got;
    }
};
