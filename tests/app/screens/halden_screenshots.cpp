// Renders each page and dialog at 1250 x 810 against haldensim's seeded
// data, driven through the window as a person would (clicks and right-clicks)
// or through the controller's own requests, and writes PNGs into the
// directory given.
#include "lang/translation_mgr.h"
#include "memory_system_proxy.h"
#include "pages/connections/connections_view_model.h"
#include "screen_world.h"
#include "pages/connections/traffic_feed.h"
#include "tray_icon.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QMenu>
#include <QPainter>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(HaldenAppPlugin)

namespace {

QQuickWindow* g_window = nullptr;
QString g_dir;
int g_failures = 0;

void shot(const QString& name) {
    QTest::qWait(400);  // images, toasts and list layout settle
    const QImage image = g_window->grabWindow();
    const QString path = QDir(g_dir).filePath(name + QStringLiteral(".png"));
    if (image.isNull() || !image.save(path)) {
        std::fprintf(stderr, "screenshots: %s could not be written\n", qPrintable(path));
        ++g_failures;
        return;
    }
    std::printf("screenshots: %s\n", qPrintable(path));
}

void click(QPoint at, Qt::MouseButton button = Qt::LeftButton) {
    QTest::mouseMove(g_window, at);
    QTest::mouseClick(g_window, button, {}, at);
    QTest::qWait(150);
}

// A dialog of the home page's dialog place, by its object name.
QObject* popup(const char* name) {
    QObject* p = g_window->findChild<QObject*>(QLatin1String(name));
    if (p == nullptr) {
        std::fprintf(stderr, "screenshots: no %s\n", name);
        ++g_failures;
    }
    return p;
}

void closePopup(const char* name) {
    if (QObject* p = popup(name)) QMetaObject::invokeMethod(p, "close");
    QTest::qWait(300);  // the exit transition
}

// Emits the controller's request and pictures the dialog that opens.
template <class Request>
void dialogShot(const QString& file, const char* name, Request request) {
    request();
    QObject* p = popup(name);
    if (p != nullptr && !QTest::qWaitFor([p] { return p->property("opened").toBool(); }, 3000)) {
        std::fprintf(stderr, "screenshots: %s did not open\n", name);
        ++g_failures;
    }
    shot(file);
    closePopup(name);
}

// The tray menu, drawn as the tray draws it from the same menu data, with
// the sub-menu of its first port open beside it.
void trayMenuShot(halden::app::TrayViewModel& tray, const QString& name) {
    QMenu menu;
    halden::host::TrayIcon::fillMenu(menu, tray.menuItems(), [](const QString&, const QString&) {});
    menu.adjustSize();
    QAction* firstPort = nullptr;
    for (QAction* action : menu.actions()) {
        if (action->menu() != nullptr) {
            firstPort = action;
            break;
        }
    }
    const QPixmap main = menu.grab();
    QPixmap sub;
    QRect at;
    if (firstPort != nullptr) {
        firstPort->menu()->adjustSize();
        sub = firstPort->menu()->grab();
        at = menu.actionGeometry(firstPort);
    }
    const QPixmap icon = halden::host::TrayIcon::icon(!tray.systemProxyPort().isEmpty()).pixmap(44, 44);
    QImage image(main.width() + sub.width() + 40, std::max(main.height(), at.top() + sub.height()) + 84,
                 QImage::Format_ARGB32);
    image.fill(QColor("#F2F5F9"));
    QPainter p(&image);
    p.drawPixmap(20, 20, icon);
    p.drawPixmap(20, 74, main);
    if (!sub.isNull()) p.drawPixmap(20 + main.width() - 2, 74 + at.top(), sub);
    p.end();
    const QString path = QDir(g_dir).filePath(name + QStringLiteral(".png"));
    if (!image.save(path)) {
        std::fprintf(stderr, "screenshots: %s could not be written\n", qPrintable(path));
        ++g_failures;
        return;
    }
    std::printf("screenshots: %s\n", qPrintable(path));
}

// Every screen of the long-term mode, the account and other dialogs, the
// forward-all dialogs and the settings page; `suffix` marks the language.
void otherScreens(ScreenWorld& world, const QString& suffix) {
    auto& home = *world.env.home;
    auto* longProxy = home.longProxyViewModel();
    auto name = [&](const char* base) { return QLatin1String(base) + suffix; };

    home.setHomeMode(2);
    home.clickLongLeftButton(1);
    longProxy->chooseStaticType(1);
    QTest::qWaitFor([&] { return !longProxy->staticList().isEmpty(); }, 10000);
    shot(name("11-long-proxy-list"));
    // The static binding menu: a right click on the first row, then its
    // one entry opens the port sub-menu.
    click({560, 214}, Qt::RightButton);
    click({620, 229});
    shot(name("12-long-binding-menu"));
    click({1000, 100});  // a press outside closes both
    longProxy->chooseStaticType(2);
    QTest::qWait(1000);
    shot(name("13-long-proxy-all-countries"));
    longProxy->chooseStaticType(1);
    home.clickLongLeftButton(2);
    longProxy->getStaticUsedListRequest(false);
    QTest::qWait(1000);
    shot(name("14-long-used-list"));
    home.clickLongLeftButton(1);
    longProxy->showStaticIpDetails();
    shot(name("15-long-static-details"));
    longProxy->closeStaticIpDetails();

    dialogShot(name("16-sign-in"), "loginPopup", [&] { home.showLoginPage(); });
    dialogShot(name("17-register"), "registerPopup", [&] { home.showRegisterPage(); });
    dialogShot(name("18-forgot-password"), "forgotPasswordPopup", [&] { home.showForgotPasswordPage(); });
    home.showPersonalCenterView();
    shot(name("19-personal-centre"));
    home.closeAllPopupView();
    home.feedbackViewModel()->setProperty("feedbackTab", 1);
    dialogShot(name("20-feedback-question"), "feedbackPopup", [&] { home.showFeedbackViewAlert(); });
    home.feedbackViewModel()->setProperty("feedbackTab", 2);
    dialogShot(name("21-feedback-contact"), "feedbackPopup", [&] { home.showFeedbackViewAlert(); });
    home.feedbackViewModel()->setProperty("feedbackTab", 1);
    dialogShot(name("22-voucher"), "cdkPopup", [&] { home.showCdkViewAlert(); });
    // "Exchange" with the field empty: its message is drawn over the dialog.
    dialogShot(name("22-voucher-message"), "cdkPopup", [&] {
        home.showCdkViewAlert();
        QTest::qWait(300);
        home.exchangeCdk();
    });
    QTest::qWait(2200);  // the message goes
    dialogShot(name("23-rebate-level"), "rebateLevelPopup", [&] { home.showRebateLevelViewAlert(); });
    dialogShot(name("24-language"), "languageSelectPopup", [&] { home.showLanguageSelectViewAlert(); });
    dialogShot(name("25-promotion"), "promotionPopup", [&] { home.activePopupRequest(); });
    home.checkUpdateRequest(false);
    QTest::qWaitFor([&] { return home.isShowUpdateView(); }, 5000);
    shot(name("26-update"));
    home.setIsShowUpdateView(false);

    // The forward-all dialogs (a run starts from the exit list), with a
    // run's values.
    home.setHomeMode(1);
    home.clickLeftButton(1);
    home.setExtractNowIp(QStringLiteral("203.0.113.7"));
    home.setExtractProcessing(QStringLiteral("3/10"));
    home.setExtractProgress(0.3);
    home.setExtractSuccessCount(10);
    home.setExtractFailedCount(1);
    dialogShot(name("27-forward-all-confirm"), "openAllPortConfirmPopup",
               [&] { emit home.openAllPortConfirmRequested(); });
    dialogShot(name("28-forward-all-insufficient"), "openAllPortIpInsufficientPopup",
               [&] { emit home.openAllPortIpInsufficientRequested(); });
    dialogShot(name("29-forward-all-extracting"), "extractingAllPortPopup",
               [&] { emit home.extractingAllPortRequested(); });
    dialogShot(name("30-forward-all-result"), "extractAllPortSucceedPopup",
               [&] { emit home.extractAllPortSucceedRequested(); });
    dialogShot(name("31-forward-all-recharge"), "openAllPortRechargePopup",
               [&] { emit home.openAllPortRechargeRequested(); });

    home.setHomeMode(3);
    shot(name("32-settings"));
    home.setHomeMode(1);
}

}  // namespace

// The Connections view of every port with the traffic graph (opened as the
// port list's link opens it), after a dial through `port` that failed, so
// one row stands out; in the language shown.
void connectionsShot(ScreenWorld& world, halden::app::ConnectionsViewModel& connections, const QString& port,
                     const QString& suffix) {
    world.sim.Admin("/admin/upstream", {{"mode", "drop"}});
    simtest::GetVia(world.sim.account + "/", "socks5h://127.0.0.1:" + port.toStdString());
    world.sim.Admin("/admin/upstream", {{"mode", "accept"}});
    connections.openConnections(0);
    QTest::qWaitFor([&] { return connections.total() > 0; }, 5000);
    QTest::qWait(1500);  // the failed dial's row, the graph's last readings
    shot(QStringLiteral("36-connections") + suffix);
    connections.close();
}

// Traffic through the bound ports for a few seconds while the port list is
// open (its figures and graph fill), and a latency test of each.
// With the port list open and a port as the system proxy: that row while a
// slow desktop turns it off (the row's busy mark), then, the port the proxy
// again, its menu and the tray menu, in the language shown.
void systemProxyMenuShots(halden::app::HomePageController& home, MemoryDesktop& desktop, const QString& suffix) {
    halden::app::SystemProxyViewModel& proxy = *home.systemProxy();
    const QString port = proxy.port();
    desktop.slow = true;
    desktop.hold = true;
    proxy.turnOff();
    QTest::qWait(300);
    shot(QStringLiteral("36-system-proxy-busy-row") + suffix);
    desktop.hold = false;
    QTest::qWaitFor([&] { return !proxy.busy(); }, 5000);
    proxy.useAsSystemProxy(port);
    QTest::qWaitFor([&] { return !proxy.busy(); }, 5000);
    desktop.slow = false;
    QTest::qWait(2200);  // the toasts go
    if (QQuickItem* rows = g_window->findChild<QQuickItem*>(QStringLiteral("portRows"))) {
        const QPointF row = rows->mapToScene(QPointF(80, 15));
        click(row.toPoint(), Qt::RightButton);
        shot(QStringLiteral("34-system-proxy-row-menu") + suffix);
        closePopup("portRowMenu");
    }
    trayMenuShot(*home.tray(), QStringLiteral("35-tray-menu") + suffix);
}

void showLiveFigures(ScreenWorld& world, halden::app::HomePageController& home) {
    auto* traffic = home.portTraffic();
    QTest::qWaitFor([&] { return !traffic->ports().isEmpty(); }, 5000);
    QList<int> bound;
    const QVariantMap ports = traffic->ports();
    for (auto it = ports.cbegin(); it != ports.cend(); ++it) {
        if (it.value().toMap().value("bound").toBool()) bound << it.key().toInt();
    }
    for (int round = 0; round < 16; ++round) {
        for (int port : bound) {
            simtest::GetVia(world.sim.account + "/", "socks5h://127.0.0.1:" + std::to_string(port));
        }
        QTest::qWait(round % 3 == 0 ? 900 : 400);
    }
    traffic->testAll();
    QTest::qWaitFor([&] { return !traffic->testing(); }, 20000);
    QTest::qWait(300);
}

// Two dead exits in the open port list: the first bound port's exit dies
// and is replaced on the same port (its row says so); a static exit bound
// to the next free port dies and stays (its row shows it dead and offers
// "Replace").
bool deadExits(ScreenWorld& world, halden::app::HomePageController& home) {
    halden::app::PortBindings& ports = *home.ports();
    const auto bound = ports.boundEntries();
    std::optional<QList<halden::app::LineModel>> statics;
    world.env.repo.staticListRequest(QStringLiteral("all"), QString(), false,
                                     [&](const QList<halden::app::LineModel>& l) { statics = l; });
    QTest::qWaitFor([&] { return statics.has_value(); }, 10000);
    QString freePort;
    for (const auto& entry : ports.entries()) {
        if (!entry.isBound()) {
            freePort = entry.port;
            break;
        }
    }
    if (bound.isEmpty() || !statics || statics->isEmpty() || freePort.isEmpty()) return false;
    std::optional<bool> staticBound;
    ports.bind(halden::app::PortBinding::fixed(freePort, statics->first(), std::nullopt),
               [&](halden::app::BindResult r) { staticBound = r.bound(); });
    QTest::qWaitFor([&] { return staticBound.has_value(); }, 10000);
    if (!staticBound.value_or(false)) return false;
    auto kill = [&](const QString& port, const QString& ip) {
        world.sim.Admin("/admin/exits/fault", {{"ips", {ip.toStdString()}}, {"mode", "drop"}});
        for (int i = 0; i < 3; ++i) simtest::GetVia(world.sim.account + "/", "socks5h://127.0.0.1:" + port.toStdString());
    };
    const QString replaced = bound.first().port, old = *bound.first().bindIP;
    kill(replaced, old);
    kill(freePort, statics->first().ip);
    const bool done = QTest::qWaitFor(
        [&] {
            const auto e = ports.entry(replaced);
            return e && e->isBound() && *e->bindIP != old &&
                   ports.figures().of(freePort.toInt()).value("health").toString() == u"unhealthy";
        },
        20000);
    QTest::qWait(2300);  // the message goes
    return done;
}

int main(int argc, char* argv[]) {
    // Widgets too: the tray menu is a native (widget) menu.
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fputs("usage: halden_screenshots OUTPUT_DIR\n", stderr);
        return 2;
    }
    g_dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(g_dir);

    ScreenWorld world;
    world.env.host.runEngine = true;
    const int firstPort = halden::test::freePortRange(50);
    world.env.f.config.saveBeginPort(QString::number(firstPort));
    world.env.f.config.saveEndPort(QString::number(firstPort + 49));
    // The desktop's proxy in memory: the pictures never change the machine's.
    auto desktop = std::make_shared<MemoryDesktop>();
    world.env.systemProxy = MemorySystemProxy::choice(desktop);
    world.env.newRun();

    QCoreApplication::installTranslator(&world.env.f.texts);
    // The Connections view, its graph fed from the port list's figures.
    halden::app::TrafficHistory history;
    halden::app::ConnectionsViewModel connections(
        {*world.env.link, history, world.env.f.toast, [](const QString&) {}});
    halden::app::TrafficFeed feed(world.env.home->ports()->figures(), history);
    feed.setRunning(true);
    QQmlApplicationEngine engine;
    QObject::connect(&world.env.f.texts, &halden::app::TranslationMgr::localeChanged, &engine,
                     &QQmlEngine::retranslate);
    world.publish(&engine);
    engine.rootContext()->setContextProperty(QStringLiteral("connectionsViewModel"), &connections);
    engine.load(QUrl(QStringLiteral("qrc:/HaldenApp/Main.qml")));
    if (engine.rootObjects().isEmpty()) return 1;
    g_window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    g_window->resize(1250, 810);
    g_window->show();
    auto& home = *world.env.home;
    home.onInit();
    QTest::qWait(500);
    shot(QStringLiteral("01-sign-in"));
    click({625, 482});  // close the dialog by signing in below
    if (!world.signIn()) {
        std::fputs("screenshots: signing in the demo account failed\n", stderr);
        return 1;
    }
    QTest::qWait(2300);  // the sign-in toast goes (it blocks input while up)
    shot(QStringLiteral("02-proxy-list"));

    // A right-click on the first row, then "Forward Port To Proxy".
    click({520, 333}, Qt::RightButton);
    click({580, 348});
    shot(QStringLiteral("03-context-menu-ports"));
    // The first port of the sub-menu binds the line.
    click({760, 342});
    QTest::qWaitFor([&] { return home.todayList()->count() > 0; }, 15000);
    QTest::qWait(2200);  // the toast goes

    // Country drop-down, filtered.
    home.showCountrySearchView();
    home.searchViewModel()->searchCountry(QStringLiteral("u"));
    shot(QStringLiteral("04-country-drop-down"));
    home.closeAllPopupView();

    home.clickLeftButton(2);
    world.waitFor(QStringLiteral("today"));
    shot(QStringLiteral("05-today-list"));

    // The bound exit as a favourite.
    home.showIpMenu(400, 400, 2, true, {}, home.todayList()->get(0), {});
    home.ipMenuAction(QStringLiteral("favorite"));
    world.waitFor(QStringLiteral("favorites"));
    QTest::qWait(2200);
    home.clickLeftButton(4);
    shot(QStringLiteral("06-favorites"));

    home.setIsShowPortForwardList(true);
    showLiveFigures(world, home);
    shot(QStringLiteral("07-port-forward-list"));

    // The first bound port as the system proxy: marked in the list, its
    // row menu, and the tray menu.
    QString proxyPort;
    for (const auto& entry : home.portForwardRecords()) {
        if (entry.isBound()) {
            proxyPort = entry.port;
            break;
        }
    }
    home.systemProxy()->useAsSystemProxy(proxyPort);
    QTest::qWait(2200);  // the toast goes
    shot(QStringLiteral("33-system-proxy-port-list"));
    systemProxyMenuShots(home, *desktop, QString());
    connectionsShot(world, connections, proxyPort, QString());
    if (deadExits(world, home)) {
        shot(QStringLiteral("36-dead-exits"));
    } else {
        std::fputs("screenshots: the dead exits did not show\n", stderr);
        ++g_failures;
    }
    home.setIsShowPortForwardList(false);

    home.searchViewModel()->selectCountry(QStringLiteral("US"));
    home.clickLeftButton(5);
    shot(QStringLiteral("08-api"));

    home.setHomeMode(3);
    shot(QStringLiteral("09-settings"));
    home.setHomeMode(1);

    // Traditional Chinese texts.
    world.env.f.texts.setLocale(halden::app::UiLocale{QStringLiteral("zh"), QStringLiteral("TW")});
    home.clickLeftButton(5);
    shot(QStringLiteral("08-api-zh-tw"));
    home.clickLeftButton(1);
    shot(QStringLiteral("10-proxy-list-zh-tw"));
    home.setIsShowPortForwardList(true);
    showLiveFigures(world, home);
    shot(QStringLiteral("07-port-forward-list-zh-tw"));
    systemProxyMenuShots(home, *desktop, QStringLiteral("-zh-tw"));
    connectionsShot(world, connections, proxyPort, QStringLiteral("-zh-tw"));
    shot(QStringLiteral("36-dead-exits-zh-tw"));
    home.setIsShowPortForwardList(false);

    // The long-term mode, the account dialogs, the other dialogs and the
    // settings page, in English and then in traditional Chinese. A few
    // static exits are taken first so the used list has rows.
    if (!world.takeStaticExits(3)) {
        std::fputs("screenshots: taking static exits failed\n", stderr);
        return 1;
    }
    world.sim.Admin("/admin/update", {{"value",
                                       {{"version", 999},
                                        {"desc", "Faster start-up and a clearer port list."},
                                        {"down_url", world.sim.account + "/download"}}}});
    world.sim.Admin("/admin/popup", {{"value",
                                      {{"name", "Promotion"},
                                       {"img", world.sim.account + "/promotion.png"},
                                       {"jump_url", world.sim.account + "/"}}}});
    // Through the language list, as a person would: rows 0 and 1 are
    // English and traditional Chinese.
    home.settingViewModel()->selectLanguage(0);
    otherScreens(world, QString());
    home.settingViewModel()->selectLanguage(1);
    otherScreens(world, QStringLiteral("-zh-tw"));
    home.settingViewModel()->selectLanguage(0);

    // Last (its engine calls go nowhere after it): the API page when another
    // program held the control port and the engine took the next one.
    home.setHomeMode(1);
    home.clickLeftButton(5);
    world.env.link->engineStarted(static_cast<quint16>(world.env.link->askedPort() + 1));
    QTest::qWait(2200);  // the toast goes
    shot(QStringLiteral("08-api-port-moved"));
    home.settingViewModel()->selectLanguage(1);
    QTest::qWait(300);
    shot(QStringLiteral("08-api-port-moved-zh-tw"));
    home.settingViewModel()->selectLanguage(0);

    return g_failures == 0 ? 0 : 1;
}
