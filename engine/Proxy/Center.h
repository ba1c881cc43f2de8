// Engine start, the port listeners and the connection handler.
#pragma once

#include "Proxy/Engine.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace halden::proxy {

struct StartArgs {
    std::string username;
    std::string password;
    std::int64_t startPort = 0;
    std::int64_t portNum = 0;
    std::int64_t apiPort = 0;
    std::string server;
    std::string platform;
    std::string session;
    std::string apiForward;
};

// Starts the engine and serves the control API on the calling thread until
// that server cannot start or stops. Missing arguments end the process.
void InitProxy(const StartArgs& args);
// The port this process's control API listens on; 0 while none.
std::int64_t ApiListeningPort();

// Raises the soft limit on open descriptors to the hard limit.
void RaiseDescriptorLimit();

// Opens the ports of the range (each with an empty binding).
void InitSocks(std::int64_t startPort, std::int64_t portNum, const std::string& user, const std::string& password);

// Opens the port at once (so that it is listening when this returns) and
// starts its accept task. On failure writes the system's error and
// "Port exits" and returns false; the listener table is then unchanged.
// User and password are accepted for the callers' sake only: the port's
// connections use the engine's credentials at the time they arrive.
bool HttpToSocks5(const std::string& listenAddr, std::int64_t port, const std::string& user,
                  const std::string& password);

// The control API's connections: at most 256 at once and 16 from one peer
// address; each may stay silent 10 s before a request.
inline constexpr std::size_t kMaxApiConnections = 256;
inline constexpr std::size_t kMaxApiConnectionsPerPeer = 16;
inline constexpr std::chrono::seconds kApiIdleLimit{10};

// Keep-alive period of the proxy ports' client connections (idle time and
// probe interval, seconds).
inline constexpr int kProxyKeepAliveSeconds = 30;

// Serves one accepted client connection of a port. The upstream user name and
// password are the engine's current ones (CurrentAuth) when the binding is read.
asio::awaitable<void> handleHTTPProxy(tcp::socket conn, std::int64_t port);
// Connections of the proxy ports still in their front (accepted, request
// or head not yet complete). At most 1,024, and 64 from one peer address;
// the front has 20 s.
std::size_t ConnectionsInFront();

// What the proxy fronts turned away since start: connections closed at once
// because the front held its 1,024 connections, or 64 of one peer, and
// accepts that failed for want of descriptors.
struct FrontRefusals {
    std::uint64_t frontFull = 0;
    std::uint64_t peerFrontFull = 0;
    std::uint64_t outOfDescriptors = 0;
};
FrontRefusals FrontRefusalCounts();
// Whether the proxy fronts take new connections now: not while an accept
// loop of a port backs off (descriptors or memory ran out), nor while the
// front holds its 1,024 connections.
bool FrontAccepting();
// Connections relaying now (dialled, until either side ends), all ports.
std::int64_t RelaysOpen();

}  // namespace halden::proxy
