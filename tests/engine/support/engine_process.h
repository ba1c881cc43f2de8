// Runs the headless engine as a child process against local fakes.
#pragma once

#include "process.h"

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace halden::test {

inline const std::string kTestKey = "Xk3Lm9Qa2Wz7";

struct EngineOptions {
    std::string username = "alice";
    std::string password = "secret";
    int portNum = 3;
    std::string session = "sess-1";
    std::string resourceBaseUrl = "http://127.0.0.1:1";  // unreachable unless a fake is given
    std::string accountBaseUrl = "http://127.0.0.1:1";
    std::string apiForward;
    std::string server = "127.0.0.1";
    std::map<std::string, std::string> env;              // extra variables
    // The program in the binary folder taking the runner's options, and
    // options of its own after them.
    std::string program = "haldenengine";
    std::vector<std::string> extraArgs;
    // Runs the engine through this command (e.g. {"/usr/bin/prlimit", "--nofile=64:64", "--"}).
    std::vector<std::string> wrapper;
};

class EngineProcess {
public:
    explicit EngineProcess(EngineOptions options = {});

    int startPort() const { return startPort_; }
    int apiPort() const { return apiPort_; }
    std::string apiUrl(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(apiPort_) + path;
    }
    ChildProcess& process() { return *process_; }

    HttpReply post(const std::string& path, const std::map<std::string, std::string>& form = {}) const {
        return httpPost(apiUrl(path), form);
    }
    // POST and unscramble the reply of a binding route.
    nlohmann::ordered_json postScrambled(const std::string& path, const std::map<std::string, std::string>& form) const;

private:
    int startPort_ = 0;
    int apiPort_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

// Scrambles with the test key and the time-stamped encoder.
std::string scramble(const std::string& plain);
std::string unscramble(const std::string& text);

}  // namespace halden::test
