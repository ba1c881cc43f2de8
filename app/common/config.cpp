/*
 * Reads and writes the App's settings over two stores: preferences answer at once, while the
 * secure store answers through callbacks. Its answers land in a shared memory record that the
 * callbacks themselves keep alive. Callers who arrive while a first read is under way are queued
 * and run together when it ends. A counter of saves tells a read of the sign-in record whether its
 * result is already out of date. Until loadSecureItems() has finished, the plain getters of the
 * memory copies may still give none.
 */
#include "common/config.h"

#include "utils/logger_utils.h"

#include <utility>

namespace halden::app {

bool AppConfig::getIsLogin() const { return m_preferences.getBool(prefkeys::IsLogin).value_or(false); }

void AppConfig::saveIsLogin(bool flag) { m_preferences.setBool(prefkeys::IsLogin, flag); }

namespace {

// The record of a read of the "LoginModel" item; none when it is absent,
// unreadable or the store failed (logged).
std::optional<LoginModel> loginModelOf(const SecureResult& r) {
    // An absent item is the ordinary signed-out state and passes silently; a store error or
    // unreadable text leaves a log line.
    if (!r.ok()) {
        if (r.status == SecureResult::Status::Error) {
            Logger::write(QStringLiteral("reading the sign-in record failed: %1").arg(r.error), true);
        }
        return std::nullopt;
    }
    try {
        return LoginModel::fromJson(parseJsonText(r.value));
    } catch (const ConversionError& e) {
        Logger::write(QStringLiteral("stored sign-in record is unreadable, ignored: %1")
                          .arg(QString::fromUtf8(e.what())),
                      true);
        return std::nullopt;
    }
}

// The list is taken by value and the callers empty their queue into it first, so a callback that
// queues another one does not change the list being walked. Empty callbacks are allowed in the
// queues and skipped here.
template <class... Args>
void runAll(QList<std::function<void(Args...)>> callbacks, const Args&... args) {
    for (const auto& callback : callbacks) {
        if (callback) callback(args...);
    }
}

}  // namespace

struct AppConfig::Memory {
    // The sign-in record: loaded once, then kept by every save.
    std::optional<LoginModel> login;
    // Kept apart from `login`, because a loaded record may be none: that means nobody is signed
    // in, not that the read is still to come.
    bool loginLoaded = false;
    bool loginLoading = false;
    quint64 loginSaves = 0;  // so that a read overtaken by a save does not undo it
    QList<std::function<void()>> loginWaiting;

    // The device identifier: looked up once per run.
    std::optional<QString> deviceId;
    // True while the lookup is under way; callers then only join `deviceWaiting` instead of
    // starting a second lookup.
    bool deviceLooking = false;
    QList<std::function<void(QString)>> deviceWaiting;
};

AppConfig::AppConfig(PreferenceStore& preferences, SecureStore& secure)
    : m_preferences(preferences), m_secure(secure), m_memory(std::make_shared<Memory>()) {}

// Goes to the store on each call, even when the memory copy is loaded. The save count is noted
// before the read: if it was 3 then and is 4 when the answer comes, the memory copy stays as the
// save left it, while `done` still gets what was read.
void AppConfig::getLoginModel(std::function<void(std::optional<LoginModel>)> done) {
    const quint64 saves = m_memory->loginSaves;
    m_secure.read(securekeys::LoginModel, [memory = m_memory, saves, done = std::move(done)](const SecureResult& r) {
        auto model = loginModelOf(r);
        if (r.status != SecureResult::Status::Error && memory->loginSaves == saves) {
            memory->login = model;
            memory->loginLoaded = true;
        }
        if (done) done(std::move(model));
    });
}

void AppConfig::saveLoginModel(const std::optional<LoginModel>& model, std::function<void(bool)> done) {
    // Count and memory copy change before the store is asked, so a read already under way finds a
    // different count and leaves the newer value alone. If the store then refuses the write, the
    // memory copy still keeps the new value for this run and `done` gets false.
    ++m_memory->loginSaves;
    m_memory->login = model;
    m_memory->loginLoaded = true;
    auto report = [done = std::move(done)](const SecureResult& r) {
        if (!r.ok()) Logger::write(QStringLiteral("storing the sign-in record failed: %1").arg(r.error), true);
        if (done) done(r.ok());
    };
    if (model) {
        m_secure.write(securekeys::LoginModel, jsonText(model->toJson()), std::move(report));
    } else {
        m_secure.remove(securekeys::LoginModel, std::move(report));
    }
}

// Answers at once when the record is loaded, joins the queue when a read is under way, and
// otherwise starts the one read that serves the whole queue.
void AppConfig::loadLoginModel(std::function<void()> done) {
    if (m_memory->loginLoaded) {
        if (done) done();
        return;
    }
    m_memory->loginWaiting.push_back(std::move(done));
    if (m_memory->loginLoading) return;
    m_memory->loginLoading = true;
    const quint64 saves = m_memory->loginSaves;
    m_secure.read(securekeys::LoginModel, [memory = m_memory, saves](const SecureResult& r) {
        auto model = loginModelOf(r);
        // A save made meanwhile is newer than what was read.
        if (memory->loginSaves == saves) memory->login = std::move(model);
        // Set after a failed read too, so this path does not try again in the same run; a later
        // getLoginModel() still asks the store. Both flags change before the queue runs, so a
        // waiting callback that asks again is answered at once.
        memory->loginLoaded = true;
        memory->loginLoading = false;
        runAll(std::exchange(memory->loginWaiting, {}));
    });
}

void AppConfig::withLoginModel(std::function<void(const std::optional<LoginModel>&)> next) {
    // The record is looked up when the callback runs, so a save made during the load is what
    // `next` sees. It gets a reference into the shared memory, which a later save changes: copy
    // whatever must outlast one.
    loadLoginModel([memory = m_memory, next = std::move(next)] {
        if (next) next(memory->login);
    });
}

void AppConfig::loadSecureItems(std::function<QString()> machineId, std::function<void()> done) {
    // The count starts at 2 before either load begins, because each may answer at once. With both
    // in memory, the first call brings it to 1 and the second to 0, which runs `done` exactly
    // once. The copies of `one` share the counter through the pointer.
    auto pending = std::make_shared<int>(2);
    auto one = [pending, done = std::move(done)] {
        if (--*pending == 0 && done) done();
    };
    loadLoginModel(one);
    getDeviceId(std::move(machineId), [one](const QString&) { one(); });
}

// An empty identifier counts as loaded; the test is whether the lookup has ended, not whether it
// found text.
bool AppConfig::secureItemsLoaded() const { return m_memory->loginLoaded && m_memory->deviceId.has_value(); }

std::optional<LoginModel> AppConfig::currentLoginModel() const { return m_memory->login; }

std::optional<QString> AppConfig::currentDeviceId() const { return m_memory->deviceId; }

std::optional<SettingLanguageModel> AppConfig::getLanguageModel() const {
    const auto text = m_preferences.getString(prefkeys::LanguageModel);
    if (!text) return std::nullopt;
    try {
        return SettingLanguageModel::fromJson(parseJsonText(*text));
    } catch (const ConversionError& e) {
        Logger::write(QStringLiteral("stored \"LanguageModel\" is unreadable, ignored: %1")
                          .arg(QString::fromUtf8(e.what())),
                      true);
        return std::nullopt;
    }
}

void AppConfig::saveLanguageModel(const SettingLanguageModel& model) {
    m_preferences.setString(prefkeys::LanguageModel, jsonText(model.toJson()));
}

QString AppConfig::getBeginPort() const { return m_preferences.getString(prefkeys::BeginPort).value_or(QString()); }
QString AppConfig::getEndPort() const { return m_preferences.getString(prefkeys::EndPort).value_or(QString()); }
void AppConfig::saveBeginPort(const QString& port) { m_preferences.setString(prefkeys::BeginPort, port); }
void AppConfig::saveEndPort(const QString& port) { m_preferences.setString(prefkeys::EndPort, port); }

QString AppConfig::getLimitCountry() const {
    return m_preferences.getString(prefkeys::LimitCountry).value_or(QString());
}
void AppConfig::saveLimitCountry(const QString& value) { m_preferences.setString(prefkeys::LimitCountry, value); }

bool AppConfig::getAutoReplace() const {
    return m_preferences.getBool(prefkeys::AutoReplaceDeadExit).value_or(true);
}

void AppConfig::saveAutoReplace(bool on) { m_preferences.setBool(prefkeys::AutoReplaceDeadExit, on); }

namespace {
// The ports as stored: decimal numbers joined by commas; anything else in
// the text is ignored.
QStringList offPorts(const PreferenceStore& preferences) {
    // Reads " 8080,0,abc,8080,70000" as just "8080": 0 and 70000 are out of range, "abc" is no
    // number and the second 8080 is a duplicate. Numbers are written back in plain form, so
    // "08080" also becomes "8080". Empty text splits into one empty part, which toInt() refuses.
    QStringList ports;
    for (const QString& p : preferences.getString(prefkeys::AutoReplaceOffPorts).value_or(QString()).split(u',')) {
        bool ok = false;
        const int n = p.trimmed().toInt(&ok);
        if (ok && n > 0 && n <= 65535 && !ports.contains(QString::number(n))) ports << QString::number(n);
    }
    return ports;
}
}  // namespace

// Compared as text with the plain decimal form, so `port` must come without spaces or leading
// zeros.
bool AppConfig::getAutoReplaceFor(const QString& port) const { return !offPorts(m_preferences).contains(port); }

QStringList AppConfig::getAutoReplaceOffPorts() const { return offPorts(m_preferences); }

void AppConfig::saveAutoReplaceFor(const QString& port, bool on) {
    QStringList ports = offPorts(m_preferences);
    // Removing first keeps a port from being listed twice. From "1080,1081", turning 1080 on
    // stores "1081", and turning it off stores "1081,1080". Entries that offPorts() ignored vanish
    // from the stored text here.
    ports.removeAll(port);
    if (!on) ports << port;
    m_preferences.setString(prefkeys::AutoReplaceOffPorts, ports.join(u','));
}

bool AppConfig::getIsFirstInstallation() const {
    return m_preferences.getBool(prefkeys::FirstInstallation).value_or(true);
}

void AppConfig::saveIsFirstInstallation() { m_preferences.setBool(prefkeys::FirstInstallation, false); }

void AppConfig::getDeviceId(std::function<QString()> machineId, std::function<void(QString)> done) {
    if (m_memory->deviceId) {
        if (done) done(*m_memory->deviceId);
        return;
    }
    m_memory->deviceWaiting.push_back(std::move(done));
    if (m_memory->deviceLooking) return;
    m_memory->deviceLooking = true;
    // The callback takes the store and the memory instead of `this`, so it does not need this
    // group to exist any more. The store itself must still be there when the answer comes, for the
    // write below.
    SecureStore* secure = &m_secure;
    secure->read(securekeys::Uuid, [memory = m_memory, secure, machineId = std::move(machineId)](const SecureResult& r) {
        QString id;
        // A stored but empty identifier is treated like an absent one and gets replaced.
        if (r.ok() && !r.value.isEmpty()) {
            id = r.value;
        } else {
            id = machineId ? machineId() : QString();
            if (r.status == SecureResult::Status::Error) {
                // Do not overwrite an identifier we merely failed to read;
                // this one holds for the rest of the run.
                Logger::write(QStringLiteral("reading the device identifier failed: %1").arg(r.error), true);
            } else {
                // Nobody waits for the write.
                secure->write(securekeys::Uuid, id, [](const SecureResult& w) {
                    if (!w.ok()) {
                        Logger::write(QStringLiteral("storing the device identifier failed: %1").arg(w.error), true);
                    }
                });
            }
        }
        // Set before the queue runs, so a waiting callback that calls getDeviceId() again gets the
        // value at once.
        memory->deviceId = id;
        memory->deviceLooking = false;
        runAll(std::exchange(memory->deviceWaiting, {}), id);
    });
}

}  // namespace halden::app
