// The secure store on the real keyring, and the settings group over it.
#include "common/config.h"
#include "common/secure_store.h"

#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using namespace halden::app;

namespace {

// Starts one store operation and runs the event loop until its callback has stored a result. After
// 15 seconds without one it returns an Error saying "no answer", so the calling check fails with a
// reason instead of hanging. An answer given before op() returns is picked up too.
SecureResult wait(const std::function<void(SecureStore::Callback)>& op) {
    std::optional<SecureResult> result;
    op([&](const SecureResult& r) { result = r; });
    if (!QTest::qWaitFor([&] { return result.has_value(); }, 15000)) return {SecureResult::Status::Error, {}, "no answer"};
    return *result;
}

}  // namespace

class KeychainTest : public QObject {
    Q_OBJECT

    std::unique_ptr<KeychainSecureStore> m_keychain;

private slots:
    // Runs once for the whole class, so both tests share the service name and see each other's
    // items. The first only reads uuid and removes its LoginModel again, so the second starts with
    // neither stored.
    void initTestCase() {
        // A service name of this run only.
        m_keychain = std::make_unique<KeychainSecureStore>(
            QStringLiteral("HaldenRelay-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    }

    void itemsRoundTripAndDisappear() {
        auto missing = wait([&](auto cb) { m_keychain->read("uuid", cb); });
        QCOMPARE(missing.status, SecureResult::Status::NotFound);

        // Non-ASCII text and escaped quotes would come back changed if the value were re-encoded
        // or unescaped on the way.
        const QString value = QString::fromUtf8("{\"pwd\":\"sëcret \\\"quoted\\\"\"}");
        QVERIFY(wait([&](auto cb) { m_keychain->write("LoginModel", value, cb); }).ok());
        auto read = wait([&](auto cb) { m_keychain->read("LoginModel", cb); });
        QVERIFY2(read.ok(), qPrintable(read.error));
        QCOMPARE(read.value, value);

        QVERIFY(wait([&](auto cb) { m_keychain->remove("LoginModel", cb); }).ok());
        QCOMPARE(wait([&](auto cb) { m_keychain->read("LoginModel", cb); }).status, SecureResult::Status::NotFound);
        // Removing an absent item counts as success, while reading one gives NotFound.
        QVERIFY(wait([&](auto cb) { m_keychain->remove("LoginModel", cb); }).ok());  // already gone
    }

    void signInRecordAndDeviceIdOnTheKeyring() {
        QTemporaryDir dir;
        auto prefs = SettingsPreferenceStore::forFile(dir.filePath("prefs.conf"));
        AppConfig config(*prefs, *m_keychain);

        LoginModel login = LoginModel::fromJson(
            Json::parse(R"({"info":{"areas":"US","email":"a@b.c","ip_nums":5,"level":1,"username":"al",)"
                        R"("pwd":"c2M=","total_money":12.5},"session_id":"sess"})"));
        bool saved = false;
        config.saveLoginModel(login, [&](bool ok) { saved = ok; });
        QTRY_VERIFY_WITH_TIMEOUT(saved, 15000);
        // The outer optional tells whether the callback has run, the inner one whether a record
        // exists. After the sign-out, got is set but holds nothing.
        std::optional<std::optional<LoginModel>> got;
        config.getLoginModel([&](std::optional<LoginModel> m) { got = m; });
        QTRY_VERIFY_WITH_TIMEOUT(got.has_value(), 15000);
        QCOMPARE(**got, login);

        saved = false;
        config.saveLoginModel(std::nullopt, [&](bool ok) { saved = ok; });
        QTRY_VERIFY_WITH_TIMEOUT(saved, 15000);
        // Without the reset the next wait would end at once on the first answer.
        got.reset();
        config.getLoginModel([&](std::optional<LoginModel> m) { got = m; });
        QTRY_VERIFY_WITH_TIMEOUT(got.has_value(), 15000);
        QVERIFY(!*got);

        QString first, second;
        config.getDeviceId([] { return QStringLiteral("machine-1"); }, [&](QString id) { first = id; });
        QTRY_COMPARE_WITH_TIMEOUT(first, QStringLiteral("machine-1"), 15000);
        // The stored identifier wins, so machine-2 must not appear.
        config.getDeviceId([] { return QStringLiteral("machine-2"); }, [&](QString id) { second = id; });
        QTRY_COMPARE_WITH_TIMEOUT(second, QStringLiteral("machine-1"), 15000);
    }
};

// Runs without a GUI but still provides the application object whose event loop delivers the
// keychain's answers.
QTEST_GUILESS_MAIN(KeychainTest)
#include "tst_keychain.moc"
