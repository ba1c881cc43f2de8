// ctest "metrics_promtool": Prometheus's own promtool reads what the engine
// and its documentation give a Prometheus:
// - a real engine's "/metrics" reply, with ports bound, healthy, unhealthy
//   and unknown, a relay open and front refusals counted;
// - the text writer's output for label values that need escaping;
// - the scrape job of docs/gateway.md (check config), and its alert rules
//   (check rules, and the cases of gateway_alerts.test.yml).
// Exits 77 (skipped) when promtool is missing (Debian package prometheus).
#include "net/prom_text.h"
#include "proxy_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

using namespace halden::test;
namespace fs = std::filesystem;

namespace {

// Tries the PATH entries in order and takes the first executable match, as a shell would. An unset
// PATH reads as an empty string, so the loop never runs and the empty result makes main() skip.
std::string promtoolPath() {
    std::istringstream dirs(std::getenv("PATH") ? std::getenv("PATH") : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = dir + "/promtool";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// The scratch directory and failure count that the checks share. Every run() overwrites the same
// "stdin" and "output" files in `dir`, so runs must follow one another.
struct Check {
    fs::path dir;
    std::string promtool;
    int failures = 0;

    // Runs promtool with `args` (and `input` on its standard input); a
    // failure prints what it said.
    void run(const std::string& what, const std::string& args, const std::string& input = {}) {
        const fs::path in = dir / "stdin";
        const fs::path out = dir / "output";
        // The temporary stream closes at the end of this statement, so the input is on disk before
        // the shell opens it. Empty input still creates the file, which the "<" redirection needs.
        std::ofstream(in) << input;
        // Changing into `dir` first lets `args` name files there without a path, as "check config
        // prometheus.yml" does.
        const std::string command = "cd '" + dir.string() + "' && '" + promtool + "' " + args + " < '" + in.string() +
                                    "' > '" + out.string() + "' 2>&1";
        // This is a wait status, not the plain exit code: on Linux an exit code of 1 is printed as
        // 256.
        const int status = std::system(command.c_str());
        std::ifstream said(out);
        const std::string text((std::istreambuf_iterator<char>(said)), std::istreambuf_iterator<char>());
        if (status == 0) {
            std::cout << "ok: " << what << "\n";
            return;
        }
        ++failures;
        std::cout << "FAILED: " << what << " (promtool " << args << ", status " << status << "):\n"
                  << text << "\n--- input ---\n"
                  << input << "\n";
    }
};

// The body of the first ```yaml block after the heading `heading` of the
// document; empty when there is none.
std::string yamlAfter(const std::string& doc, const std::string& heading) {
    // The newlines on both sides make the heading match only as a whole line: "## Metrics" is not
    // found inside "### Metrics".
    const auto at = doc.find("\n" + heading + "\n");
    if (at == std::string::npos) return {};
    const auto open = doc.find("```yaml\n", at);
    // `at` is the newline before the heading itself, so the search starts one further on or it
    // would find this same heading. A block beyond the next "## " belongs to another section and
    // counts as none.
    const auto next = doc.find("\n## ", at + 1);
    if (open == std::string::npos || (next != std::string::npos && open > next)) return {};
    // 8 is the length of the opening fence: three backticks, "yaml" and the newline.
    const auto body = open + 8;
    const auto close = doc.find("```", body);
    return close == std::string::npos ? std::string() : doc.substr(body, close - body);
}

// A file that cannot be opened gives an empty string; main() then finds no yaml block in it and
// counts a failure.
std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string engineMetrics() {
    ProxyEngine engine;
    RecordingUpstream up;
    const int healthy = freePort(), unhealthy = freePort();
    engine.bindRotating(healthy, "127.0.0.1:" + std::to_string(up.port()), "0");
    // Nothing is expected to listen at this forward address, so the three dials below fail in a
    // row, which turns the port unhealthy.
    engine.bindRotating(unhealthy, "127.0.0.1:" + std::to_string(freePort()), "0");
    for (int i = 0; i < 3; ++i) {
        const int fd = connectTo(unhealthy);
        socks5Connect(fd, "target.test", 80);
        // Waits for the engine to end this connection before the next dial starts.
        recvUntilClose(fd);
        ::close(fd);
    }
    const int relay = connectTo(healthy);
    socks5Connect(relay, "target.test", 80);
    // Reading the upstream's nine-byte greeting, "upstream\n", shows that the tunnel is up. The
    // socket stays open until the reply is fetched, so that the metrics include an open relay.
    recvExactly(relay, 9);
    const std::string body = httpGet(engine.engine.apiUrl("/metrics")).body;
    ::close(relay);
    return body;
}

}  // namespace

int main() {
    Check check;
    check.promtool = promtoolPath();
    if (check.promtool.empty()) {
        std::cout << "promtool missing (Debian package prometheus): skipped\n";
        return 77;
    }
    // A writable array, because mkdtemp replaces the X's in place.
    char dir[] = "/tmp/metrics-promtool-XXXXXX";
    if (::mkdtemp(dir) == nullptr) return 1;
    check.dir = dir;

    const std::string metrics = engineMetrics();
    // promtool judges the form of the text, not which series it holds, so a reply lacking port
    // health has to be caught here.
    if (metrics.find("halden_port_healthy{") == std::string::npos) {
        std::cout << "FAILED: the engine's reply has no port health:\n" << metrics << "\n";
        ++check.failures;
    }
    check.run("the engine's /metrics", "check metrics", metrics);

    halden::net::PromText tricky;
    tricky.family("halden_test_total", halden::net::PromText::Type::Counter, "Help with \\ and\na second line.");
    // The city holds quotes, a backslash followed by the letter n, and then a real newline, which
    // the writer must keep apart. The isp has non-ASCII text and the characters that delimit
    // labels.
    tricky.sample({{"city", "Saint \"Paul\"\\n\nnext"}, {"isp", "Zürich {a=b,c}"}}, std::uint64_t{7});
    tricky.family("halden_test_ratio", halden::net::PromText::Type::Gauge, "A ratio.");
    tricky.sample({}, 0.1);
    check.run("the writer's escaping", "check metrics", tricky.text());

    const std::string doc = readFile(fs::path(HALDEN_SOURCE_DIR) / "docs" / "gateway.md");
    std::string job = yamlAfter(doc, "## Metrics");
    const std::string keyPath = "/etc/prometheus/haldenrelay-api-key";
    if (job.empty() || job.find(keyPath) == std::string::npos) {
        std::cout << "FAILED: docs/gateway.md has no scrape job reading " << keyPath << " under \"## Metrics\"\n";
        ++check.failures;
    } else {
        std::ofstream(check.dir / "key") << "a-key\n";
        // The config check wants the key file to exist, so the documented path is swapped for the
        // one just written. Only the first mention is replaced; the test above ensures there is
        // one, since replace() throws on npos.
        job.replace(job.find(keyPath), keyPath.size(), (check.dir / "key").string());
        std::ofstream(check.dir / "prometheus.yml") << job;
        check.run("the scrape job of docs/gateway.md", "check config prometheus.yml");
    }
    const std::string rules = yamlAfter(doc, "## Alerts");
    if (rules.empty()) {
        std::cout << "FAILED: docs/gateway.md has no rules under \"## Alerts\"\n";
        ++check.failures;
    } else {
        std::ofstream(check.dir / "gateway-alerts.yml") << rules;
        // promtool resolves rule files named in a test file against that file's directory, hence
        // the copy beside the extracted rules.
        fs::copy_file(fs::path(HALDEN_SOURCE_DIR) / "tests" / "engine" / "gateway_alerts.test.yml",
                      check.dir / "gateway_alerts.test.yml");
        check.run("the alert rules of docs/gateway.md", "check rules gateway-alerts.yml");
        check.run("the alert rules' cases", "test rules gateway_alerts.test.yml");
    }
    fs::remove_all(check.dir);
    return check.failures == 0 ? 0 : 1;
}
