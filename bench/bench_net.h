// Blocking loopback helpers shared by the bench executables: sockets with a
// 10 s time limit per call, one-shot HTTP exchanges with the control API and
// haldensim, process figures and command-line arguments. The control API's
// key is HALDEN_API_KEY of the bench's environment (the bench scripts give
// the engine the same one).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace bench {

inline int connectLoopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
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

inline bool sendAll(int fd, std::string_view d) {
    while (!d.empty()) {
        ssize_t n = ::send(fd, d.data(), d.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        d.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

inline bool recvExactly(int fd, char* p, size_t n) {
    while (n > 0) {
        ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

inline std::string recvHead(int fd) {
    std::string s;
    char c;
    while (s.size() < 8192 && s.find("\r\n\r\n") == std::string::npos) {
        if (::recv(fd, &c, 1, 0) != 1) return {};
        s += c;
    }
    return s;
}

// Listens on a free loopback port and runs serve(fd) on a thread of its own
// for each connection (no-delay, close-on-exec); returns the port.
inline int serveLoopback(void (*serve)(int)) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 4096);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    std::thread([fd, serve] {
        for (;;) {
            const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            const int one = 1;
            ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::thread(serve, c).detach();
        }
    }).detach();
    return ntohs(a.sin_port);
}

// ---------------------------------------------------------------- HTTP

inline std::string urlEncode(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Sends one HTTP/1.1 request and returns the body of the reply.
inline std::string httpExchange(int port, const std::string& request) {
    int fd = connectLoopback(port);
    if (fd < 0) return {};
    sendAll(fd, request);
    std::string reply;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<size_t>(n));
    ::close(fd);
    const auto split = reply.find("\r\n\r\n");
    return split == std::string::npos ? std::string() : reply.substr(split + 4);
}

// The header line that names the control API's key; empty without one.
inline const std::string& apiKeyHeader() {
    static const std::string header = [] {
        const char* key = std::getenv("HALDEN_API_KEY");
        return key != nullptr && *key != '\0' ? "X-Halden-Key: " + std::string(key) + "\r\n" : std::string();
    }();
    return header;
}

// A form POST to the control API, with its key.
inline std::string apiPost(int apiPort, const std::string& path,
                           const std::vector<std::pair<std::string, std::string>>& form) {
    std::string body;
    for (auto& [k, v] : form) body += (body.empty() ? "" : "&") + urlEncode(k) + "=" + urlEncode(v);
    return httpExchange(apiPort, "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                                     apiKeyHeader() + "Content-Type: application/x-www-form-urlencoded\r\n"
                                     "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

inline std::string get(int port, const std::string& path) {
    return httpExchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

// A GET from the control API, with its key.
inline std::string apiGet(int apiPort, const std::string& path) {
    return httpExchange(apiPort, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                                     apiKeyHeader() + "\r\n");
}

// ---------------------------------------------------------------- process and arguments

inline long rssKiB(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return 0;
}

inline const char* strArg(int argc, char** argv, const char* name) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
    }
    return nullptr;
}

// A text argument that must be there.
inline const char* arg2(int argc, char** argv, const char* name) {
    const char* v = strArg(argc, argv, name);
    if (v == nullptr) {
        std::fprintf(stderr, "missing %s\n", name);
        std::exit(2);
    }
    return v;
}

inline int arg(int argc, char** argv, const char* name) {
    const char* v = strArg(argc, argv, name);
    if (v == nullptr) {
        std::fprintf(stderr, "missing %s\n", name);
        std::exit(2);
    }
    return std::atoi(v);
}

}  // namespace bench
