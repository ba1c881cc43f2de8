// The objects the request layer works with, over an in-memory secure store
// and a private preference file, plus waiting for asynchronous results.
#pragma once

#include "common/config.h"
#include "common/preference_store.h"
#include "common/toast_layer.h"
#include "http/request.h"
#include "lang/translation_mgr.h"
#include "memory_secure_store.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

struct RequestFixture {
    QTemporaryDir dir;
    MemorySecureStore secure;
    std::unique_ptr<halden::app::SettingsPreferenceStore> prefs =
        halden::app::SettingsPreferenceStore::forFile(dir.filePath("prefs.ini"));
    halden::app::AppConfig config{*prefs, secure};
    halden::app::TranslationMgr texts;
    halden::app::ToastLayer toast;
    halden::app::HttpRequest http{config, &texts};
    halden::app::Request request{http, toast};

    RequestFixture() {
        texts.setLocale(halden::app::UiLocale{QStringLiteral("en"), QString()});
        http.setHeaderSources({[] { return QStringLiteral("machine-guid-1"); }, QStringLiteral("77"),
                               QLocale(QStringLiteral("en_US"))});
    }

    static halden::app::LoginModel login(const QString& username, const QString& session,
                                         const QString& scrambledPwd = QStringLiteral("x")) {
        halden::app::LoginModel m;
        halden::app::LoginInfoModel info;
        info.areas = QString();
        info.email = username + QStringLiteral("@example.test");
        info.ip_nums = 0;
        info.level = 0;
        info.username = username;
        info.pwd = scrambledPwd;
        m.info = info;
        m.session_id = session;
        return m;
    }

    // Stores a signed-in user as the sign-in workflow does.
    void signIn(const QString& username, const QString& session, const QString& scrambledPwd = QStringLiteral("x")) {
        config.saveLoginModel(login(username, session, scrambledPwd));
    }

    // A user signed in by an earlier run: only the secure store has it.
    void storedSignIn(const QString& username, const QString& session) {
        secure.items.insert(QStringLiteral("LoginModel"), halden::app::jsonText(login(username, session).toJson()));
    }
};

// Runs `start` and spins the event loop until its Done is called.
template <class T, class Start>
halden::app::Outcome<T> waitFor(Start start, int ms = 10000) {
    // Shared with the handler: a result that comes after the wait gave up
    // must not write into this frame.
    auto result = std::make_shared<std::optional<halden::app::Outcome<T>>>();
    start([result](halden::app::Outcome<T> o) { *result = std::move(o); });
    QElapsedTimer t;
    t.start();
    while (!*result && t.elapsed() < ms) QTest::qWait(5);
    if (!*result) {
        halden::app::Outcome<T> timedOut;
        timedOut.error = std::make_exception_ptr(std::runtime_error("test waited in vain"));
        return timedOut;
    }
    return **result;
}
