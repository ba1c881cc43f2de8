// The settings group: the App's preference keys and the two secure items.
#pragma once

#include "common/preference_store.h"
#include "common/secure_store.h"
#include "model/login_model.h"
#include "model/setting_language_model.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace halden::app {

namespace prefkeys {
inline const QString IsLogin = QStringLiteral("IsLogin");
inline const QString LanguageModel = QStringLiteral("LanguageModel");
inline const QString BeginPort = QStringLiteral("BeginPort");
inline const QString EndPort = QStringLiteral("EndPort");
inline const QString FirstInstallation = QStringLiteral("FirstInstallation");
inline const QString LimitCountry = QStringLiteral("Limit Country");
inline const QString PortForwardListData = QStringLiteral("PortForwardListData");
inline const QString TodayListData = QStringLiteral("TodayListData");
inline const QString AreaJson = QStringLiteral("area_json");
inline const QString IspJson = QStringLiteral("isp_json");
inline const QString PostalJson = QStringLiteral("postal_json");
inline const QString AutoReplaceDeadExit = QStringLiteral("AutoReplaceDeadExit");
inline const QString AutoReplaceOffPorts = QStringLiteral("AutoReplaceOffPorts");
}  // namespace prefkeys

namespace securekeys {
inline const QString Uuid = QStringLiteral("uuid");
inline const QString LoginModel = QStringLiteral("LoginModel");
}  // namespace securekeys

// The sign-in record and the device identifier are read from the secure
// store once per run and then kept in memory, so that the request layer
// builds each request's headers with a plain read instead of a keychain
// round trip. Every write through this group updates the memory copy at
// once; the secure store stays the truth across restarts.
class AppConfig {
public:
    AppConfig(PreferenceStore& preferences, SecureStore& secure);

    bool getIsLogin() const;
    void saveIsLogin(bool flag);

    // The signed-in user's record as stored; none when the item is absent,
    // unreadable or the store fails. A successful read also refreshes the
    // memory copy, unless a save came in between.
    void getLoginModel(std::function<void(std::optional<LoginModel>)> done);
    // Stores the record, or removes the item when there is none. The memory
    // copy (`currentLoginModel`) takes the new value at once, before the
    // store has answered; `done` reports whether the store took it.
    void saveLoginModel(const std::optional<LoginModel>& model, std::function<void(bool ok)> done = {});

    // The chosen language; none when absent or unreadable (the stored text
    // is kept until the next save replaces it).
    std::optional<SettingLanguageModel> getLanguageModel() const;
    void saveLanguageModel(const SettingLanguageModel& model);

    QString getBeginPort() const;
    QString getEndPort() const;
    void saveBeginPort(const QString& port);
    void saveEndPort(const QString& port);

    QString getLimitCountry() const;
    void saveLimitCountry(const QString& value);

    // "Replace a dead exit automatically" (on unless turned off), and the
    // ports the user turned it off for in their row menu.
    bool getAutoReplace() const;
    void saveAutoReplace(bool on);
    bool getAutoReplaceFor(const QString& port) const;
    QStringList getAutoReplaceOffPorts() const;
    void saveAutoReplaceFor(const QString& port, bool on);

    bool getIsFirstInstallation() const;
    void saveIsFirstInstallation();

    // The device identifier of the secure item "uuid"; written from
    // `machineId` the first time it is needed and never regenerated. One
    // identifier per run: the first call looks it up (or takes `machineId`
    // once when none is stored, or when the store cannot be read), calls
    // made meanwhile wait for that same value, and later calls get it at
    // once from memory. Writing a new identifier to the store is not waited
    // for; one that could not be read is not overwritten.
    void getDeviceId(std::function<QString()> machineId, std::function<void(QString)> done);

    // --- In-memory copies of the secure items ---
    // Loads the sign-in record and the device identifier into memory, once
    // per run (see `getDeviceId` for `machineId`). `done` runs once both are
    // there: at once when they already are, else when the load under way
    // ends. A record that cannot be read counts as nobody signed in.
    void loadSecureItems(std::function<QString()> machineId, std::function<void()> done = {});
    bool secureItemsLoaded() const;
    // Hands `next` the in-memory sign-in record, loading it first if this
    // run has not done so yet.
    void withLoginModel(std::function<void(const std::optional<LoginModel>&)> next);
    // The in-memory copies: the record is none before the load and while
    // nobody is signed in; the identifier is none before its lookup ended.
    std::optional<LoginModel> currentLoginModel() const;
    std::optional<QString> currentDeviceId() const;

    PreferenceStore& preferences() { return m_preferences; }
    SecureStore& secureStore() { return m_secure; }

private:
    struct Memory;
    void loadLoginModel(std::function<void()> done);

    PreferenceStore& m_preferences;
    SecureStore& m_secure;
    // Shared with the store's pending answers, which may outlive this group.
    std::shared_ptr<Memory> m_memory;
};

}  // namespace halden::app
