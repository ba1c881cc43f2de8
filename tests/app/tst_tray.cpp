// The tray menu: as data from the port bindings (one sub-menu per bound
// port, the system-proxy port with "Turn off"), and the host's native menu
// under many list changes (built when about to show; nothing it made
// outlives the menu).
#include "memory_system_proxy.h"
#include "pages/home/viewModel/system_proxy_view_model.h"
#include "pages/home/viewModel/tray_view_model.h"
#include "ports/port_bindings.h"
#include "request_fixture.h"
#include "tray_icon.h"
#include "utils/local_storage.h"

#include <QApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace halden::app;

namespace {

QStringList texts(const QVariantList& items) {
    QStringList out;
    for (const auto& item : items) {
        const QVariantMap m = item.toMap();
        out << (m.value("separator").toBool() ? QStringLiteral("--") : m.value("text").toString());
    }
    return out;
}

// The process's resident size in KiB (Linux), 0 where unknown.
qint64 residentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

}  // namespace

class TrayTest : public QObject {
    Q_OBJECT

    std::unique_ptr<RequestFixture> f;
    std::unique_ptr<LocalStorage> storage;
    std::unique_ptr<PortBindings> ports;
    QTemporaryDir dir;
    ToastLayer toast;

    void bindInStore(const QString& port, const QString& ip, const QString& city = {}) {
        storage->updatePortForwardList(1, port, ip, city);
    }

private slots:
    void init() {
        f = std::make_unique<RequestFixture>();
        storage = std::make_unique<LocalStorage>(*f->prefs);
        f->config.saveBeginPort("30000");
        f->config.saveEndPort("30002");
        ports = std::make_unique<PortBindings>(
            *storage, f->config, []() -> RequestRepository& { throw std::logic_error("no engine in this test"); },
            PortBindings::Options{});
        storage->getPortForwardList();
        bindInStore("30000", "1.2.3.4", "Paris");
        bindInStore("30002", "5.6.7.8");
        ports->reload();
    }

    void trayMenu() {
        auto desktop = std::make_shared<MemoryDesktop>();
        SystemProxyViewModel proxy(MemorySystemProxy::choice(desktop)(), dir.filePath("saved.json"), toast, nullptr,
                                   [this] { return ports->entries(); });
        QStringList copied;
        TrayViewModel tray(*f->prefs, *ports, proxy, nullptr, {[&](const QString& port) { copied << port; }});
        QSignalSpy menuChanged(&tray, &TrayViewModel::menuItemsChanged);

        QCOMPARE(texts(tray.menuItems()),
                 QStringList({"Hide window", "--", "30000  1.2.3.4, Paris", "30002  5.6.7.8", "--", "Quit"}));
        const QVariantList portMenu = tray.menuItems()[2].toMap().value("children").toList();
        QCOMPARE(texts(portMenu), QStringList({"Copy", "Use as system proxy"}));

        tray.trigger(portMenu[0].toMap().value("action").toString(), portMenu[0].toMap().value("port").toString());
        QCOMPARE(copied, QStringList{"30000"});
        tray.trigger("useAsSystemProxy", "30002");
        QCOMPARE(proxy.port(), QStringLiteral("30002"));
        QVERIFY(menuChanged.count() > 0);
        const QVariantList items = tray.menuItems();
        QCOMPARE(texts(items), QStringList({"Hide window", "--", "30000  1.2.3.4, Paris",
                                            QString::fromUtf8("30002  5.6.7.8 \u2013 System proxy"), "--",
                                            "System proxy: port 30002", "Turn off", "--", "Quit"}));
        QCOMPARE(texts(items[3].toMap().value("children").toList()), QStringList{"Copy"});
        tray.trigger(items[6].toMap().value("action").toString());
        QCOMPARE(proxy.port(), QString());

        // One port freed: one change announced, the menu follows.
        menuChanged.clear();
        storage->updatePortForwardList(0, "30000", std::nullopt, std::nullopt);
        storage->updatePortForwardList(0, "30002", std::nullopt, std::nullopt);
        ports->reload();
        QCOMPARE(menuChanged.count(), 2);
        tray.setWindowShown(false);
        QCOMPARE(texts(tray.menuItems()), QStringList({"Show window", "--", "No port is bound", "--", "Quit"}));
        QSignalSpy show(&tray, &TrayViewModel::showWindowRequested);
        QSignalSpy quit(&tray, &TrayViewModel::quitRequested);
        tray.trigger("toggleWindow");
        tray.trigger("quit");
        QCOMPARE(show.count(), 1);
        QCOMPARE(quit.count(), 1);

        // A desktop without a back-end: the entry is there, disabled.
        SystemProxyViewModel none(SystemProxyChoice{nullptr, "no back-end"}, dir.filePath("saved2.json"), toast,
                                  nullptr, {});
        bindInStore("30000", "1.2.3.4");
        ports->reload();
        TrayViewModel plain(*f->prefs, *ports, none, nullptr, {});
        const QVariantMap use = plain.menuItems()[2].toMap().value("children").toList()[1].toMap();
        QCOMPARE(use.value("text").toString(), QStringLiteral("Use as system proxy"));
        QVERIFY(!use.value("enabled").toBool());
    }

    // 10,000 changes of the port list with the tray up (50 bound ports, one
    // bound and freed again and again): the native menu is built when it is
    // about to show, from the bindings as they are then, and what it made
    // goes with the next build. The process grows by less than 16 MiB
    // (a menu rebuilt, and its sub-menus kept, at every change grew it by
    // about 2.7 GiB, 5.6 KiB a sub-menu).
    void manyListChangesWithTheTrayUp() {
        f->config.saveEndPort("30050");
        ports->setRange(30000, 30050);
        for (int i = 0; i < 50; ++i) bindInStore(QString::number(30000 + i), QStringLiteral("10.0.0.%1").arg(i));
        ports->reload();
        SystemProxyViewModel proxy(SystemProxyChoice{nullptr, "no back-end"}, dir.filePath("saved.json"), toast,
                                   nullptr, [this] { return ports->entries(); });
        TrayViewModel tray(*f->prefs, *ports, proxy, nullptr, {});
        halden::host::TrayIcon icon(tray);
        QSignalSpy menuChanged(&tray, &TrayViewModel::menuItemsChanged);

        auto change = [&](int i) {
            if (i % 2 == 0) {
                bindInStore("30050", QStringLiteral("10.1.%1.%2").arg(i / 256 % 256).arg(i % 256));
            } else {
                storage->updatePortForwardList(0, "30050", std::nullopt, std::nullopt);
            }
            ports->reload();
        };
        // Warm up: the allocator's pools and Qt's caches.
        for (int i = 0; i < 200; ++i) change(i);
        QCoreApplication::processEvents();
        const qint64 before = residentKiB();
        for (int i = 0; i < 10000; ++i) {
            change(i);
            if (i % 500 == 0) QCoreApplication::processEvents();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        const qint64 after = residentKiB();
        QVERIFY(menuChanged.count() >= 10000);
        if (before == 0) QSKIP("no /proc/self/status here");
        qInfo("resident size: %lld KiB before, %lld KiB after 10,000 changes", before, after);
        QVERIFY2(after - before < 16 * 1024, qPrintable(QStringLiteral("grew by %1 KiB").arg(after - before)));

        // The menu shown is the bindings' menu as it is now: 50 ports and
        // the last change (port 30050 freed), one sub-menu per port.
        icon.rebuild();
        QCOMPARE(icon.menu().findChildren<QMenu*>(Qt::FindDirectChildrenOnly).size(), 50);
        emit icon.menu().aboutToShow();
        QCOMPARE(icon.menu().findChildren<QMenu*>(Qt::FindDirectChildrenOnly).size(), 50);
        QCOMPARE(icon.menu().actions().size(), texts(tray.menuItems()).size());
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    TrayTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_tray.moc"
