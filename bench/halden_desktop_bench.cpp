// Desktop speed bench: the real host window (haldenhost's MainWindow with the
// App inside) against haldensim, beside a reference measured in the same run
// (a bare Qt Quick window with a plain list of the same length).
//
//   halden_desktop_bench [--rows N] [--scroll-step PX]
//       runs the five measurements below as child processes and prints a
//       Markdown report (bench/run.sh --desktop starts haldensim and sets the
//       environment);
//   halden_desktop_bench --measure reference|app|engine-bind|engine-replay|port-figures
//                        [--rows N] [--scroll-step PX] [--engine-port N --first-port N]
//       one measurement, printed as "key=value" lines.
//
// What is measured, in each child:
// - process start (the parent's clock just before it starts the child) to
//   the window's first frameSwapped;
// - the app only: first frame to the signed-in line list shown (list model
//   count > 0 and the frame after it). The first app run is a fresh
//   install, signed in through the controller's sign-in fields right after
//   the first frame; the second starts with that stored sign-in, as a user
//   does every day, and signs in again by itself;
// - the list filled to N rows through the controller's load-more (pages of
//   100 from haldensim), then the list view scrolled programmatically from
//   top to bottom, one step per frame: each frame is timed from the moment
//   the step is set (bindings, delegate reuse, polish) to its frameSwapped;
// - VmRSS and VmHWM from /proc/self/status with the list loaded;
// - with the real engine (two more app runs, both with the stored sign-in):
//   the first binds the list's first line to the first port of a free range
//   and checks that the port relays; the second, started with that stored
//   binding, times process start to the first request relayed end to end
//   through the replayed port (a plain HTTP proxy request, sent every 5 ms
//   from a thread of its own, to a small page served by the child itself).
//   The engine's control port and port range are free ports the parent picks
//   (the fresh run stores the range); the engine ends with its child.
// - the port-forward list open over 1,000 bound ports (figures served in
//   the child) while "Test All" runs through them and the figures are read
//   every second: the time of each frame, swap to swap, as the list scrolls
//   one row per frame.
// The children use the basic render loop (everything on the GUI thread), so
// a frame's time is all the work of that frame.
#include "app.h"
#include "main_window.h"
#include "model/enums.h"

#include "bench_net.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// The engine is not what this bench measures, and its fixed control port
// would clash with other runs on the machine: "start" only counts.
void noEngine(const char*, int64_t, const char*, int64_t, int64_t, int64_t, int64_t, const char*, int64_t,
              const char*, int64_t, const char*, int64_t, const char*, int64_t) {}

qint64 realtimeNs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Involuntary (preempted) and voluntary (slept) context switches of this
// thread so far.
std::pair<long, long> threadSwitches() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return {u.ru_nivcsw, u.ru_nvcsw};
}

double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000 + double(ts.tv_nsec) / 1e6;
}

// Milliseconds since this process was started: from the parent's stamp when
// there is one, else from the kernel's start time (10 ms steps).
double msSinceProcessStart() {
    const QByteArray spawn = qgetenv("HALDEN_BENCH_SPAWN_NS");
    if (!spawn.isEmpty()) return double(realtimeNs() - spawn.toLongLong()) / 1e6;
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    const double startTicks = fields.value(19).toDouble();  // field 22 of the whole line
    timespec boot{};
    clock_gettime(CLOCK_BOOTTIME, &boot);
    return (double(boot.tv_sec) + boot.tv_nsec / 1e9 - startTicks / double(sysconf(_SC_CLK_TCK))) * 1000;
}

// kB of a /proc/self/status line ("VmRSS", "VmHWM").
long statusKb(const char* key) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key)) return line.mid(line.indexOf(':') + 1).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// The item named `name` in the visual tree under `item`.
QQuickItem* findItem(QQuickItem* item, const QString& name) {
    if (item->objectName() == name) return item;
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = findItem(child, name)) return found;
    }
    return nullptr;
}

void out(const char* key, double value) { std::printf("%s=%.3f\n", key, value); }

// Waits, with the event loop running, until `done` holds or `ms` pass.
bool waitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Runs until the next frame of `window` has been swapped.
bool waitForFrame(QQuickWindow* window) {
    bool swapped = false;
    auto c = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] { swapped = true; });
    window->update();
    const bool ok = waitFor([&] { return swapped; }, 10000);
    QObject::disconnect(c);
    return ok;
}

// Scrolls `list` from its top to `bottom`, one step per frame, and prints
// max, p99 and mean of the frame times.
bool scrollAndTime(QQuickWindow* window, QQuickItem* list, double step) {
    const double top = list->property("originY").toDouble();
    const double bottom = top + list->property("contentHeight").toDouble() - list->height();
    std::vector<double> frames, cpuFrames;
    frames.reserve(size_t((bottom - top) / step) + 2);
    cpuFrames.reserve(frames.capacity());
    QElapsedTimer frameTimer;
    double cpuStart = 0;
    std::pair<long, long> switchesStart;
    // Frames above 16 ms of wall time: preempted in them, slept in them.
    int slowPreempted = 0, slowSlept = 0, slowNeither = 0;
    double y = top;
    bool finished = false;
    auto next = [&] {
        if (y >= bottom) {
            finished = true;
            return;
        }
        y = std::min(bottom, y + step);
        frameTimer.start();
        cpuStart = threadCpuMs();
        switchesStart = threadSwitches();
        list->setProperty("contentY", y);
        window->update();
    };
    auto c = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        if (frameTimer.isValid()) {
            frames.push_back(double(frameTimer.nsecsElapsed()) / 1e6);
            cpuFrames.push_back(threadCpuMs() - cpuStart);
            if (frames.back() > 16.0) {
                const auto switches = threadSwitches();
                if (switches.first > switchesStart.first) ++slowPreempted;
                else if (switches.second > switchesStart.second) ++slowSlept;
                else ++slowNeither;
            }
        }
        frameTimer.invalidate();
        QTimer::singleShot(0, window, next);
    }, Qt::DirectConnection);
    next();
    const bool ok = waitFor([&] { return finished; }, 600000);
    QObject::disconnect(c);
    if (!ok || frames.empty()) return false;
    out("scroll_frames", double(frames.size()));
    auto summary = [](const char* prefix, std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const size_t p99 = std::min(v.size() - 1, size_t(std::ceil(0.99 * double(v.size()))) - 1);
        const std::string p(prefix);
        out((p + "_max_ms").c_str(), v.back());
        out((p + "_p99_ms").c_str(), v[p99]);
        out((p + "_mean_ms").c_str(), std::accumulate(v.begin(), v.end(), 0.0) / double(v.size()));
        out((p + "_over_16ms").c_str(), double(std::count_if(v.begin(), v.end(), [](double f) { return f > 16.0; })));
    };
    // Wall time is what the user sees; the thread's CPU time tells the
    // frame's own work from time the machine gave to other processes.
    summary("scroll", frames);
    summary("scroll_cpu", cpuFrames);
    out("scroll_slow_preempted", slowPreempted);
    out("scroll_slow_slept", slowSlept);
    out("scroll_slow_neither", slowNeither);
    out("scroll_end_y", list->property("contentY").toDouble() - top);
    return true;
}

void printMemory() {
    out("rss_mb", double(statusKb("VmRSS")) / 1024);
    out("hwm_mb", double(statusKb("VmHWM")) / 1024);
}

// A bare Qt Quick window of the same size with a plain list of `rows`
// one-text rows: what Qt Quick itself costs on this machine.
int measureReference(int rows, double step) {
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(QByteArrayLiteral(R"(
        import QtQuick
        Window {
            width: 1250; height: 810; visible: true
            ListView {
                objectName: "list"
                anchors.fill: parent
                reuseItems: true
                model: 0
                delegate: Text { required property int index; width: ListView.view.width; height: 30; text: index }
            }
        })"), QUrl());
    auto* window = qobject_cast<QQuickWindow*>(component.create());
    if (window == nullptr) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    bool first = false;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        if (!first) out("first_frame_ms", msSinceProcessStart());
        first = true;
    });
    if (!waitFor([&] { return first; }, 30000)) return 1;
    auto* list = findItem(window->contentItem(), QStringLiteral("list"));
    list->setProperty("model", rows);
    if (!waitForFrame(window)) return 1;
    out("rows", list->property("count").toDouble());
    if (!scrollAndTime(window, list, step)) return 1;
    printMemory();
    delete window;
    return 0;
}

// ---- the real engine: a stored binding replayed at start -------------------

// Where the engine listens, picked by the parent: its control API and the
// first of the two ports of its range (0: the App's own settings).
struct EnginePorts {
    int control = 0;
    int first = 0;
};

// What the probe's target page answers.
constexpr std::string_view kProbeBody = "halden-bench relayed";

void serveProbePage(int fd) {
    if (!bench::recvHead(fd).empty()) {
        bench::sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                               std::to_string(kProbeBody.size()) + "\r\nConnection: close\r\n\r\n" +
                               std::string(kProbeBody));
    }
    ::close(fd);
}

// One plain HTTP proxy request through `proxyPort` to the page on
// `targetPort`: true on a complete 200 reply with the page's body (read up to
// its Content-Length, whether or not the connection is then closed).
bool relays(int proxyPort, int targetPort) {
    const int fd = bench::connectLoopback(proxyPort);
    if (fd < 0) return false;
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const std::string target = "127.0.0.1:" + std::to_string(targetPort);
    std::string reply;
    bool complete = false;
    if (bench::sendAll(fd, "GET http://" + target + "/probe HTTP/1.1\r\nHost: " + target +
                               "\r\nConnection: close\r\n\r\n")) {
        char buf[4096];
        ssize_t n;
        while (!complete && reply.size() < 65536 && (n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
            reply.append(buf, size_t(n));
            const auto split = reply.find("\r\n\r\n");
            complete = split != std::string::npos && reply.size() - (split + 4) >= kProbeBody.size();
        }
    }
    ::close(fd);
    const auto split = reply.find("\r\n\r\n");
    return complete && reply.starts_with("HTTP/1.") && reply.compare(8, 5, " 200 ") == 0 &&
           std::string_view(reply).substr(split + 4) == kProbeBody;
}

// Sends the probe every 5 ms on a thread of its own (the GUI thread stays
// the App's) until one relays or `limit` passes; `relayedMs` is then the
// time since process start, else stays negative.
class RelayProbe {
public:
    RelayProbe(int proxyPort, int targetPort, std::chrono::milliseconds limit)
        : m_thread([this, proxyPort, targetPort, limit] {
              const auto end = std::chrono::steady_clock::now() + limit;
              while (!m_stop && std::chrono::steady_clock::now() < end) {
                  if (relays(proxyPort, targetPort)) {
                      m_relayedMs = msSinceProcessStart();
                      break;
                  }
                  ++m_attempts;
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
              m_done = true;
          }) {}
    ~RelayProbe() {
        m_stop = true;
        m_thread.join();
    }
    bool done() const { return m_done; }
    double relayedMs() const { return m_relayedMs; }
    int attempts() const { return m_attempts; }

private:
    std::atomic<bool> m_stop{false}, m_done{false};
    std::atomic<double> m_relayedMs{-1};
    std::atomic<int> m_attempts{0};
    std::thread m_thread;
};

// The App with the engine linked into the host, both runs with the stored
// sign-in. "bind": binds the list's first line to the range's first port and
// checks that it relays. "replay": times process start to the first request
// relayed through that port once the start-up has replayed the binding.
int measureEngine(bool replay, EnginePorts ports) {
    const int target = bench::serveLoopback(&serveProbePage);
    if (target <= 0) {
        std::fputs("the probe page could not listen\n", stderr);
        return 1;
    }
    std::unique_ptr<RelayProbe> probe;
    if (replay) probe = std::make_unique<RelayProbe>(ports.first, target, std::chrono::seconds(30));
    halden::host::MainWindow mainWindow(
        {halden::host::defaultEngineEntry(), QStringLiteral("true"), quint16(ports.control)});
    if (!mainWindow.load()) return 1;
    auto& binding = mainWindow.app()->binding();
    auto& home = binding.homePageController();
    if (!binding.config().getIsLogin() || binding.config().getBeginPort() != QString::number(ports.first)) {
        std::fputs("the engine runs need the stored sign-in and port range of the earlier runs\n", stderr);
        return 1;
    }
    if (replay) {
        if (!waitFor([&] { return probe->done(); }, 35000) || probe->relayedMs() < 0) {
            std::fprintf(stderr, "the replayed port %d relayed no request within 30 s (%d attempts)\n", ports.first,
                         probe->attempts());
            return 1;
        }
        out("replay_relay_ms", probe->relayedMs());
        out("replay_probe_attempts", probe->attempts());
        return 0;
    }
    // The engine's control API answers, then the row menu's bind.
    if (!waitFor([&] { return home.isLogin() && home.lineList()->count() > 0; }, 30000) ||
        !waitFor([&] {
            const int fd = bench::connectLoopback(ports.control);
            if (fd >= 0) ::close(fd);
            return fd >= 0;
        }, 30000)) {
        std::fputs("the engine run got no signed-in list or no engine\n", stderr);
        return 1;
    }
    // Unbound, the port relays nothing: what the replay run times is the binding.
    if (relays(ports.first, target)) {
        std::fprintf(stderr, "port %d relays before it is bound\n", ports.first);
        return 1;
    }
    std::optional<bool> bound;
    home.setPortSession(QString::number(ports.first), halden::app::SetPortType::formProxyList,
                        home.lineListModel().at(0), std::nullopt, false, std::nullopt, [&](bool ok) { bound = ok; });
    if (!waitFor([&] { return bound.has_value(); }, 30000) || !*bound) {
        std::fprintf(stderr, "binding port %d to the first line failed\n", ports.first);
        return 1;
    }
    RelayProbe check(ports.first, target, std::chrono::seconds(10));
    if (!waitFor([&] { return check.done(); }, 15000) || check.relayedMs() < 0) {
        std::fprintf(stderr, "the bound port %d relays no request\n", ports.first);
        return 1;
    }
    out("bound", 1);
    return 0;
}

// The real host window with the App, against haldensim (service addresses
// from HALDEN_ACCOUNT_BASE_URL / HALDEN_RESOURCE_BASE_URL, the account from
// HALDEN_BENCH_USER / HALDEN_BENCH_PASSWORD).
int measureApp(int rows, double step, EnginePorts ports) {
    out("app_object_ms", msSinceProcessStart());
    halden::host::MainWindow mainWindow({&noEngine, QStringLiteral("true"), quint16(ports.control)});
    if (!mainWindow.load()) return 1;
    out("window_loaded_ms", msSinceProcessStart());
    QQuickWindow* window = mainWindow.window();
    auto& home = mainWindow.app()->binding().homePageController();
    bool first = false;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        if (!first) out("first_frame_ms", msSinceProcessStart());
        first = true;
    });
    if (!waitFor([&] { return first; }, 30000)) return 1;
    QElapsedTimer sinceFirst;
    sinceFirst.start();

    // The stored sign-in record is read and used by the start-up itself.
    const bool stored = mainWindow.app()->binding().config().getIsLogin();
    out("stored_sign_in", stored ? 1 : 0);
    if (!stored) {
        if (ports.first > 0) {
            // The engine runs' port range, set as the settings page does.
            auto& binding = mainWindow.app()->binding();
            binding.config().saveBeginPort(QString::number(ports.first));
            binding.config().saveEndPort(QString::number(ports.first + 1));
            binding.storage().updateBeginPortAndEndPort(ports.first, ports.first + 1);
        }
        // A fresh install: the user signs in at once.
        home.setAccountTextController(qEnvironmentVariable("HALDEN_BENCH_USER"));
        home.setPasswordTextController(qEnvironmentVariable("HALDEN_BENCH_PASSWORD"));
        home.login();
    }
    if (!waitFor([&] { return home.isLogin() && home.lineList()->count() > 0; }, 30000)) {
        std::fputs("the signed-in list did not arrive\n", stderr);
        return 1;
    }
    if (!waitForFrame(window)) return 1;
    out("list_shown_ms", double(sinceFirst.nsecsElapsed()) / 1e6);

    // The list filled through load-more, as scrolling to the end does.
    QElapsedTimer fill;
    fill.start();
    while (home.lineList()->count() < rows) {
        bool done = false;
        bool failed = false;
        const int before = home.lineList()->count();
        home.loadMoreLineListRequest([&](halden::app::Outcome<QList<halden::app::LineModel>> outcome) {
            failed = outcome.failed();
            done = true;
        });
        if (!waitFor([&] { return done; }, 30000) || home.lineList()->count() == before) {
            std::fprintf(stderr, "load-more brought no lines (%s, %d rows)\n", failed ? "failed" : "empty", before);
            return 1;
        }
    }
    out("fill_ms", double(fill.nsecsElapsed()) / 1e6);
    if (!waitForFrame(window)) return 1;
    auto* list = findItem(window->contentItem(), QStringLiteral("lineListView"));
    if (list == nullptr) {
        std::fputs("the line list view is not on screen\n", stderr);
        return 1;
    }
    out("rows", home.lineList()->count());
    if (!scrollAndTime(window, list, step)) return 1;
    printMemory();
    return 0;
}

// ---- the port list's figures: 1,000 bound ports, Test All running -----------

// The engine's figures for `count` bound ports from `first`, served in this
// process: "/api/port_stats" (every port's counters grow between two
// readings, so every port's figures change each second) and
// "/api/test_port" (a latency, answered at once).
class FiguresServer : public QObject {
public:
    FiguresServer(int first, int count) : m_first(first), m_count(count) {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] { answer(s); });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    int tests = 0;

private:
    void answer(QTcpSocket* s) {
        QByteArray& buf = m_buffers[s];
        buf += s->readAll();
        const int end = buf.indexOf("\r\n\r\n");
        if (end < 0) return;
        int length = 0;
        for (const QByteArray& line : buf.left(end).split('\n')) {
            if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toInt();
        }
        if (buf.size() < end + 4 + length) return;
        const QByteArray target = buf.left(end).split(' ').value(1);
        m_buffers.remove(s);
        QByteArray body;
        if (target.startsWith("/api/port_stats")) {
            ++m_readings;
            body = "{\"code\":0,\"msg\":\"OK\",\"data\":{\"now_ms\":" + QByteArray::number(m_readings * 1000) +
                   ",\"ports\":[";
            for (int i = 0; i < m_count; ++i) {
                const QByteArray bytes = QByteArray::number(qint64(m_readings) * (1000 + i));
                if (i > 0) body += ',';
                body += "{\"port\":" + QByteArray::number(m_first + i) + ",\"bound\":true,\"up\":" + bytes +
                        ",\"down\":" + bytes + ",\"open\":" + QByteArray::number(i % 3) +
                        ",\"connections\":" + QByteArray::number(m_readings) +
                        ",\"failed_dials\":0,\"last_failure\":\"\"}";
            }
            body += "]}}";
        } else {
            ++tests;
            body = "{\"code\":0,\"msg\":\"OK\",\"data\":{\"ms\":" + QByteArray::number(10 + tests % 90) + "}}";
        }
        s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                 QByteArray::number(body.size()) + "\r\n\r\n" + body);
    }

    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    int m_first, m_count;
    int m_readings = 0;
};

// The port-forward list open over `count` bound ports while "Test All"
// runs through them (three at a time) and the figures are read every
// second: the list scrolls one row per frame, and each frame is timed from
// the swap before it to its own swap (all the GUI thread's work between).
int measurePortFigures(int count) {
    constexpr int kFirstPort = 40000;
    FiguresServer figures(kFirstPort, count);
    halden::host::MainWindow mainWindow({&noEngine, QStringLiteral("true"), quint16(figures.port())});
    if (!mainWindow.load()) return 1;
    QQuickWindow* window = mainWindow.window();
    auto& binding = mainWindow.app()->binding();
    auto& home = binding.homePageController();
    if (!waitForFrame(window)) return 1;

    // The stored bindings, as a run that bound them left them.
    binding.config().saveBeginPort(QString::number(kFirstPort));
    binding.config().saveEndPort(QString::number(kFirstPort + count - 1));
    binding.storage().updateBeginPortAndEndPort(kFirstPort, kFirstPort + count - 1);
    for (int i = 0; i < count; ++i) {
        binding.storage().updatePortForwardList(1, QString::number(kFirstPort + i),
                                                QStringLiteral("10.%1.%2.1").arg(i / 256).arg(i % 256),
                                                QStringLiteral("Austin"));
    }
    // Started again over the store, as the next run of the App starts.
    home.onInit();
    home.engineLink()->engineStarted(figures.port());
    home.setIsShowPortForwardList(true);
    auto* traffic = home.portTraffic();
    if (!waitFor([&] { return traffic->active() && traffic->ports().size() == count; }, 30000)) {
        std::fputs("the port list's figures did not arrive\n", stderr);
        return 1;
    }
    if (!waitForFrame(window)) return 1;
    auto* list = findItem(window->contentItem(), QStringLiteral("portRows"));
    if (list == nullptr) {
        std::fputs("the port list is not on screen\n", stderr);
        return 1;
    }
    out("ports", home.portForwardList()->rowCount());

    std::vector<double> frames;
    QElapsedTimer since;
    QElapsedTimer total;
    const double bottom = list->property("contentHeight").toDouble() - list->height();
    double y = 0;
    auto c = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        if (since.isValid()) frames.push_back(double(since.nsecsElapsed()) / 1e6);
        since.start();
        y = y + 30 > bottom ? 0 : y + 30;
        QTimer::singleShot(0, window, [&] {
            list->setProperty("contentY", y);
            window->update();
        });
    }, Qt::DirectConnection);
    total.start();
    traffic->testAll();
    window->update();
    // Until Test All is through, or for at most 30 s.
    const bool finished = waitFor([&] { return !traffic->testing() && traffic->testsDone() >= count; }, 30000);
    QObject::disconnect(c);
    if (frames.empty()) {
        std::fputs("no frame was drawn while Test All ran\n", stderr);
        return 1;
    }
    out("figures_test_all_finished", finished ? 1 : 0);
    out("figures_run_ms", double(total.nsecsElapsed()) / 1e6);
    out("figures_tests", traffic->testsDone());
    out("figures_frames", double(frames.size()));
    std::sort(frames.begin(), frames.end());
    const size_t p99 = std::min(frames.size() - 1, size_t(std::ceil(0.99 * double(frames.size()))) - 1);
    out("figures_max_ms", frames.back());
    out("figures_p99_ms", frames[p99]);
    out("figures_median_ms", frames[frames.size() / 2]);
    out("figures_mean_ms", std::accumulate(frames.begin(), frames.end(), 0.0) / double(frames.size()));
    out("figures_over_16ms", double(std::count_if(frames.begin(), frames.end(), [](double f) { return f > 16.0; })));
    printMemory();
    return 0;
}

// ---- report: runs the children and prints the table -----------------------

using Figures = std::map<QString, double>;

// Whether a listener could take loopback port `port` now.
bool portFree(int port) {
    if (port < 1 || port > 65535) return false;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// A free loopback port from the system.
int systemFreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    ::close(fd);
    return ok ? ntohs(a.sin_port) : 0;
}

// The engine's control port and a range of two free ports, apart from it.
EnginePorts pickEnginePorts() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int control = systemFreePort();
        const int first = systemFreePort();
        if (control > 0 && first > 0 && std::abs(control - first) > 1 && portFree(first + 1)) return {control, first};
    }
    return {};
}

// Nothing listens on loopback port `port` any more.
bool nothingListens(int port) {
    const int fd = bench::connectLoopback(port);
    if (fd >= 0) ::close(fd);
    return fd < 0;
}

bool runChild(const QString& mode, int rows, double step, Figures& figures, EnginePorts ports = {}) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QSG_RENDER_LOOP"), QStringLiteral("basic"));
    env.insert(QStringLiteral("HALDEN_BENCH_SPAWN_NS"), QString::number(realtimeNs()));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--measure"), mode, QStringLiteral("--rows"), QString::number(rows),
                 QStringLiteral("--scroll-step"), QString::number(step), QStringLiteral("--engine-port"),
                 QString::number(ports.control), QStringLiteral("--first-port"), QString::number(ports.first)});
    if (!child.waitForFinished(900000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        std::fprintf(stderr, "halden_desktop_bench: the %s run failed\n", qPrintable(mode));
        return false;
    }
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        const int eq = line.indexOf('=');
        if (eq > 0) figures[QString::fromUtf8(line.left(eq))] = line.mid(eq + 1).toDouble();
    }
    return true;
}

QString fmt(double v, int decimals = 1) { return QString::number(v, 'f', decimals); }
QString ratio(double a, double b) { return b > 0 ? QStringLiteral("%1×").arg(fmt(a / b, 2)) : QStringLiteral("–"); }

int report(int rows, double step) {
    Figures ref, fresh, stored, bind, replay, figures;
    const EnginePorts ports = pickEnginePorts();
    if (ports.control == 0) {
        std::fputs("halden_desktop_bench: no free loopback ports for the engine\n", stderr);
        return 1;
    }
    if (!runChild(QStringLiteral("reference"), rows, step, ref)) return 1;
    if (!runChild(QStringLiteral("app"), rows, step, fresh, ports)) return 1;
    if (!runChild(QStringLiteral("app"), rows, step, stored, ports)) return 1;
    if (fresh["stored_sign_in"] != 0 || stored["stored_sign_in"] != 1) {
        std::fputs("halden_desktop_bench: the second app run did not start signed in\n", stderr);
        return 1;
    }
    if (!runChild(QStringLiteral("engine-bind"), rows, step, bind, ports)) return 1;
    if (!runChild(QStringLiteral("engine-replay"), rows, step, replay, ports)) return 1;
    if (!runChild(QStringLiteral("port-figures"), rows, step, figures)) return 1;
    // The engine ended with its child: its ports are free again.
    for (int port : {ports.control, ports.first, ports.first + 1}) {
        if (!nothingListens(port)) {
            std::fprintf(stderr, "halden_desktop_bench: port %d still listens after the engine runs\n", port);
            return 1;
        }
    }
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM", QStringLiteral("default"));
    std::printf("Desktop bench: %d rows, %s px per frame, platform %s%s, basic render loop.\n\n", int(stored["rows"]),
                qPrintable(fmt(step, 0)), qPrintable(platform),
                qEnvironmentVariable("QT_QUICK_BACKEND").isEmpty()
                    ? ""
                    : qPrintable(QStringLiteral(" (%1 backend)").arg(qEnvironmentVariable("QT_QUICK_BACKEND"))));
    std::puts("| figure | target | app | reference | app / reference |");
    std::puts("|---|---|---|---|---|");
    auto row = [](const char* name, const char* target, const QString& app, const QString& reference,
                  const QString& r) {
        std::printf("| %s | %s | %s | %s | %s |\n", name, target, qPrintable(app), qPrintable(reference),
                    qPrintable(r));
    };
    row("process start → first frame (ms)", "< 500", fmt(stored["first_frame_ms"]), fmt(ref["first_frame_ms"]),
        ratio(stored["first_frame_ms"], ref["first_frame_ms"]));
    row("first frame → signed-in list shown, stored sign-in (ms)", "", fmt(stored["list_shown_ms"]), "–", "–");
    row("first frame → signed-in list shown, fresh sign-in (ms)", "", fmt(fresh["list_shown_ms"]), "–", "–");
    row("process start → first replayed port relaying a request (ms)", "", fmt(replay["replay_relay_ms"]), "–", "–");
    row("scroll frame time, max (ms)", "≤ 16", fmt(stored["scroll_max_ms"], 2), fmt(ref["scroll_max_ms"], 2),
        ratio(stored["scroll_max_ms"], ref["scroll_max_ms"]));
    row("scroll frame time, p99 (ms)", "", fmt(stored["scroll_p99_ms"], 2), fmt(ref["scroll_p99_ms"], 2),
        ratio(stored["scroll_p99_ms"], ref["scroll_p99_ms"]));
    row("scroll frame time, mean (ms)", "", fmt(stored["scroll_mean_ms"], 2), fmt(ref["scroll_mean_ms"], 2),
        ratio(stored["scroll_mean_ms"], ref["scroll_mean_ms"]));
    row("scroll frame CPU time, max (ms)", "", fmt(stored["scroll_cpu_max_ms"], 2), fmt(ref["scroll_cpu_max_ms"], 2),
        ratio(stored["scroll_cpu_max_ms"], ref["scroll_cpu_max_ms"]));
    row("scroll frame CPU time, mean (ms)", "", fmt(stored["scroll_cpu_mean_ms"], 2),
        fmt(ref["scroll_cpu_mean_ms"], 2), ratio(stored["scroll_cpu_mean_ms"], ref["scroll_cpu_mean_ms"]));
    row("frames above 16 ms of CPU time", "0",
        QStringLiteral("%1 of %2").arg(stored["scroll_cpu_over_16ms"]).arg(stored["scroll_frames"]),
        QStringLiteral("%1 of %2").arg(ref["scroll_cpu_over_16ms"]).arg(ref["scroll_frames"]), "–");
    row("frames above 16 ms", "0", QStringLiteral("%1 of %2").arg(stored["scroll_over_16ms"]).arg(stored["scroll_frames"]),
        QStringLiteral("%1 of %2").arg(ref["scroll_over_16ms"]).arg(ref["scroll_frames"]), "–");
    row("of those: preempted / slept / neither", "",
        QStringLiteral("%1 / %2 / %3").arg(stored["scroll_slow_preempted"]).arg(stored["scroll_slow_slept"])
            .arg(stored["scroll_slow_neither"]),
        QStringLiteral("%1 / %2 / %3").arg(ref["scroll_slow_preempted"]).arg(ref["scroll_slow_slept"])
            .arg(ref["scroll_slow_neither"]), "–");
    row("port list, 1,000 bound ports, Test All: frame time, max (ms)", "< 16", fmt(figures["figures_max_ms"], 2),
        "–", "–");
    row("port list, 1,000 bound ports, Test All: frame time, p99 / median (ms)", "",
        fmt(figures["figures_p99_ms"], 2) + " / " + fmt(figures["figures_median_ms"], 2), "–", "–");
    row("port list, 1,000 bound ports: latency tests done / time (ms)", "",
        QStringLiteral("%1 / %2").arg(figures["figures_tests"]).arg(fmt(figures["figures_run_ms"], 0)), "–", "–");
    row("resident memory with the list, VmRSS (MB)", "< 150", fmt(stored["rss_mb"]), fmt(ref["rss_mb"]),
        ratio(stored["rss_mb"], ref["rss_mb"]));
    row("peak resident memory, VmHWM (MB)", "", fmt(stored["hwm_mb"]), fmt(ref["hwm_mb"]),
        ratio(stored["hwm_mb"], ref["hwm_mb"]));
    std::printf("\nFirst-frame times of the three runs (ms): reference %s, app fresh %s, app stored %s. "
                "Filling the list through load-more: %s ms.\n",
                qPrintable(fmt(ref["first_frame_ms"])), qPrintable(fmt(fresh["first_frame_ms"])),
                qPrintable(fmt(stored["first_frame_ms"])), qPrintable(fmt(stored["fill_ms"], 0)));
    for (auto* run : {&fresh, &stored}) {
        Figures& f = *run;
        std::printf("Start-up of the app %s (ms since process start): main %s, App objects begin %s, window loaded "
                    "%s, first frame %s.\n",
                    run == &fresh ? "fresh" : "stored", qPrintable(fmt(f["main_ms"])),
                    qPrintable(fmt(f["app_object_ms"])), qPrintable(fmt(f["window_loaded_ms"])),
                    qPrintable(fmt(f["first_frame_ms"])));
    }
    std::printf("Replayed port %d (engine control port %d): relayed after %s probes, one every 5 ms.\n", ports.first,
                ports.control, qPrintable(fmt(replay["replay_probe_attempts"], 0)));
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    QStringList args;
    for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    const int measureAt = int(args.indexOf(QStringLiteral("--measure")));
    const QString mode = measureAt > 0 ? args.value(measureAt + 1) : QString();

    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption measure(QStringLiteral("measure"),
                               QStringLiteral("One measurement: reference, app, engine-bind, engine-replay or port-figures."),
                               QStringLiteral("what"));
    QCommandLineOption rowsOpt(QStringLiteral("rows"), QStringLiteral("Rows of the scrolled list (10000)."),
                               QStringLiteral("n"), QStringLiteral("10000"));
    QCommandLineOption stepOpt(QStringLiteral("scroll-step"), QStringLiteral("Pixels scrolled per frame (120)."),
                               QStringLiteral("px"), QStringLiteral("120"));
    QCommandLineOption enginePortOpt(QStringLiteral("engine-port"), QStringLiteral("The engine's control port."),
                                     QStringLiteral("port"), QStringLiteral("0"));
    QCommandLineOption firstPortOpt(QStringLiteral("first-port"),
                                    QStringLiteral("First of the engine's two proxy ports."), QStringLiteral("port"),
                                    QStringLiteral("0"));
    parser.addOptions({measure, rowsOpt, stepOpt, enginePortOpt, firstPortOpt});

    if (mode.isEmpty()) {
        QCoreApplication application(argc, argv);
        parser.process(application);
        return report(std::max(1, parser.value(rowsOpt).toInt()), std::max(1.0, parser.value(stepOpt).toDouble()));
    }
    out("main_ms", msSinceProcessStart());
    QGuiApplication application(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("HaldenRelay"));
    parser.process(application);
    const int rows = std::max(1, parser.value(rowsOpt).toInt());
    const double step = std::max(1.0, parser.value(stepOpt).toDouble());
    const EnginePorts ports{parser.value(enginePortOpt).toInt(), parser.value(firstPortOpt).toInt()};
    int rc = 2;
    if (mode == u"reference") rc = measureReference(rows, step);
    else if (mode == u"app") rc = measureApp(rows, step, ports);
    else if (mode == u"port-figures") rc = measurePortFigures(std::min(rows, 1000));
    else if (mode == u"engine-bind" || mode == u"engine-replay") {
        rc = ports.control > 0 && ports.first > 0 ? measureEngine(mode == u"engine-replay", ports) : 2;
    }
    std::fflush(stdout);
    // No static destructors under the App's still-running network objects.
    std::_Exit(rc);
}
