#include "common/config.h"

#include "utils/logger_utils.h"

namespace halden::app {

bool AppConfig::getIsLogin() const { return m_preferences.getBool(prefkeys::IsLogin).value_or(false); }

void AppConfig::saveIsLogin(bool flag) { m_preferences.setBool(prefkeys::IsLogin, flag); }

void AppConfig::getLoginModel(std::function<void(std::optional<LoginModel>)> done) {
    m_secure.read(securekeys::LoginModel, [done = std::move(done)](const SecureResult& r) {
        if (!r.ok()) {
            if (r.status == SecureResult::Status::Error) {
                Logger::write(QStringLiteral("reading the sign-in record failed: %1").arg(r.error), true);
            }
            done(std::nullopt);
            return;
        }
        try {
            done(LoginModel::fromJson(parseJsonText(r.value)));
        } catch (const ConversionError& e) {
            Logger::write(QStringLiteral("stored sign-in record is unreadable, ignored: %1")
                              .arg(QString::fromUtf8(e.what())),
                          true);
            done(std::nullopt);
        }
    });
}

void AppConfig::saveLoginModel(const std::optional<LoginModel>& model, std::function<void(bool)> done) {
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

bool AppConfig::getIsFirstInstallation() const {
    return m_preferences.getBool(prefkeys::FirstInstallation).value_or(true);
}

void AppConfig::saveIsFirstInstallation() { m_preferences.setBool(prefkeys::FirstInstallation, false); }

void AppConfig::getDeviceId(std::function<QString()> machineId, std::function<void(QString)> done) {
    SecureStore* secure = &m_secure;
    secure->read(securekeys::Uuid, [secure, machineId = std::move(machineId),
                                    done = std::move(done)](const SecureResult& r) {
        if (r.ok() && !r.value.isEmpty()) {
            done(r.value);
            return;
        }
        const QString id = machineId();
        if (r.status == SecureResult::Status::Error) {
            // Do not overwrite an identifier we merely failed to read.
            Logger::write(QStringLiteral("reading the device identifier failed: %1").arg(r.error), true);
            done(id);
            return;
        }
        secure->write(securekeys::Uuid, id, [id, done](const SecureResult& w) {
            if (!w.ok()) Logger::write(QStringLiteral("storing the device identifier failed: %1").arg(w.error), true);
            done(id);
        });
    });
}

}  // namespace halden::app
