// haldensim with a demo account and the real engine runner signed in to it
// (its control API on a free port, the tests' key), for view models that
// read the engine: `bind` binds local ports to exits of the service as
// another program would, through "/v1/ips".
#pragma once

#include "engine_key.h"
#include "http/engine_link.h"

#include <QUrl>

#include <memory>

struct EngineRunnerFixture {
    std::unique_ptr<simtest::Sim> sim;
    std::unique_ptr<simtest::Child> engine;
    std::unique_ptr<halden::app::EngineLink> link;
    int api = 0;

    // Starts both; false (with the reason logged) when either did not come up.
    bool start(const std::string& user, const std::string& password) {
        sim = std::make_unique<simtest::Sim>(std::vector<std::string>{"--demo-user", user, "--demo-password", password});
        const auto login = simtest::Http(sim->account + "/v2/user/login", {{"email", user}, {"password", password}});
        const std::string session = login.json()["data"].value("session_id", std::string());
        if (session.empty()) {
            qWarning("sign-in failed: %s", login.body.c_str());
            return false;
        }
        api = simtest::FreePort();
        const std::vector<std::string> argv{HALDENENGINE_BIN, "--username", user, "--start-port",
                                            std::to_string(simtest::FreePort()), "--port-num", "1", "--api-port",
                                            std::to_string(api), "--session", session};
        engine = std::make_unique<simtest::Child>(
            argv, std::vector<std::string>{"HALDEN_RESOURCE_BASE_URL=" + sim->resource,
                                           "HALDEN_ACCOUNT_BASE_URL=" + sim->account,
                                           "HALDEN_ENGINE_PASSWORD=" + password, kTestKeyEnv});
        if (!engineAnswers(api, 15000)) return false;
        link = std::make_unique<halden::app::EngineLink>(static_cast<quint16>(api), kTestApiKey);
        link->engineStarted(static_cast<quint16>(api));
        return true;
    }

    bool bind(int port, int count = 1) const {
        const auto r = simtest::Http("http://127.0.0.1:" + std::to_string(api) + "/v1/ips?port=" +
                                         std::to_string(port) + "&num=" + std::to_string(count) +
                                         "&t=json&key=" + halden::test::kTestApiKey,
                                     {}, {}, false);
        if (r.body.find("\"code\":1") == std::string::npos) qWarning("binding failed: %s", r.body.c_str());
        return r.body.find("\"code\":1") != std::string::npos;
    }

    // The account service's port: fetches through a bound port go there.
    int accountPort() const { return QUrl(QString::fromStdString(sim->account)).port(); }

    // GET `path` of the control API, naming the key.
    simtest::Json get(const std::string& path) const {
        return simtest::Http("http://127.0.0.1:" + std::to_string(api) + path, {},
                             {"X-Halden-Key: " + halden::test::kTestApiKey}, false)
            .json();
    }

    ~EngineRunnerFixture() {
        if (engine) engine->Stop();
    }
};
