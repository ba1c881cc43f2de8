// The control API key of the engines the App's tests start (in their
// HALDEN_API_KEY), and requests to such an engine that name it.
#pragma once

#include "sim_harness.h"

#include <QString>
#include <QTest>

#include <string>

inline const QString kTestApiKey = QString::fromStdString(halden::test::kTestApiKey);
inline const std::string kTestKeyEnv = "HALDEN_API_KEY=" + halden::test::kTestApiKey;

// A POST to the control API of the engine at `port`, naming `key`.
inline simtest::HttpResult engineCall(int port, const std::string& path, const simtest::Fields& form = {},
                                      const std::string& key = halden::test::kTestApiKey) {
    return simtest::Http("http://127.0.0.1:" + std::to_string(port) + path, form, {"X-Halden-Key: " + key});
}

// Waits up to about `ms` (events go on meanwhile) for the engine at `port`
// to answer its status.
inline bool engineAnswers(int port, int ms = 6000, const std::string& key = halden::test::kTestApiKey) {
    for (int waited = 0; waited < ms; waited += 20) {
        if (engineCall(port, "/api/get_server_status", {}, key).status == 200) return true;
        QTest::qWait(20);
    }
    return false;
}
