#include "s5_proxy_plugin.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <limits>
#include <string>
#include <thread>
#include <utility>

#ifdef HALDEN_HAVE_ENGINE
#include "halden/x5go.h"
#endif

namespace halden::host {

namespace {

std::atomic<bool> gEngineStarted{false};
// One start at a time, from handing the values over to the answer.
std::mutex gStartSerial;
constexpr std::chrono::milliseconds kListenPoll{20};
constexpr qsizetype kMaxKeyChars = 512;

#ifndef HALDEN_HAVE_ENGINE
void engineMissing(const char*, int64_t, const char*, int64_t, int64_t, int64_t, int64_t,
                   const char*, int64_t, const char*, int64_t, const char*, int64_t,
                   const char*, int64_t) {
    std::fputs("proxy engine is not built into this host\n", stdout);
    std::fflush(stdout);
}
void keyMissing(const char*, int64_t) {}
int64_t noApiPort() { return 0; }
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

// A key as the engine takes it: printable ASCII without blanks.
bool usableKey(const QString& key) {
    if (key.isEmpty() || key.size() > kMaxKeyChars) return false;
    return std::all_of(key.begin(), key.end(), [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7f; });
}

// What one start hands the engine; each worker owns its copy.
struct StartValues {
    std::string username, password, server, session;
    int64_t startPort = 0, portNum = 0, apiPort = 0;
};

// Runs X5Go on a worker thread of its own with the control port
// `apiPort`; the future is ready once X5Go has returned (at once when the
// port is held by another program, or after a later start has handed its
// values over; never while the engine serves its control API).
std::shared_future<void> spawnEngine(EngineEntry entry, const StartValues& values, int64_t apiPort) {
    auto returned = std::make_shared<std::promise<void>>();
    std::shared_future<void> done = returned->get_future().share();
    std::thread([returned, entry, v = values, apiPort] {
        const std::string platform = kPlatform;
        const std::string apiForward;
        entry(v.username.data(), static_cast<int64_t>(v.username.size()), v.password.data(),
              static_cast<int64_t>(v.password.size()), v.startPort, v.portNum, apiPort, v.server.data(),
              static_cast<int64_t>(v.server.size()), platform.data(), static_cast<int64_t>(platform.size()),
              v.session.data(), static_cast<int64_t>(v.session.size()), apiForward.data(),
              static_cast<int64_t>(apiForward.size()));
        returned->set_value();
    }).detach();
    return done;
}

// The engine's start, on a thread of its own: the answer names the control
// port the engine holds. The first start tries the ports from the one
// asked for on, each until the engine listens there or X5Go returns (the
// port is another program's); a later start (new credentials) hands its
// values to the running engine, whose control port stays.
channel::MethodResult runStart(const EngineEntries& entries, const StartValues& values) {
    std::lock_guard serial(gStartSerial);
    const int64_t held = entries.apiPort();
    if (held > 0) {
        // It empties the bindings of its range as it hands its values over:
        // answer only once it has, so that bindings the caller replays
        // after the answer are not wiped (milliseconds; bounded anyway).
        spawnEngine(entries.go, values, held).wait_for(S5ProxyPlugin::kListenLimit);
        return channel::MethodResult::text(QString::number(held));
    }
    const int64_t last = std::min<int64_t>(values.apiPort + S5ProxyPlugin::kApiPortRange - 1, 65535);
    for (int64_t port = values.apiPort; port <= last; ++port) {
        const std::shared_future<void> returned = spawnEngine(entries.go, values, port);
        const auto until = std::chrono::steady_clock::now() + S5ProxyPlugin::kListenLimit;
        for (;;) {
            if (entries.apiPort() == port) return channel::MethodResult::text(QString::number(port));
            if (returned.wait_for(kListenPoll) == std::future_status::ready) {
                if (entries.apiPort() == port) return channel::MethodResult::text(QString::number(port));
                break;  // held by another program: the next one
            }
            if (std::chrono::steady_clock::now() >= until) {
                return channel::MethodResult::error(
                    QStringLiteral("engine_start"),
                    QStringLiteral("the engine did not open its control port %1 within %2 s")
                        .arg(port)
                        .arg(S5ProxyPlugin::kListenLimit.count()));
            }
        }
    }
    return channel::MethodResult::error(
        QStringLiteral("no_api_port"),
        QStringLiteral("the ports %1 to %2 are all held by other programs").arg(values.apiPort).arg(last));
}

}  // namespace

// The answers of starts under way go to the GUI thread through `context`
// for as long as the plug-in lives; after that they are dropped.
struct S5ProxyPlugin::Replies {
    std::mutex mutex;
    QObject* context = nullptr;

    void post(const channel::ReplyHandler& reply, const channel::MethodResult& result) {
        std::lock_guard lock(mutex);
        if (context == nullptr) return;
        QMetaObject::invokeMethod(context, [reply, result] { reply(result); }, Qt::QueuedConnection);
    }
};

EngineEntry defaultEngineEntry() {
#ifdef HALDEN_HAVE_ENGINE
    return &X5Go;
#else
    return &engineMissing;
#endif
}

ApiKeySetter defaultApiKeySetter() {
#ifdef HALDEN_HAVE_ENGINE
    return &X5SetApiKey;
#else
    return &keyMissing;
#endif
}

ApiPortQuery defaultApiPortQuery() {
#ifdef HALDEN_HAVE_ENGINE
    return &X5ApiPort;
#else
    return &noApiPort;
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

S5ProxyPlugin::S5ProxyPlugin(EngineEntries entries, ScreenWidth screenWidth)
    : m_entries(entries),
      m_screenWidth(screenWidth ? std::move(screenWidth) : primaryScreenWidth),
      m_replies(std::make_shared<Replies>()) {
    m_replies->context = new QObject;
}

S5ProxyPlugin::~S5ProxyPlugin() {
    QObject* context = nullptr;
    {
        std::lock_guard lock(m_replies->mutex);
        context = std::exchange(m_replies->context, nullptr);
    }
    // Answers already queued go with it.
    delete context;
}

void S5ProxyPlugin::registerWithRegistrar(channel::PluginRegistry& registry, EngineEntries entries,
                                          ScreenWidth screenWidth) {
    channel::bindPlugin(registry, kName, kChannel, std::make_unique<S5ProxyPlugin>(entries, std::move(screenWidth)));
}

void S5ProxyPlugin::handleMethodCall(const channel::MethodCall& call,
                                     const channel::ReplyHandler& reply) {
    if (call.method == QLatin1String("start")) {
        start(call.arguments, reply);
    } else if (call.method == QLatin1String("setApiKey")) {
        reply(setApiKey(call.arguments));
    } else if (call.method == QLatin1String("screen")) {
        reply(screen());
    } else {
        reply(channel::MethodResult::text(QString()));
    }
}

bool S5ProxyPlugin::engineStarted() const { return m_started; }

bool engineStartedInProcess() { return gEngineStarted.load(); }

void S5ProxyPlugin::start(const channel::Arguments& args, const channel::ReplyHandler& reply) {
    // Every parameter the engine would refuse is checked here first and
    // refused with a reply, so the caller learns why.
    for (const char* key :
         {"username", "password", "server", "session", "startPort", "portNum", "apiPort", "apiKey"}) {
        if (!args.contains(QLatin1String(key))) {
            return reply(argumentError(QStringLiteral("missing argument \"%1\"").arg(QLatin1String(key))));
        }
    }
    if (args.value(QStringLiteral("username")).isEmpty() ||
        args.value(QStringLiteral("password")).isEmpty()) {
        return reply(argumentError(QStringLiteral("user name and password must not be empty")));
    }
    const QString apiKey = args.value(QStringLiteral("apiKey"));
    if (!usableKey(apiKey)) {
        return reply(argumentError(QStringLiteral("\"apiKey\" must be 1 to %1 printable characters").arg(kMaxKeyChars)));
    }
    int64_t numbers[3] = {};
    const char* numberKeys[3] = {"startPort", "portNum", "apiPort"};
    for (int i = 0; i < 3; ++i) {
        auto parsed = parseDecimal(args.value(QLatin1String(numberKeys[i])));
        if (!parsed) {
            return reply(argumentError(
                QStringLiteral("\"%1\" is not a decimal number").arg(QLatin1String(numberKeys[i]))));
        }
        if (*parsed == 0) {
            return reply(argumentError(QStringLiteral("\"%1\" must not be 0").arg(QLatin1String(numberKeys[i]))));
        }
        numbers[i] = *parsed;
    }
    // The ranges the engine takes: ports within 1..65535, the whole range
    // included (compared without overflow).
    const int64_t startPort = numbers[0], portNum = numbers[1], apiPort = numbers[2];
    if (startPort < 1 || startPort > 65535) {
        return reply(argumentError(QStringLiteral("\"startPort\" must lie within 1..65535")));
    }
    if (portNum < 1 || portNum > 65536 - startPort) {
        return reply(argumentError(QStringLiteral("\"portNum\" must keep the range within 1..65535")));
    }
    if (apiPort < 1 || apiPort > 65535) {
        return reply(argumentError(QStringLiteral("\"apiPort\" must lie within 1..65535")));
    }
    // The key reaches the engine in-process, before any X5Go: never on a
    // command line or in the environment.
    const QByteArray key = apiKey.toLatin1();
    m_entries.setApiKey(key.constData(), key.size());
    // The worker threads stay inside the engine for the life of the
    // process (see runStart); the answer comes once the control port is
    // known.
    StartValues values{args.value(QStringLiteral("username")).toStdString(),
                       args.value(QStringLiteral("password")).toStdString(),
                       args.value(QStringLiteral("server")).toStdString(),
                       args.value(QStringLiteral("session")).toStdString(),
                       startPort,
                       portNum,
                       apiPort};
    m_started = true;
    gEngineStarted = true;
    std::thread([entries = m_entries, values = std::move(values), replies = m_replies, reply] {
        replies->post(reply, runStart(entries, values));
    }).detach();
}

channel::MethodResult S5ProxyPlugin::setApiKey(const channel::Arguments& args) const {
    const QString apiKey = args.value(QStringLiteral("apiKey"));
    if (!usableKey(apiKey)) {
        return argumentError(QStringLiteral("\"apiKey\" must be 1 to %1 printable characters").arg(kMaxKeyChars));
    }
    // In force at once, and at every later start.
    const QByteArray key = apiKey.toLatin1();
    m_entries.setApiKey(key.constData(), key.size());
    return channel::MethodResult::text(QString());
}

channel::MethodResult S5ProxyPlugin::screen() const {
    const double width = m_screenWidth().value_or(1920.0);
    return channel::MethodResult::text(QString::asprintf("%f", width));
}

}  // namespace halden::host
