// haldenhost: opens the main window running the App; the proxy engine is
// linked in and started by the App through the "s5_proxy_plugin" channel.
#include "app.h"
#include "main_window.h"
#include "single_instance.h"
#include "tray_icon.h"
#include "ui_probe.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QGuiApplication>
#include <QIcon>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_termination[2] = {-1, -1};

void onTermination(int signal) {
    // A second signal ends the process at once, even with the event loop stuck.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigaction(signal, &fallback, nullptr);
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_termination[1], &byte, 1);
}

// SIGTERM, SIGHUP and SIGINT (the desktop session ending, a service manager
// stopping the App, Ctrl-C in its terminal) quit through the event loop, so
// that the App's quit steps run: the desktop's proxy setting is put back.
void quitOnTermination(QCoreApplication& application) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_termination) != 0) return;
    auto* notifier = new QSocketNotifier(g_termination[0], QSocketNotifier::Read, &application);
    QObject::connect(notifier, &QSocketNotifier::activated, &application, [notifier] {
        char byte = 0;
        [[maybe_unused]] const ssize_t got = ::read(g_termination[0], &byte, 1);
        notifier->setEnabled(false);
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onTermination;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

}  // namespace
#endif

int main(int argc, char* argv[]) {
    // A widgets application: the tray icon's menu is a native menu.
    QApplication application(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("HaldenRelay"));
    QGuiApplication::setApplicationVersion(QStringLiteral(HALDEN_VERSION));
    // The desktop entry and the icon the packages install (the same icon is
    // in the App's resources for systems without them).
    QGuiApplication::setDesktopFileName(QStringLiteral("com.haldenrelay.HaldenRelay"));
    QGuiApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("com.haldenrelay.HaldenRelay"),
                                                    QIcon(QStringLiteral(":/HaldenApp/images/app_icon.svg"))));
    // Closing the main window ends the process, and the engine with it,
    // unless the user keeps the App in the tray (then closing hides it).
    QGuiApplication::setQuitOnLastWindowClosed(true);

    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption firstFrame(QStringLiteral("close-after-first-frame"),
                                  QStringLiteral("Close the main window once it has drawn its first frame."));
    parser.addOption(firstFrame);
    parser.process(application);
#ifdef Q_OS_UNIX
    quitOnTermination(application);
#endif

    // One copy per user session: a later start raises the first copy's
    // window and ends here, before the App or its engine start.
    halden::host::SingleInstance instance;
    QString instanceError;
    switch (instance.claim(&instanceError)) {
    case halden::host::SingleInstance::Role::First:
        if (!instanceError.isEmpty()) std::fprintf(stderr, "haldenhost: %s\n", qPrintable(instanceError));
        break;
    case halden::host::SingleInstance::Role::Second:
        std::puts("haldenhost: HaldenRelay is running already; its window was raised");
        return EXIT_SUCCESS;
    case halden::host::SingleInstance::Role::Unanswered:
        std::fputs("haldenhost: HaldenRelay is running already but does not answer\n", stderr);
        return EXIT_FAILURE;
    }

    halden::host::MainWindow mainWindow;
    if (!mainWindow.load()) return EXIT_FAILURE;
    QObject::connect(&instance, &halden::host::SingleInstance::raiseRequested, &mainWindow, [&mainWindow] {
        QQuickWindow* window = mainWindow.window();
        std::puts("haldenhost: another start asked for the window");
        std::fflush(stdout);
        window->show();
        window->raise();
        window->requestActivate();
    });
    halden::host::TrayIcon tray(*mainWindow.app()->binding().homePageController().tray());
    // The end-to-end test's view of the scene; off unless asked for.
    halden::host::UiProbe::attachIfRequested(mainWindow.window(), &application);

    if (parser.isSet(firstFrame)) {
        QQuickWindow* window = mainWindow.window();
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [window] {
            std::puts("haldenhost: first frame drawn");
            std::fflush(stdout);
            window->close();
        }, Qt::QueuedConnection);
    }

    const int rc = application.exec();
    if (halden::host::engineStartedInProcess()) {
        // The engine's worker thread never returns: leave without running
        // static destructors under its feet.
        std::fflush(nullptr);
        std::_Exit(rc);
    }
    return rc;
}
