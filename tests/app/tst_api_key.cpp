// The control API key of the install and the engine link: the key file (made
// once, private, never read or written through a symbolic link, replaced
// when it is not ours), HALDEN_ENGINE_API with HALDEN_API_KEY, and what the
// link sends where.
#include "common/api_key_file.h"
#include "http/engine_link.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <system_error>

#include <unistd.h>

using namespace halden::app;
namespace fs = std::filesystem;

namespace {

// The permission bits of the path itself (a link is not followed).
unsigned modeOf(const QString& path) {
    std::error_code error;
    // Asks about the link itself. An error yields 0, which matches neither of the modes the tests
    // expect, so a path that cannot be examined fails the comparison.
    const fs::file_status status = fs::symlink_status(fs::path(QFile::encodeName(path).toStdString()), error);
    return error ? 0u : static_cast<unsigned>(status.permissions() & fs::perms::mask);
}

QByteArray contents(const QString& path) {
    QFile file(path);
    // A file that cannot be opened and an empty one give the same result, so tests that care check
    // that the file exists.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The mode is set after the file is written and closed, so the umask has no say in it and a tight
// mode cannot hinder the writing.
bool plant(const QString& path, const QByteArray& bytes, unsigned mode) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) return false;
    file.close();
    std::error_code error;
    fs::permissions(fs::path(QFile::encodeName(path).toStdString()), static_cast<fs::perms>(mode), error);
    return !error;
}

// Starts from an empty environment, so variables set on the machine running the tests cannot
// change the outcome.
QProcessEnvironment environment(const QList<QPair<QString, QString>>& values) {
    QProcessEnvironment env;
    for (const auto& [name, value] : values) env.insert(name, value);
    return env;
}

}  // namespace

// Every key file here is made below a temporary folder, so the user's own key is neither read nor
// replaced.
class ApiKeyTest : public QObject {
    Q_OBJECT

private slots:
    void theKeyIsMadeOnceInAPrivateFile() {
        QTemporaryDir dir;
        // Neither level of this folder exists yet; load() has to create both, the last one with
        // mode 0700.
        const QString folder = dir.filePath("config/HaldenRelay");
        ApiKeyFile file(folder);
        const auto key = file.load();
        QVERIFY(key);
        QVERIFY(ApiKeyFile::isKey(*key));
        QCOMPARE(modeOf(folder), 0700u);
        QCOMPARE(modeOf(file.path()), 0600u);
        QCOMPARE(contents(file.path()).trimmed(), key->toLatin1());
        // Kept: every later start reads the same key.
        QCOMPARE(ApiKeyFile(folder).load(), key);
        // Two installs never share one.
        QTemporaryDir other;
        // A different folder stands for a different install and must get a key of its own.
        QVERIFY(ApiKeyFile(other.path()).load() != key);
    }

    // A file that is not a key of ours is replaced by a new key, through
    // nothing it points to.
    void aFileThatIsNotOursIsReplaced_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a symbolic link") << "link";
        QTest::newRow("open to others") << "mode 0644";
        QTest::newRow("another owner's") << "owner";
        QTest::newRow("not a key") << "text";
        QTest::newRow("empty") << "empty";
        QTest::newRow("upper-case hex") << "upper";
    }

    void aFileThatIsNotOursIsReplaced() {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        ApiKeyFile file(dir.path());
        // A well-formed key, so that the link, the open mode and the foreign owner are each
        // refused for the state of the file and not for what it holds.
        const QByteArray planted = ApiKeyFile::makeKey().toLatin1();
        const QString target = dir.filePath("elsewhere");
        // Planted for every kind but pointed to by the link case alone; the check near the end
        // shows that it was neither used nor overwritten.
        QVERIFY(plant(target, planted, 0600));
        if (kind == "link") {
            QVERIFY(QFile::link(target, file.path()));
        } else if (kind == "owner") {
            // Only root may give a file away, so this row is skipped for other users.
            if (::geteuid() != 0) QSKIP("giving a file to another user needs root");
            QVERIFY(plant(file.path(), planted, 0600));
            QCOMPARE(::chown(QFile::encodeName(file.path()).constData(), 65534, 65534), 0);
        } else {
            // The three content cases differ from a good file in their bytes alone; the remaining
            // kind, mode 0644, keeps the good key and differs in its mode alone.
            const QByteArray bytes = kind == "text" ? QByteArray("not a key\n")
                                     : kind == "empty" ? QByteArray()
                                     : kind == "upper" ? planted.toUpper()
                                                       : planted;
            QVERIFY(plant(file.path(), bytes, kind == "mode 0644" ? 0644 : 0600));
        }
        const auto key = file.load();
        QVERIFY(key);
        QVERIFY(ApiKeyFile::isKey(*key));
        // The old key must not be taken over, even where its text was valid, since others may have
        // seen it.
        QVERIFY(key->toLatin1() != planted);
        QFileInfo info(file.path());
        QVERIFY(!info.isSymLink());
        QCOMPARE(modeOf(file.path()), 0600u);
        QCOMPARE(info.ownerId(), ::geteuid());
        QCOMPARE(contents(file.path()).trimmed(), key->toLatin1());
        // What a link pointed to is untouched.
        QCOMPARE(contents(target), planted);
        // The replacement passes the checks that the planted file failed, so a second load returns
        // it unchanged.
        QCOMPARE(file.load(), key);
    }

    // A folder others may write, or a link in the folder's place: no key is
    // kept there; the App's link uses a key for this run only.
    void aFolderOthersMayWriteKeepsNoKey() {
        QTemporaryDir dir;
        const QString open = dir.filePath("open");
        QVERIFY(QDir().mkpath(open));
        // Set explicitly, because a folder made by mkpath gets its mode from the umask.
        fs::permissions(fs::path(QFile::encodeName(open).toStdString()), fs::perms::all);
        const QString linked = dir.filePath("linked");
        // The link is made before its target; creating the target afterwards gives it a real
        // folder to lead to, so the link itself is what gets refused.
        QVERIFY(QFile::link(dir.filePath("real"), linked));
        QVERIFY(QDir().mkpath(dir.filePath("real")));
        for (const QString& folder : {open, linked}) {
            QString why;
            QVERIFY(!ApiKeyFile(folder).load(&why));
            QVERIFY2(!why.isEmpty(), qPrintable(folder));
            QVERIFY(!QFile::exists(QDir(folder).filePath("api-key")));
            // Refusing the folder does not stop the App: the link still carries a well-formed key,
            // held in memory, and reports its own engine.
            const auto link = EngineLink::forApp(9049, folder, {});
            QVERIFY(!link->external());
            QVERIFY(ApiKeyFile::isKey(link->key()));
            QString kept;
            // Replacing the key is refused on the same grounds as making one.
            QVERIFY(!link->keepKey(ApiKeyFile::makeKey(), &kept));
        }
        // Shows that nothing was written through the linked folder either.
        QVERIFY(QDir(dir.filePath("real")).isEmpty());
    }

    void aNewKeyReplacesTheKeptOne() {
        QTemporaryDir dir;
        const auto link = EngineLink::forApp(9049, dir.path(), {});
        const QString first = link->key();
        // Making the link has already created the key file, so a separate load finds the same key.
        QCOMPARE(ApiKeyFile(dir.path()).load(), std::optional<QString>(first));
        const QString next = ApiKeyFile::makeKey();
        QString why;
        QVERIFY2(link->keepKey(next, &why), qPrintable(why));
        QCOMPARE(ApiKeyFile(dir.path()).load(), std::optional<QString>(next));
        QCOMPARE(modeOf(ApiKeyFile(dir.path()).path()), 0600u);
        // Kept is not yet in force: that waits for the engine.
        QCOMPARE(link->key(), first);
        // A malformed key is turned down before the file is touched, so the one kept before is
        // still there.
        QVERIFY(!link->keepKey(QStringLiteral("short"), &why));
        QCOMPARE(ApiKeyFile(dir.path()).load(), std::optional<QString>(next));
    }

    void anEngineThatRunsAlready_data() {
        QTest::addColumn<QString>("api");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("host");  // empty: refused
        QTest::addColumn<int>("port");
        // A key from the environment need not look like a generated one; this plain text is
        // accepted as it stands.
        const QString key = QStringLiteral("gateway-key-1");
        QTest::newRow("loopback") << "http://127.0.0.1:9150" << key << "127.0.0.1" << 9150;
        QTest::newRow("loopback, slash") << "http://127.0.0.1:9150/" << key << "127.0.0.1" << 9150;
        QTest::newRow("another loopback") << "http://127.0.0.2:9150" << key << "127.0.0.2" << 9150;
        // The brackets belong to the URL and are gone from the host that comes out.
        QTest::newRow("ipv6 loopback") << "http://[::1]:9150" << key << "::1" << 9150;
        QTest::newRow("lan address") << "http://192.168.1.5:9150" << key << "" << 0;
        // Refused although it usually means this machine: the address must be a literal loopback
        // one, so no name lookup decides where the key is sent.
        QTest::newRow("a name") << "http://localhost:9150" << key << "" << 0;
        QTest::newRow("elsewhere by name") << "http://example.com:9150" << key << "" << 0;
        QTest::newRow("https") << "https://127.0.0.1:9150" << key << "" << 0;
        QTest::newRow("no port") << "http://127.0.0.1" << key << "" << 0;
        QTest::newRow("port 0") << "http://127.0.0.1:0" << key << "" << 0;
        QTest::newRow("a path") << "http://127.0.0.1:9150/api" << key << "" << 0;
        QTest::newRow("user info") << "http://u:p@127.0.0.1:9150" << key << "" << 0;
        QTest::newRow("a query") << "http://127.0.0.1:9150?x=1" << key << "" << 0;
        QTest::newRow("not an address") << "127.0.0.1:9150" << key << "" << 0;
        QTest::newRow("no key") << "http://127.0.0.1:9150" << "" << "" << 0;
        QTest::newRow("a key with a blank") << "http://127.0.0.1:9150" << "a b" << "" << 0;
        // The key travels in a request header, where a line break would begin a second header.
        QTest::newRow("a key with a line break") << "http://127.0.0.1:9150" << "a\r\nX: y" << "" << 0;
    }

    void anEngineThatRunsAlready() {
        QFETCH(QString, api);
        QFETCH(QString, key);
        QFETCH(QString, host);
        QFETCH(int, port);
        QList<QPair<QString, QString>> values{{"HALDEN_ENGINE_API", api}};
        // For the row without a key the variable is left out altogether, not set to an empty
        // value.
        if (!key.isEmpty()) values.append({"HALDEN_API_KEY", key});
        QString why;
        // The same environment is read twice: directly, for the parsed parts or the reason of a
        // refusal, and through forApp, for what the App then does with it.
        const auto engine = EngineLink::externalEngine(environment(values), &why);
        QTemporaryDir dir;
        const auto link = EngineLink::forApp(9049, dir.path(), environment(values));
        if (host.isEmpty()) {
            QVERIFY(!engine);
            QVERIFY(!why.isEmpty());
            // Ignored: the App's own engine, with the kept key.
            QVERIFY(!link->external());
            // A refused address falls back to the App's own engine, whose port is not known until
            // the host reports it.
            QCOMPARE(link->state(), EngineLink::State::Waiting);
            QCOMPARE(ApiKeyFile(dir.path()).load(), std::optional<QString>(link->key()));
            return;
        }
        QVERIFY2(engine, qPrintable(why));
        QCOMPARE(engine->host, host);
        QCOMPARE(engine->port, quint16(port));
        QCOMPARE(engine->key, key);
        // Ready at once, with the environment's key; no key file is made.
        QVERIFY(link->external());
        QVERIFY(link->ready());
        QCOMPARE(link->port(), quint16(port));
        QCOMPARE(link->key(), key);
        QVERIFY(!QFile::exists(ApiKeyFile(dir.path()).path()));
        const auto request = link->request(QStringLiteral("/api/get_server_status"));
        QVERIFY(request);
        QCOMPARE(request->url().host(), host);
        QCOMPARE(request->url().port(), port);
        QCOMPARE(request->rawHeader("X-Halden-Key"), key.toLatin1());
        // The host's answer to a start does not move it.
        link->engineStarted(0);
        // For the App's own engine a start with port 0 means unavailable, as the last test shows;
        // an external engine ignores it and stays ready.
        QVERIFY(link->ready());
    }

    void withoutHaldenEngineApiTheKeyAloneIsIgnored() {
        QTemporaryDir dir;
        const auto link = EngineLink::forApp(9049, dir.path(), environment({{"HALDEN_API_KEY", "from-env"}}));
        QVERIFY(!link->external());
        QVERIFY(link->key() != QStringLiteral("from-env"));
        QString why;
        QVERIFY(!EngineLink::externalEngine(environment({{"HALDEN_API_KEY", "from-env"}}), &why));
        // A missing HALDEN_ENGINE_API is the normal case and not a mistake, so no reason is given,
        // unlike for a malformed address.
        QVERIFY(why.isEmpty());
    }

    // The App's own engine: no request before the host names the port;
    // then to that port only, naming the key.
    void requestsGoToThePortTheEngineHolds() {
        EngineLink link(9049, QStringLiteral("k1"));
        QCOMPARE(link.state(), EngineLink::State::Waiting);
        QVERIFY(!link.request(QStringLiteral("/api/get_server_status")));
        QCOMPARE(link.shownPort(), quint16(9049));
        // Ten ports are tried counting the first: 9049 + 9 = 9058.
        QCOMPARE(link.lastPort(), quint16(9058));
        link.engineStarted(9051);
        const auto request = link.request(QStringLiteral("/api/get_server_status"));
        QVERIFY(request);
        QCOMPARE(request->url().toString(), QStringLiteral("http://127.0.0.1:9051/api/get_server_status"));
        QCOMPARE(request->rawHeader("X-Halden-Key"), QByteArray("k1"));
        // Port 0 reports that the engine holds none. The link must drop 9051, so requests stop
        // again instead of going to the old port.
        link.engineStarted(0);
        QCOMPARE(link.state(), EngineLink::State::Unavailable);
        QVERIFY(!link.request(QStringLiteral("/api/get_server_status")));
        // 65530 + 9 would be 65539, so the range is cut at the highest port number.
        QCOMPARE(EngineLink(65530, "k").lastPort(), quint16(65535));
    }
};

QTEST_MAIN(ApiKeyTest)
#include "tst_api_key.moc"
