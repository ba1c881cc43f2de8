/*
 * Runs helper programs for tests and talks to them over TCP and HTTP on Linux. A child is spawned
 * with its output tied to a pipe; a reader thread drains that pipe into a mutex-guarded string
 * while the test's thread polls for text or for the exit. The polling methods share one record of
 * the exit, because a process can be reaped only once. The HTTP helpers all go through one
 * blocking curl call. The rest finds usable ports and addresses and inspects another process
 * through /proc.
 */
#include "process.h"

#include <strings.h>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

extern char** environ;

namespace halden::test {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env) {
    int fds[2];
    // Close-on-exec keeps both pipe ends out of other programs started meanwhile; the copies dup2
    // makes as descriptors 1 and 2 do not carry the flag, so the child keeps those.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);

    std::vector<std::string> argStore{program};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer into argStore, so it must be complete before this loop and stay alive
    // until the spawn; growing it later could move the strings. The same holds for envStore and
    // envp.
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Merging through a map lets an entry of env replace the inherited one instead of standing
    // beside it as a duplicate. Splitting at the first '=' keeps later ones in the value: "A=b=c"
    // becomes A with "b=c".
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env) merged[k] = v;
    std::vector<std::string> envStore;
    for (const auto& [k, v] : merged) envStore.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its own write end, or the reader would never see the end of the pipe
    // after the child exits.
    close(fds[1]);
    // posix_spawn returns the error number itself. Since a throwing constructor runs no destructor
    // and no reader exists yet, the read end is closed here.
    if (rc != 0) {
        close(fds[0]);
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    }
    reader_ = std::thread([this, fd = fds[0]] { readLoop(fd); });
}

ChildProcess::~ChildProcess() {
    kill();
    if (reader_.joinable()) reader_.join();
}

// Owns fd and closes it at the end. The lock is taken only after read returns, so output() is not
// held up while the child is silent.
void ChildProcess::readLoop(int fd) {
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        std::lock_guard lock(mutex_);
        output_.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
}

std::string ChildProcess::output() const {
    std::lock_guard lock(mutex_);
    return output_;
}

// Polls about every 10 ms. exited_ and status_ are not guarded by the mutex, so this method, wait
// and kill belong on one thread.
bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (output().find(text) != std::string::npos) return true;
        if (!exited_) {
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                // The exit is recorded because waitpid has now reaped the child: a later wait()
                // takes the status from here and kill() sends no signal.
                exited_ = true;
                status_ = st;
            }
        }
        if (exited_) {
            // The exit can be noticed before the reader has taken the last bytes from the pipe, so
            // it gets a moment before the final search.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return output().find(text) != std::string::npos;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

int ChildProcess::wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exited_ && std::chrono::steady_clock::now() < deadline) {
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
            exited_ = true;
            status_ = st;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!exited_) return -1;
    // Everything the child wrote is read once the pipe reaches its end.
    if (reader_.joinable()) reader_.join();
    // A child ended by a signal gives 128 plus its number, as shells do: SIGKILL (9) gives 137.
    // This keeps -1 for the timeout, which kill() relies on.
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

// Asks with SIGTERM and forces with SIGKILL after 3 s. The exited_ check matters because the
// kernel may reuse the number of a reaped process.
void ChildProcess::kill() {
    if (pid_ > 0 && !exited_) {
        ::kill(pid_, SIGTERM);
        if (wait(std::chrono::seconds(3)) == -1) {
            ::kill(pid_, SIGKILL);
            wait(std::chrono::seconds(3));
        }
    }
}

namespace {
// Binding to every local address makes a port count as taken when a listener holds it on just one
// of them. SO_REUSEADDR keeps old connections in TIME_WAIT from making it look taken.
bool portFree(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}
}  // namespace

int connectTo(int port, int timeoutSeconds) { return connectFrom("", port, timeoutSeconds); }

// The caller owns the returned descriptor. The local port stays 0, so the kernel picks one; an
// empty `from` leaves the source address to it as well.
int connectFrom(const std::string& from, int port, int timeoutSeconds) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    timeval tv{timeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (!from.empty()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (::inet_pton(AF_INET, from.c_str(), &local.sin_addr) != 1 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int freePort() { return freePortRange(1); }

int freePortRange(int count) {
    static std::mt19937 rng(std::random_device{}() ^ static_cast<unsigned>(getpid()));
    // The upper bound keeps the whole range below 30000: with count 10 the highest base is 29990
    // and its last port 29999. count must not exceed 10000.
    std::uniform_int_distribution<int> dist(20000, 30000 - count);
    for (int attempt = 0; attempt < 200; ++attempt) {
        int base = dist(rng);
        bool ok = true;
        for (int i = 0; i < count && ok; ++i) ok = portFree(base + i);
        if (ok) return base;
    }
    throw std::runtime_error("no free port range");
}

namespace {
// curl may deliver a body in several pieces, not null-terminated. Returning anything but the size
// received would abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
}

// A null body sends none, while an empty one still makes a POST of length 0. A failed transfer
// does not throw: error holds curl's text, and status stays 0 if no response arrived.
HttpReply perform(const std::string& url, const std::string* body, const std::string& contentType,
                  const std::string& proxy = {}, bool tunnel = false, const std::vector<std::string>& extra = {},
                  const std::string& method = {}) {
    HttpReply r;
    CURL* c = curl_easy_init();
    curl_slist* headers = nullptr;
    bool namesKey = false;
    for (const auto& h : extra) {
        headers = curl_slist_append(headers, h.c_str());
        // Compares the 12 characters of the name without regard to case. A caller's own line thus
        // replaces the default key, and curl sends no header for a name with nothing after its
        // colon.
        namesKey = namesKey || strncasecmp(h.c_str(), "X-Halden-Key", 12) == 0;
    }
    if (!namesKey && proxy.empty()) headers = curl_slist_append(headers, ("X-Halden-Key: " + kTestApiKey).c_str());
    if (!method.empty()) curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Set even when empty: an empty string makes curl ignore proxy variables in the environment.
    curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
    if (tunnel) curl_easy_setopt(c, CURLOPT_HTTPPROXYTUNNEL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
    if (body != nullptr && !contentType.empty()) {
        headers = curl_slist_append(headers, ("Content-Type: " + contentType).c_str());
    }
    if (headers != nullptr) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    if (body != nullptr) {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->c_str());
        // The explicit size lets a body contain zero bytes. curl does not copy POSTFIELDS, so the
        // body must outlive the transfer.
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
    }
    CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) r.error = curl_easy_strerror(rc);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    char* ct = nullptr;
    curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &ct);
    // The text belongs to the curl handle, so it is copied before the cleanup.
    if (ct != nullptr) r.contentType = ct;
    curl_slist_free_all(headers);
    curl_easy_cleanup(c);
    return r;
}

std::string escape(const std::string& s) {
    char* e = curl_easy_escape(nullptr, s.c_str(), static_cast<int>(s.size()));
    std::string out = e;
    curl_free(e);
    return out;
}
}  // namespace

HttpReply httpGet(const std::string& url) { return perform(url, nullptr, {}); }

HttpReply httpGetVia(const std::string& url, const std::string& proxy, bool tunnel) {
    return perform(url, nullptr, {}, proxy, tunnel);
}

// Fields come in the map's key order, so equal forms give equal bodies: a=1 and b="x y" become
// "a=1&b=x%20y".
std::string formBody(const std::map<std::string, std::string>& form) {
    std::string body;
    for (const auto& [k, v] : form) {
        if (!body.empty()) body += '&';
        body += escape(k) + "=" + escape(v);
    }
    return body;
}

HttpReply httpPost(const std::string& url, const std::map<std::string, std::string>& form) {
    const std::string body = formBody(form);
    return perform(url, &body, "application/x-www-form-urlencoded");
}

HttpReply httpPostRaw(const std::string& url, const std::string& body, const std::string& contentType) {
    return perform(url, &body, contentType);
}

HttpReply httpRequest(const std::string& method, const std::string& url, const std::string& body,
                      const std::vector<std::string>& headers) {
    // For GET the body argument is ignored; any other method sends it as form data, even when
    // empty.
    const bool withBody = method != "GET";
    return perform(url, withBody ? &body : nullptr, withBody ? "application/x-www-form-urlencoded" : "", {}, false,
                   headers, method);
}

std::string lanAddress() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return {};
    std::string found;
    for (ifaddrs* i = list; i != nullptr && found.empty(); i = i->ifa_next) {
        // An interface without an address has a null ifa_addr.
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        if ((i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0) continue;
        char text[INET_ADDRSTRLEN] = {0};
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
        found = text;
    }
    ::freeifaddrs(list);
    return found;
}

std::vector<std::string> inheritableDescriptors(int pid) {
    std::vector<std::string> out;
    const std::string base = "/proc/" + std::to_string(pid);
    DIR* dir = ::opendir((base + "/fd").c_str());
    // The failure is returned as an entry, so a caller expecting an empty list does not mistake it
    // for a clean result.
    if (dir == nullptr) return {"cannot read " + base + "/fd"};
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        if (std::atoi(e->d_name) <= 2) continue;  // the standard streams are meant to be inherited
        char target[256] = {0};
        const std::string link = base + "/fd/" + e->d_name;
        // A descriptor may be closed between the listing and this call; it is then skipped.
        // readlink adds no terminator, hence the spare zeroed byte.
        if (::readlink(link.c_str(), target, sizeof target - 1) < 0) continue;
        const std::string what = target;
        if (!what.starts_with("socket:") && !what.starts_with("pipe:")) continue;
        std::ifstream info(base + "/fdinfo/" + e->d_name);
        std::string line;
        long flags = -1;
        while (std::getline(info, line)) {
            // The kernel prints the flags in octal. Where O_CLOEXEC is 02000000, "02000002" has
            // the bit and is left out, while "02" is reported. Without a flags line the value
            // stays -1 and the descriptor is not listed.
            if (line.starts_with("flags:")) flags = std::strtol(line.c_str() + 6, nullptr, 8);
        }
        if (flags >= 0 && (flags & O_CLOEXEC) == 0) out.push_back(std::string(e->d_name) + " -> " + what);
    }
    ::closedir(dir);
    return out;
}

std::string binDir() { return HALDEN_BIN_DIR; }

}  // namespace halden::test
