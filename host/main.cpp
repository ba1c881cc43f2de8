// haldenhost: opens the main window running the App; the proxy engine is
// linked in and started by the App through the "s5_proxy_plugin" channel.
#include "main_window.h"
#include "ui_probe.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QIcon>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
    QGuiApplication application(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("HaldenRelay"));
    QGuiApplication::setApplicationVersion(QStringLiteral(HALDEN_VERSION));
    // The desktop entry and the icon the packages install (the same icon is
    // in the App's resources for systems without them).
    QGuiApplication::setDesktopFileName(QStringLiteral("com.haldenrelay.HaldenRelay"));
    QGuiApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("com.haldenrelay.HaldenRelay"),
                                                    QIcon(QStringLiteral(":/HaldenApp/images/app_icon.svg"))));
    // Closing the main window ends the process, and the engine with it.
    QGuiApplication::setQuitOnLastWindowClosed(true);

    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption firstFrame(QStringLiteral("close-after-first-frame"),
                                  QStringLiteral("Close the main window once it has drawn its first frame."));
    parser.addOption(firstFrame);
    parser.process(application);

    halden::host::MainWindow mainWindow;
    if (!mainWindow.load()) return EXIT_FAILURE;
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
