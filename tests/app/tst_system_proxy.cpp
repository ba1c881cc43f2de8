// A port as the desktop's proxy: the three back-ends against what they
// really write (GNOME's settings in a private keyfile store, read back by
// the gsettings tool in a process of its own, KDE's kioslaverc in a private configuration folder
// written by the real kwriteconfig5, macOS as the networksetup argument
// lists), the saved copy across a crash, the choice of back-end, and the
// port list around them (the tray menu: tst_tray).
#include "pages/common/record_list_model.h"
#include "pages/home/viewModel/system_proxy_view_model.h"
#include "utils/system_proxy.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace halden::app;

namespace {

// The test's private configuration folder: GNOME's keyfile store and KDE's
// kioslaverc live there, never in the user's own.
QTemporaryDir& configHome() {
    static QTemporaryDir dir;
    return dir;
}

QString run(const QString& program, const QStringList& arguments) {
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(10000) || p.exitCode() != 0) {
        qWarning() << program << arguments << p.readAllStandardError();
        return QStringLiteral("<failed>");
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QString gsettings(const QStringList& arguments) { return run(QStringLiteral("gsettings"), arguments); }
QString gget(const char* schema, const char* key) {
    return gsettings({QStringLiteral("get"), QLatin1String(schema), QLatin1String(key)});
}
// The user (or another program) changes GNOME's settings in this process:
// GIO's keyfile store only notices the gsettings tool's writes later, from
// a file monitor, so changes made from outside would race the test.
void userSets(const QJsonObject& values) { QVERIFY(GnomeSystemProxy().restore(values).ok); }

PortForwardModel bound(const QString& port, const QString& ip, const QString& city = {}) {
    PortForwardModel m = PortForwardModel::freeEntry(port);
    m.type = 1;
    m.bindIP = ip;
    m.city = city;
    return m;
}

// A back-end that records what it is asked and can be told to fail.
struct FakeProxy : SystemProxy {
    QJsonObject desktop{{QStringLiteral("mode"), QStringLiteral("none")}};
    bool failApply = false;
    QStringList calls;
    QString kind() const override { return QStringLiteral("fake"); }
    std::optional<QJsonObject> read(QString*) override { return desktop; }
    ProxyOutcome apply(quint16 port) override {
        calls << QStringLiteral("apply %1").arg(port);
        if (failApply) {
            desktop.insert(QStringLiteral("mode"), QStringLiteral("half-written"));
            return ProxyOutcome::failure(QStringLiteral("refused"));
        }
        desktop = {{QStringLiteral("mode"), QStringLiteral("ours")}, {QStringLiteral("port"), port}};
        return {};
    }
    ProxyOutcome restore(const QJsonObject& saved) override {
        calls << QStringLiteral("restore");
        desktop = saved;
        return {};
    }
    bool pointsAt(quint16 port) override {
        return desktop.value(QStringLiteral("mode")) == QStringLiteral("ours") &&
               desktop.value(QStringLiteral("port")).toInt() == port;
    }
};

int modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

}  // namespace

class SystemProxyTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    ToastLayer m_toast;
    RecordList<PortForwardModel> m_ports;

    QString savedPath() const { return m_dir.filePath(QStringLiteral("saved.json")); }
    std::unique_ptr<SystemProxyViewModel> model(std::unique_ptr<SystemProxy> proxy) {
        return std::make_unique<SystemProxyViewModel>(SystemProxyChoice{std::move(proxy), {}}, savedPath(), m_toast,
                                                      nullptr, [this] { return m_ports.records(); });
    }

private slots:
    void init() {
        QFile::remove(savedPath());
        m_toast.clearHistory();
        m_ports.reset({bound("30000", "1.2.3.4", "Paris"), PortForwardModel::freeEntry("30001"),
                       bound("30002", "5.6.7.8")});
    }

    // GNOME: the user's own values are kept, ours written, theirs back on
    // turning off; the copy on disk in between.
    void gnomeSetReadBackRestore() {
        QVERIFY(GnomeSystemProxy::isAvailable());
        userSets({{"mode", "auto"},
                  {"ignore-hosts", QJsonArray{"intranet.example"}},
                  {"socks.host", "corp.example"},
                  {"socks.port", 1080}});

        auto vm = model(std::make_unique<GnomeSystemProxy>());
        QSignalSpy changed(vm.get(), &SystemProxyViewModel::portChanged);
        vm->useAsSystemProxy("30002");
        QCOMPARE(vm->port(), QStringLiteral("30002"));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(gget("org.gnome.system.proxy", "mode"), QStringLiteral("'manual'"));
        QCOMPARE(gget("org.gnome.system.proxy", "ignore-hosts"),
                 QStringLiteral("['localhost', '127.0.0.0/8', '::1', '10.0.0.0/8', '172.16.0.0/12', '192.168.0.0/16']"));
        for (const char* scheme : {"org.gnome.system.proxy.socks", "org.gnome.system.proxy.http",
                                   "org.gnome.system.proxy.https"}) {
            QCOMPARE(gget(scheme, "host"), QStringLiteral("'127.0.0.1'"));
            QCOMPARE(gget(scheme, "port"), QStringLiteral("30002"));
        }
        QVERIFY(QFile::exists(savedPath()));

        // Moving to another port keeps the first copy.
        vm->useAsSystemProxy("30000");
        QCOMPARE(gget("org.gnome.system.proxy.socks", "port"), QStringLiteral("30000"));

        vm->turnOff();
        QCOMPARE(vm->port(), QString());
        QCOMPARE(gget("org.gnome.system.proxy", "mode"), QStringLiteral("'auto'"));
        QCOMPARE(gget("org.gnome.system.proxy", "ignore-hosts"), QStringLiteral("['intranet.example']"));
        QCOMPARE(gget("org.gnome.system.proxy.socks", "host"), QStringLiteral("'corp.example'"));
        QCOMPARE(gget("org.gnome.system.proxy.socks", "port"), QStringLiteral("1080"));
        QVERIFY(!QFile::exists(savedPath()));
    }

    // A run that ended without turning it off: the next start puts the
    // values back from the copy on disk.
    void gnomeRestoreAfterCrash() {
        userSets({{"mode", "none"}});
        {
            auto crashed = model(std::make_unique<GnomeSystemProxy>());
            crashed->useAsSystemProxy("30000");
            QCOMPARE(gget("org.gnome.system.proxy", "mode"), QStringLiteral("'manual'"));
            // Gone without turnOff (the destructor does nothing on purpose).
        }
        QVERIFY(QFile::exists(savedPath()));
        auto next = model(std::make_unique<GnomeSystemProxy>());
        next->restoreSaved();
        QCOMPARE(gget("org.gnome.system.proxy", "mode"), QStringLiteral("'none'"));
        QVERIFY(!QFile::exists(savedPath()));
        QCOMPARE(next->port(), QString());
    }

    // The copy is a private file: made 0600 in a 0700 folder, a link in
    // its place replaced (its target untouched), and a copy others could
    // have written or put there is not read.
    void savedCopyIsPrivate() {
        QTemporaryDir dir;
        const QString victim = dir.filePath("victim");
        {
            QFile f(victim);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("untouched");
        }
        const QString folder = dir.filePath("config/HaldenRelay");
        SavedProxySettings saved(folder + "/system-proxy-saved.json");
        const SavedProxySettings::Copy copy{"gnome", 30000, QJsonObject{{"mode", "auto"}}};
        QVERIFY(saved.store(copy));
        QCOMPARE(modeOf(folder), 0700);
        QCOMPARE(modeOf(saved.path()), 0600);

        QVERIFY(QFile::remove(saved.path()));
        QVERIFY(QFile::link(victim, saved.path()));
        QString error;
        QVERIFY(!saved.load(&error));
        QVERIFY2(error.contains("symbolic link"), qPrintable(error));
        QVERIFY(saved.store(copy));
        {
            QFile f(victim);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), QByteArray("untouched"));
        }
        const auto back = saved.load(&error);
        QVERIFY2(back, qPrintable(error));
        QCOMPARE(back->values, copy.values);

        // An older version's copy (0644, ours) is still put back.
        QVERIFY(QFile::setPermissions(saved.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                        QFileDevice::ReadGroup | QFileDevice::ReadOther));
        QVERIFY2(saved.load(&error), qPrintable(error));

        QVERIFY(QFile::setPermissions(saved.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                        QFileDevice::ReadOther | QFileDevice::WriteOther));
        error.clear();
        QVERIFY(!saved.load(&error));
        QVERIFY2(error.contains("open to other users"), qPrintable(error));

        // A folder others may write is refused; the reason is given.
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner | QFileDevice::WriteOther |
                                                  QFileDevice::ExeOther));
        QVERIFY(!saved.store(copy, &error));
        QVERIFY2(error.contains("open to other users"), qPrintable(error));
    }

    // What the user set by hand meanwhile stays; a copy that does not fit
    // the settings' types is refused with a message, not written.
    void gnomeLeavesHandChangesAndRefusesBadCopies() {
        userSets({{"mode", "auto"}});
        auto vm = model(std::make_unique<GnomeSystemProxy>());
        vm->useAsSystemProxy("30000");
        userSets({{"mode", "none"}});
        vm->turnOff();
        QCOMPARE(gget("org.gnome.system.proxy", "mode"), QStringLiteral("'none'"));
        QVERIFY(!QFile::exists(savedPath()));

        GnomeSystemProxy gnome;
        QVERIFY(gnome.apply(30000).ok);
        for (const QJsonObject& bad : {QJsonObject{{"mode", 3}}, QJsonObject{{"mode", "sideways"}},
                                       QJsonObject{{"socks.port", "many"}}}) {
            const ProxyOutcome outcome = gnome.restore(bad);
            QVERIFY(!outcome.ok);
            QVERIFY(!outcome.error.isEmpty());
            QCOMPARE(gget("org.gnome.system.proxy", "mode"), QStringLiteral("'manual'"));
        }
    }

    // KDE: the real kwriteconfig5 on a private kioslaverc; other groups and
    // keys stay, keys that were absent are removed again.
    void kdeSetReadBackRestore() {
        const auto tools = KdeSystemProxy::findTools();
        if (!tools) QSKIP("kwriteconfig5 is not installed (scripts/install-deps.sh test installs it)");
        const QString file = configHome().filePath(QStringLiteral("kioslaverc"));
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("[Cache]\nCacheSize=1024\n\n[Proxy Settings]\nProxyType=4\nhttpProxy=http://corp.example 3128\n");
        }
        auto readFile = [&] {
            QFile f(file);
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        };

        auto vm = model(std::make_unique<KdeSystemProxy>(*tools));
        vm->useAsSystemProxy("30000");
        QCOMPARE(vm->port(), QStringLiteral("30000"));
        const QString written = readFile();
        for (const char* line : {"ProxyType=1", "httpProxy=http://127.0.0.1 30000", "httpsProxy=http://127.0.0.1 30000",
                                 "socksProxy=socks://127.0.0.1 30000",
                                 "NoProxyFor=localhost,127.0.0.0/8,::1,10.0.0.0/8,172.16.0.0/12,192.168.0.0/16",
                                 "CacheSize=1024"}) {
            QVERIFY2(written.contains(QLatin1String(line)), qPrintable(written));
        }

        vm->turnOff();
        const QString back = readFile();
        QVERIFY2(back.contains("ProxyType=4") && back.contains("httpProxy=http://corp.example 3128") &&
                     back.contains("CacheSize=1024"),
                 qPrintable(back));
        QVERIFY2(!back.contains("socksProxy") && !back.contains("httpsProxy") && !back.contains("NoProxyFor"),
                 qPrintable(back));
        QVERIFY(!QFile::exists(savedPath()));
    }

    // macOS: the commands, as the argument lists networksetup gets.
    void macCommands() {
        QList<QStringList> calls;
        QHash<QString, QString> answers{
            {"-listallnetworkservices",
             "An asterisk (*) denotes that a network service is disabled.\nWi-Fi\n*Bluetooth PAN\nUSB 10/100 LAN\n"},
            {"-getsocksfirewallproxy Wi-Fi", "Enabled: No\nServer: \nPort: 0\nAuthenticated Proxy Enabled: 0\n"},
            {"-getwebproxy Wi-Fi", "Enabled: Yes\nServer: corp.example\nPort: 3128\nAuthenticated Proxy Enabled: 0\n"},
            {"-getproxybypassdomains Wi-Fi", "*.local\n169.254/16\n"},
            {"-getproxybypassdomains USB 10/100 LAN", "There aren't any bypass domains set on USB 10/100 LAN.\n"},
        };
        MacSystemProxy mac([&](const QString& program, const QStringList& args) {
            calls << (QStringList{program} + args);
            return CommandResult{true, 0, answers.value(args.join(' '), "Enabled: No\nServer: \nPort: 0\n")};
        });
        const auto saved = mac.read(nullptr);
        QVERIFY(saved);
        QCOMPARE(saved->keys(), QStringList({"USB 10/100 LAN", "Wi-Fi"}));

        calls.clear();
        QVERIFY(mac.apply(30000).ok);
        const QString tool = "/usr/sbin/networksetup";
        const QStringList bypass{"localhost", "127.0.0.0/8", "::1", "10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16"};
        QList<QStringList> expected{{tool, "-listallnetworkservices"}};
        for (const QString service : {"Wi-Fi", "USB 10/100 LAN"}) {
            expected << QStringList{tool, "-setsocksfirewallproxy", service, "127.0.0.1", "30000"}
                     << QStringList{tool, "-setsocksfirewallproxystate", service, "on"}
                     << QStringList{tool, "-setwebproxy", service, "127.0.0.1", "30000"}
                     << QStringList{tool, "-setwebproxystate", service, "on"}
                     << QStringList{tool, "-setsecurewebproxy", service, "127.0.0.1", "30000"}
                     << QStringList{tool, "-setsecurewebproxystate", service, "on"}
                     << (QStringList{tool, "-setproxybypassdomains", service} + bypass);
        }
        QCOMPARE(calls, expected);

        calls.clear();
        QVERIFY(mac.restore(*saved).ok);
        QVERIFY(calls.contains(QStringList{tool, "-setwebproxy", "Wi-Fi", "corp.example", "3128"}));
        QVERIFY(calls.contains(QStringList{tool, "-setwebproxystate", "Wi-Fi", "on"}));
        QVERIFY(calls.contains(QStringList{tool, "-setsocksfirewallproxystate", "Wi-Fi", "off"}));
        QVERIFY(calls.contains(QStringList{tool, "-setproxybypassdomains", "Wi-Fi", "*.local", "169.254/16"}));
        QVERIFY(calls.contains(QStringList{tool, "-setproxybypassdomains", "USB 10/100 LAN", "Empty"}));
        // An empty server is never set, only switched off.
        for (const auto& call : calls) QVERIFY2(!(call.value(1) == "-setsocksfirewallproxy"), qPrintable(call.join(' ')));

        // A failing networksetup is a message, not a half-claimed success.
        MacSystemProxy broken([](const QString&, const QStringList&) { return CommandResult{true, 1, {}}; });
        QVERIFY(!broken.apply(30000).ok);
    }

    void choice_data() {
        QTest::addColumn<bool>("macos");
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<bool>("schema");
        QTest::addColumn<bool>("kde");
        QTest::addColumn<QString>("kind");
        QTest::newRow("gnome") << false << "GNOME" << true << false << "gnome";
        QTest::newRow("ubuntu") << false << "ubuntu:GNOME" << true << false << "gnome";
        QTest::newRow("cinnamon") << false << "X-Cinnamon" << true << true << "gnome";
        QTest::newRow("gnome without schema") << false << "GNOME" << false << false << "";
        QTest::newRow("kde") << false << "KDE" << true << true << "kde";
        QTest::newRow("kde without tools") << false << "KDE" << true << false << "";
        QTest::newRow("xfce") << false << "XFCE" << true << true << "";
        QTest::newRow("none") << false << "" << true << true << "";
        QTest::newRow("macos") << true << "" << false << false << "macos";
    }
    void choice() {
        QFETCH(bool, macos);
        QFETCH(QString, desktop);
        QFETCH(bool, schema);
        QFETCH(bool, kde);
        QFETCH(QString, kind);
        DesktopFacts facts;
        facts.macos = macos;
        facts.networksetup = macos;
        facts.currentDesktop = desktop;
        facts.gnomeSchema = schema;
        if (kde) facts.kdeTools = KdeSystemProxy::Tools{"kwriteconfig5", "kreadconfig5", {}};
        const SystemProxyChoice c = chooseSystemProxy(facts);
        QCOMPARE(c.proxy ? c.proxy->kind() : QString(), kind);
        QCOMPARE(c.reason.isEmpty(), !kind.isEmpty());

        SystemProxyViewModel vm(chooseSystemProxy(facts), savedPath(), m_toast, nullptr, {});
        QCOMPARE(vm.available(), !kind.isEmpty());
        QCOMPARE(vm.unavailableReason().isEmpty(), !kind.isEmpty());
    }

    // Freed, bound to another exit, or gone: the desktop gets its values
    // back; a refreshed list with the same binding changes nothing.
    void followsThePortList_data() {
        QTest::addColumn<QList<PortForwardModel>>("after");
        QTest::addColumn<bool>("stillOn");
        QTest::newRow("same binding") << QList<PortForwardModel>{bound("30000", "1.2.3.4", "Lyon")} << true;
        QTest::newRow("freed") << QList<PortForwardModel>{PortForwardModel::freeEntry("30000")} << false;
        QTest::newRow("rebound") << QList<PortForwardModel>{bound("30000", "9.9.9.9")} << false;
        QTest::newRow("gone from the range") << QList<PortForwardModel>{bound("30002", "5.6.7.8")} << false;
    }
    void followsThePortList() {
        QFETCH(QList<PortForwardModel>, after);
        QFETCH(bool, stillOn);
        auto fake = std::make_unique<FakeProxy>();
        FakeProxy* desktop = fake.get();
        auto vm = model(std::move(fake));
        vm->useAsSystemProxy("30000");
        QVERIFY(desktop->pointsAt(30000));
        vm->portListChanged(after);
        QCOMPARE(vm->port(), stillOn ? QStringLiteral("30000") : QString());
        QCOMPARE(desktop->desktop.value("mode").toString(), stillOn ? "ours" : "none");
        QCOMPARE(QFile::exists(savedPath()), stillOn);
    }

    // Only bound ports; a back-end that fails half-way is undone at once.
    void refusalsAndRollBack() {
        auto fake = std::make_unique<FakeProxy>();
        FakeProxy* desktop = fake.get();
        auto vm = model(std::move(fake));
        for (const QString port : {"30001", "40000", "abc", ""}) {
            m_toast.clearHistory();
            vm->useAsSystemProxy(port);
            QCOMPARE(m_toast.toasts(), QStringList{"error: Bind an exit to this port first"});
        }
        QVERIFY(desktop->calls.isEmpty());

        desktop->failApply = true;
        m_toast.clearHistory();
        vm->useAsSystemProxy("30000");
        QCOMPARE(desktop->calls, QStringList({"apply 30000", "restore"}));
        QCOMPARE(desktop->desktop.value("mode").toString(), QStringLiteral("none"));
        QCOMPARE(vm->port(), QString());
        QVERIFY(!QFile::exists(savedPath()));
        QCOMPARE(m_toast.toasts(), QStringList{"error: The system proxy could not be changed: refused"});

        // A damaged copy on disk is reported and replaced, never fatal.
        desktop->failApply = false;
        {
            QFile f(savedPath());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("{not json");
        }
        vm->restoreSaved();
        vm->useAsSystemProxy("30000");
        QCOMPARE(vm->port(), QStringLiteral("30000"));
        vm->turnOff();
        QCOMPARE(desktop->desktop.value("mode").toString(), QStringLiteral("none"));
    }
};

int main(int argc, char** argv) {
    // GNOME's settings in a keyfile under a private configuration folder,
    // for this process and the gsettings tool it runs; set before GIO
    // first looks at them.
    if (!configHome().isValid()) return 1;
    qputenv("XDG_CONFIG_HOME", configHome().path().toUtf8());
    qputenv("GSETTINGS_BACKEND", "keyfile");
    QCoreApplication app(argc, argv);
    SystemProxyTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_system_proxy.moc"
