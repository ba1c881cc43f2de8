// The settings group: the App's preference keys and the two secure items.
#pragma once

#include "common/preference_store.h"
#include "common/secure_store.h"
#include "pages/home/model/login_model.h"
#include "pages/home/model/setting_language_model.h"

#include <functional>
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
}  // namespace prefkeys

namespace securekeys {
inline const QString Uuid = QStringLiteral("uuid");
inline const QString LoginModel = QStringLiteral("LoginModel");
}  // namespace securekeys

class AppConfig {
public:
    AppConfig(PreferenceStore& preferences, SecureStore& secure)
        : m_preferences(preferences), m_secure(secure) {}

    bool getIsLogin() const;
    void saveIsLogin(bool flag);

    // The signed-in user's record; none when the item is absent, unreadable
    // or the store fails.
    void getLoginModel(std::function<void(std::optional<LoginModel>)> done);
    // Stores the record, or removes the item when there is none.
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

    bool getIsFirstInstallation() const;
    void saveIsFirstInstallation();

    // The device identifier of the secure item "uuid"; written from
    // `machineId` the first time it is needed and never regenerated.
    void getDeviceId(std::function<QString()> machineId, std::function<void(QString)> done);

    PreferenceStore& preferences() { return m_preferences; }
    SecureStore& secureStore() { return m_secure; }

private:
    PreferenceStore& m_preferences;
    SecureStore& m_secure;
};

}  // namespace halden::app
