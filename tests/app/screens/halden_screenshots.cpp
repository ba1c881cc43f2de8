// Renders each page of the ISP mode at 1250 x 810 against haldensim's
// seeded data, driven through the window as a person would (clicks and
// right-clicks), and writes PNGs into the directory given.
#include "lang/translation_mgr.h"
#include "screen_world.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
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

}  // namespace

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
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
    world.env.newRun();

    QCoreApplication::installTranslator(&world.env.f.texts);
    QQmlApplicationEngine engine;
    QObject::connect(&world.env.f.texts, &halden::app::TranslationMgr::localeChanged, &engine,
                     &QQmlEngine::retranslate);
    world.publish(&engine);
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
    shot(QStringLiteral("07-port-forward-list"));
    home.setIsShowPortForwardList(false);

    home.searchViewModel()->selectCountry(QStringLiteral("US"));
    home.clickLeftButton(5);
    shot(QStringLiteral("08-api"));

    home.setHomeMode(3);
    shot(QStringLiteral("09-settings"));
    home.setHomeMode(1);

    // Traditional Chinese texts.
    world.env.f.texts.setLocale(halden::app::UiLocale{QStringLiteral("zh"), QStringLiteral("TW")});
    home.clickLeftButton(1);
    shot(QStringLiteral("10-proxy-list-zh-tw"));

    return g_failures == 0 ? 0 : 1;
}
