#include "s5_proxy_plugin.h"

#include <QGuiApplication>
#include <QScreen>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <limits>
#include <string>
#include <thread>

#ifdef HALDEN_HAVE_ENGINE
#include "halden/x5go.h"
#endif

namespace halden::host {

namespace {

std::atomic<bool> gEngineStarted{false};
constexpr std::chrono::seconds kHandOverLimit{5};

#ifndef HALDEN_HAVE_ENGINE
void engineMissing(const char*, int64_t, const char*, int64_t, int64_t, int64_t, int64_t,
                   const char*, int64_t, const char*, int64_t, const char*, int64_t,
                   const char*, int64_t) {
    std::fputs("proxy engine is not built into this host\n", stdout);
    std::fflush(stdout);
}
#endif

// The platform text the engine passes on to the service.
constexpr char kPlatform[] = "mac";

std::optional<double> primaryScreenWidth() {
    if (qGuiApp == nullptr) return std::nullopt;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return std::nullopt;
    return screen->availableGeometry().width();
}

channel::MethodResult argumentError(const QString& message) {
    return channel::MethodResult::error(QStringLiteral("bad_arguments"), message);
}

}  // namespace

EngineEntry defaultEngineEntry() {
#ifdef HALDEN_HAVE_ENGINE
    return &X5Go;
#else
    return &engineMissing;
#endif
}

std::optional<int64_t> parseDecimal(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    qsizetype i = 0;
    bool negative = false;
    if (text[0] == u'+' || text[0] == u'-') {
        negative = text[0] == u'-';
        i = 1;
    }
    if (i == text.size()) return std::nullopt;
    // Accumulate as a negative number so that the 64-bit minimum fits.
    int64_t value = 0;
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        const int digit = c - u'0';
        if (value < (kMin + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == kMin) return std::nullopt;
        value = -value;
    }
    return value;
}

S5ProxyPlugin::S5ProxyPlugin(EngineEntry entry, ScreenWidth screenWidth)
    : m_entry(entry), m_screenWidth(screenWidth ? std::move(screenWidth) : primaryScreenWidth) {}

S5ProxyPlugin::~S5ProxyPlugin() = default;

void S5ProxyPlugin::registerWithRegistrar(channel::PluginRegistry& registry, EngineEntry entry,
                                          ScreenWidth screenWidth) {
    channel::bindPlugin(registry, kName, kChannel, std::make_unique<S5ProxyPlugin>(entry, std::move(screenWidth)));
}

void S5ProxyPlugin::handleMethodCall(const channel::MethodCall& call,
                                     const channel::ReplyHandler& reply) {
    if (call.method == QLatin1String("start")) {
        reply(start(call.arguments));
    } else if (call.method == QLatin1String("screen")) {
        reply(screen());
    } else {
        reply(channel::MethodResult::text(QString()));
    }
}

bool S5ProxyPlugin::engineStarted() const { return m_started; }

bool engineStartedInProcess() { return gEngineStarted.load(); }

channel::MethodResult S5ProxyPlugin::start(const channel::Arguments& args) {
    // Every parameter the engine would refuse is checked here first and
    // refused with a reply, so the caller learns why.
    for (const char* key :
         {"username", "password", "server", "session", "startPort", "portNum", "apiPort"}) {
        if (!args.contains(QLatin1String(key))) {
            return argumentError(QStringLiteral("missing argument \"%1\"").arg(QLatin1String(key)));
        }
    }
    if (args.value(QStringLiteral("username")).isEmpty() ||
        args.value(QStringLiteral("password")).isEmpty()) {
        return argumentError(QStringLiteral("user name and password must not be empty"));
    }
    int64_t numbers[3] = {};
    const char* numberKeys[3] = {"startPort", "portNum", "apiPort"};
    for (int i = 0; i < 3; ++i) {
        auto parsed = parseDecimal(args.value(QLatin1String(numberKeys[i])));
        if (!parsed) {
            return argumentError(
                QStringLiteral("\"%1\" is not a decimal number").arg(QLatin1String(numberKeys[i])));
        }
        if (*parsed == 0) {
            return argumentError(QStringLiteral("\"%1\" must not be 0").arg(QLatin1String(numberKeys[i])));
        }
        numbers[i] = *parsed;
    }
    // The ranges the engine takes: ports within 1..65535, the whole range
    // included (compared without overflow).
    const int64_t startPort = numbers[0], portNum = numbers[1], apiPort = numbers[2];
    if (startPort < 1 || startPort > 65535) {
        return argumentError(QStringLiteral("\"startPort\" must lie within 1..65535"));
    }
    if (portNum < 1 || portNum > 65536 - startPort) {
        return argumentError(QStringLiteral("\"portNum\" must keep the range within 1..65535"));
    }
    if (apiPort < 1 || apiPort > 65535) {
        return argumentError(QStringLiteral("\"apiPort\" must lie within 1..65535"));
    }
    // The first worker thread stays inside the engine for the life of the
    // process. A later "start" (another account or a new password signed
    // in) hands the new values to the running engine on a worker of its
    // own, which leaves the engine again once it finds the engine's ports
    // taken. Each worker owns copies of every text it passes.
    const bool later = gEngineStarted.load();
    auto handedOver = std::make_shared<std::promise<void>>();
    std::future<void> handedOverDone = handedOver->get_future();
    std::thread worker([handedOver, entry = m_entry, username = args.value(QStringLiteral("username")).toStdString(),
                        password = args.value(QStringLiteral("password")).toStdString(),
                        server = args.value(QStringLiteral("server")).toStdString(),
                        session = args.value(QStringLiteral("session")).toStdString(),
                        startPort = numbers[0], portNum = numbers[1], apiPort = numbers[2]] {
        const std::string platform = kPlatform;
        const std::string apiForward;
        entry(username.data(), static_cast<int64_t>(username.size()), password.data(),
              static_cast<int64_t>(password.size()), startPort, portNum, apiPort, server.data(),
              static_cast<int64_t>(server.size()), platform.data(),
              static_cast<int64_t>(platform.size()), session.data(),
              static_cast<int64_t>(session.size()), apiForward.data(),
              static_cast<int64_t>(apiForward.size()));
        handedOver->set_value();
    });
    worker.detach();
    // A later start empties the bindings of its range as it hands its values
    // over: answer only once it has, so that bindings the caller replays
    // after the answer are not wiped (it takes milliseconds; bounded anyway).
    if (later) handedOverDone.wait_for(kHandOverLimit);
    m_started = true;
    gEngineStarted = true;
    return channel::MethodResult::text(QString());
}

channel::MethodResult S5ProxyPlugin::screen() const {
    const double width = m_screenWidth().value_or(1920.0);
    return channel::MethodResult::text(QString::asprintf("%f", width));
}

}  // namespace halden::host
