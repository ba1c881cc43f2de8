// The local settings: port range, country limit and launch at login.
// Start-up fills the fields (`initializeSettings`), writing the default
// port range when none is stored, and reads the launch-at-login state.
// Saving the fields and the language choice belong to the settings screen.
#pragma once

#include "common/config.h"
#include "utils/platform.h"

#include <QObject>

namespace halden::app {

class HomeSettingViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString beginPortController READ beginPortController WRITE setBeginPortController NOTIFY
                   beginPortControllerChanged)
    Q_PROPERTY(QString endPortController READ endPortController WRITE setEndPortController NOTIFY
                   endPortControllerChanged)
    Q_PROPERTY(QString limitCountryController READ limitCountryController WRITE setLimitCountryController NOTIFY
                   limitCountryControllerChanged)
    Q_PROPERTY(bool isLaunchAtStartup READ isLaunchAtStartup NOTIFY isLaunchAtStartupChanged)
    Q_PROPERTY(bool isLaunchHover READ isLaunchHover WRITE setIsLaunchHover NOTIFY isLaunchHoverChanged)
public:
    static inline const QString kDefaultBeginPort = QStringLiteral("30000");
    static inline const QString kDefaultEndPort = QStringLiteral("30049");

    HomeSettingViewModel(AppConfig& config, LaunchAtLogin* launchAtLogin, QObject* parent = nullptr);

    // Fills the fields from the store; an absent or empty range key gets
    // its default, which is stored at once.
    Q_INVOKABLE void initializeSettings();
    // isLaunchAtStartup from the system's start-at-login entry.
    Q_INVOKABLE void readLaunchAtStartup();

    QString beginPortController() const { return m_beginPort; }
    QString endPortController() const { return m_endPort; }
    QString limitCountryController() const { return m_limitCountry; }
    bool isLaunchAtStartup() const { return m_isLaunchAtStartup; }
    bool isLaunchHover() const { return m_isLaunchHover; }
    void setBeginPortController(const QString& v);
    void setEndPortController(const QString& v);
    void setLimitCountryController(const QString& v);
    void setIsLaunchHover(bool v);

signals:
    void beginPortControllerChanged();
    void endPortControllerChanged();
    void limitCountryControllerChanged();
    void isLaunchAtStartupChanged();
    void isLaunchHoverChanged();

private:
    AppConfig& m_config;
    LaunchAtLogin* m_launchAtLogin;
    QString m_beginPort;
    QString m_endPort;
    QString m_limitCountry;
    bool m_isLaunchAtStartup = false;
    bool m_isLaunchHover = false;
};

}  // namespace halden::app
