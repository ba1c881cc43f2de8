/*
 * Starts a program from the binary folder on free local ports, and the constructor returns only
 * once its control API answers. A failed start is retried with new ports, and after five attempts
 * the constructor throws. Later requests go to the API port of the attempt that succeeded, and
 * binding replies are decoded with the key given to the child.
 */
#include "engine_process.h"

#include "util/util.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace halden::test {

std::string scramble(const std::string& plain) { return util::TvEncode(plain, kTestKey); }
std::string unscramble(const std::string& text) { return util::TvDecode(text, kTestKey); }

EngineProcess::EngineProcess(EngineOptions o) {
    std::map<std::string, std::string> env = {
        {"HALDEN_CODEC_KEY", kTestKey},
        {"HALDEN_RESOURCE_BASE_URL", o.resourceBaseUrl},
        {"HALDEN_ACCOUNT_BASE_URL", o.accountBaseUrl},
        {"HALDEN_API_KEY", kTestApiKey},
    };
    // The caller's entries go in last, so they replace the defaults above, the codec key included.
    for (const auto& [k, v] : o.env) env[k] = v;
    for (int attempt = 0; attempt < 5; ++attempt) {
        startPort_ = freePortRange(o.portNum);
        apiPort_ = freePort();
        // The API port must lie outside the engine's range: with start 5000 and three ports, 5001
        // is refused and 5003 accepted. A clash uses up one attempt.
        if (apiPort_ >= startPort_ && apiPort_ < startPort_ + o.portNum) continue;
        // The runner takes the password from its environment (never from
        // the command line, where every local user would see it).
        std::vector<std::string> args{"--username", o.username};
        if (o.program == "haldenengine") {
            env["HALDEN_ENGINE_PASSWORD"] = o.password;
        } else {
            args.insert(args.end(), {"--password", o.password});
        }
        args.insert(args.end(), {"--start-port",
                                     std::to_string(startPort_), "--port-num", std::to_string(o.portNum),
                                     "--api-port", std::to_string(apiPort_), "--session", o.session,
                                     "--api-forward", o.apiForward,
                                     "--server", o.server});
        args.insert(args.end(), o.extraArgs.begin(), o.extraArgs.end());
        // HALDEN_TEST_WRAPPER runs the engine under a tool, e.g. "/usr/bin/valgrind -q".
        std::string program = binDir() + "/" + o.program;
        std::vector<std::string> words = o.wrapper;
        if (const char* w = std::getenv("HALDEN_TEST_WRAPPER"); w != nullptr && *w != '\0') {
            std::istringstream in(w);
            for (std::string word; in >> word;) words.push_back(word);
        }
        // The first word becomes the program and the rest go before the engine's path:
        // "/usr/bin/valgrind -q" runs valgrind with -q, the engine, then its options. Words from
        // the variable follow those of o.wrapper.
        if (!words.empty()) {
            args.insert(args.begin(), program);
            args.insert(args.begin(), words.begin() + 1, words.end());
            program = words.front();
        }
        process_ = std::make_unique<ChildProcess>(program, args, env);
        if (!process_->waitForOutput("Started", std::chrono::seconds(30))) continue;
        // The control API answers once it listens (with its refusal, when
        // the engine's key is not the test's).
        for (int i = 0; i < 1000; ++i) {
            const long status = httpPost(apiUrl("/api/get_server_status"), {}).status;
            if (status == 200 || status == 401) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // process_ is still null if every attempt ended in a port clash.
    throw std::runtime_error("engine did not start: " + (process_ ? process_->output() : std::string()));
}

nlohmann::ordered_json EngineProcess::postScrambled(const std::string& path,
                                                    const std::map<std::string, std::string>& form) const {
    HttpReply r = post(path, form);
    // An error reply is thrown with the engine's output before any decoding is tried.
    if (r.status != 200) {
        throw std::runtime_error("status " + std::to_string(r.status) + " " + r.error + "; engine output:\n" +
                                 process_->output());
    }
    return nlohmann::ordered_json::parse(unscramble(r.body));
}

}  // namespace halden::test
