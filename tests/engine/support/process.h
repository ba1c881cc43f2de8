// Test support: child processes, free ports and a blocking HTTP client.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace halden::test {

// A child process whose standard output (and error) is collected.
class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Everything printed so far.
    std::string output() const;
    // Waits until the output contains `text`; false on timeout or exit.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits for the process to end; returns its exit status, -1 on timeout.
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void kill();

private:
    void readLoop(int fd);
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = 0;
    mutable std::mutex mutex_;
    std::string output_;
    std::thread reader_;
};

// A blocking connection to 127.0.0.1:port with send and receive time limits;
// -1 when it cannot connect.
int connectTo(int port, int timeoutSeconds = 5);
// The same from the loopback address `from` (e.g. "127.0.0.2"): another
// peer, as the engine sees it.
int connectFrom(const std::string& from, int port, int timeoutSeconds = 5);

// A TCP port that was free a moment ago.
int freePort();
// `count` consecutive ports that were free a moment ago.
int freePortRange(int count);

// The control API key of every engine the tests start (HALDEN_API_KEY). The
// requests below send it as the header "X-Halden-Key" unless they go through
// a proxy or their extra headers name "X-Halden-Key" themselves ("X-Halden-Key:"
// alone sends none).
inline const std::string kTestApiKey = "5b1f0c9e2d8a4f7b6c3e1a0d9f8b7c6e5d4c3b2a1f0e9d8c7b6a5f4e3d2c1b0a";

struct HttpReply {
    long status = 0;
    std::string contentType;
    std::string body;
    std::string error;
};
HttpReply httpGet(const std::string& url);
// GET through a proxy given as a curl proxy URL ("socks5h://127.0.0.1:N", "http://127.0.0.1:N").
HttpReply httpGetVia(const std::string& url, const std::string& proxy, bool tunnel = false);
HttpReply httpPost(const std::string& url, const std::map<std::string, std::string>& form);
// The URL-encoded body httpPost sends for `form`.
std::string formBody(const std::map<std::string, std::string>& form);
// Raw body with an explicit content type.
HttpReply httpPostRaw(const std::string& url, const std::string& body, const std::string& contentType);

// Any method and body, with extra header lines ("Name: value").
HttpReply httpRequest(const std::string& method, const std::string& url, const std::string& body,
                      const std::vector<std::string>& headers);

// The first IPv4 address of an interface that is up and not loopback ("" when
// the machine has none): a peer address that is not loopback, for tests of
// what the engine serves to other machines.
std::string lanAddress();

// Descriptors of process `pid` beyond the standard streams that are sockets
// or pipes without close-on-exec, as "fd -> target" texts.
std::vector<std::string> inheritableDescriptors(int pid);

// Directory of the test binaries (where haldenengine lives too).
std::string binDir();

}  // namespace halden::test
