#include "pages/home/viewModel/home_setting_view_model.h"

namespace halden::app {

HomeSettingViewModel::HomeSettingViewModel(AppConfig& config, LaunchAtLogin* launchAtLogin, QObject* parent)
    : QObject(parent), m_config(config), m_launchAtLogin(launchAtLogin) {}

void HomeSettingViewModel::initializeSettings() {
    QString begin = m_config.getBeginPort();
    if (begin.isEmpty()) {
        begin = kDefaultBeginPort;
        m_config.saveBeginPort(begin);
    }
    setBeginPortController(begin);
    QString end = m_config.getEndPort();
    if (end.isEmpty()) {
        end = kDefaultEndPort;
        m_config.saveEndPort(end);
    }
    setEndPortController(end);
    setLimitCountryController(m_config.getLimitCountry());
}

void HomeSettingViewModel::readLaunchAtStartup() {
    const bool enabled = m_launchAtLogin != nullptr && m_launchAtLogin->isEnabled();
    if (enabled == m_isLaunchAtStartup) return;
    m_isLaunchAtStartup = enabled;
    emit isLaunchAtStartupChanged();
}

void HomeSettingViewModel::setBeginPortController(const QString& v) {
    if (v == m_beginPort) return;
    m_beginPort = v;
    emit beginPortControllerChanged();
}

void HomeSettingViewModel::setEndPortController(const QString& v) {
    if (v == m_endPort) return;
    m_endPort = v;
    emit endPortControllerChanged();
}

void HomeSettingViewModel::setLimitCountryController(const QString& v) {
    if (v == m_limitCountry) return;
    m_limitCountry = v;
    emit limitCountryControllerChanged();
}

void HomeSettingViewModel::setIsLaunchHover(bool v) {
    if (v == m_isLaunchHover) return;
    m_isLaunchHover = v;
    emit isLaunchHoverChanged();
}

}  // namespace halden::app
