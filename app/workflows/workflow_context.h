// What every workflow of the home page works with: the stores, the toast
// layer, the texts, the service catalogue, the port bindings and the
// options of the run, and the one signed-in guard. The home controller
// makes one and hands it to each workflow; everything in it outlives them.
#pragma once

#include "common/config.h"
#include "common/toast_layer.h"
#include "utils/local_storage.h"
#include "utils/system_proxy.h"

#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>

namespace halden::channel {
class MethodChannel;
}

namespace halden::app {

class LaunchAtLogin;
class PortBindings;
class RequestRepository;
class TranslationMgr;

// What the controller works with; everything outlives it.
struct HomeServices {
    AppConfig& config;
    LocalStorage& storage;
    ToastLayer& toast;
    TranslationMgr* texts;
    channel::MethodChannel& proxyChannel;
    LaunchAtLogin* launchAtLogin = nullptr;
};

// How the dead exits of bound ports are replaced (ExitHealer): how often the
// ports' health is looked at, at most one replacement per port per
// `interval` and `perWindow` per `window`, and the monotonic clock (ms)
// those are measured with (the steady clock unless set).
struct ExitHealOptions {
    std::chrono::milliseconds check{5000};
    std::chrono::milliseconds interval{60000};
    std::chrono::milliseconds window{3600000};
    int perWindow = 10;
    std::function<qint64()> monotonicMs;
};

struct HomeOptions {
    // Seconds since the Unix epoch.
    std::function<qint64()> now;
    // The machine's address (getDeviceIP).
    std::function<QString()> deviceIp;
    // The system GUID, stored once as the device identifier.
    std::function<QString()> machineId;
    std::function<void(const QString&)> copyToClipboard;
    std::function<bool(const QUrl&)> openUrl;
    QString appVersion;
    // How long a start waits for the engine's control API to answer before
    // the stored bindings are replayed.
    std::chrono::milliseconds engineReadyTimeout{10000};
    // The desktop's proxy back-end (none, with the reason, where no
    // back-end applies) and the file that keeps the desktop's own values
    // while a port is the system proxy.
    std::function<SystemProxyChoice()> systemProxy;
    QString systemProxySavedPath;
    ExitHealOptions heal;
    // Fills every unset member with the system's own.
    HomeOptions withDefaults() const;
};

struct WorkflowContext {
    AppConfig& config;
    LocalStorage& storage;
    ToastLayer& toast;
    TranslationMgr* texts;
    std::function<RequestRepository&()> repository;
    const HomeOptions& options;
    PortBindings& ports;
    // Opens the sign-in dialog.
    std::function<void()> showLoginPage;

    QString tr(const QString& key) const;
    // The one signed-in guard: true when a user is signed in; otherwise
    // the sign-in dialog opens and the caller does nothing.
    bool requireSignIn() const;
};

}  // namespace halden::app
