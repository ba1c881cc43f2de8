/*
 * Keeps preferences in a QSettings object that the store owns. Reads tell an absent key from an
 * empty value by whether the returned variant is valid, and each write or removal is synced at
 * once instead of waiting for Qt's own later flush.
 */
#include "common/preference_store.h"

namespace halden::app {

// `settings` must not be null, as the other methods use it unchecked.
SettingsPreferenceStore::SettingsPreferenceStore(std::unique_ptr<QSettings> settings)
    : m_settings(std::move(settings)) {}

std::unique_ptr<SettingsPreferenceStore> SettingsPreferenceStore::forUser() {
    return std::make_unique<SettingsPreferenceStore>(std::make_unique<QSettings>(
        QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("HaldenRelay"),
        QStringLiteral("HaldenRelay")));
}

std::unique_ptr<SettingsPreferenceStore> SettingsPreferenceStore::forFile(const QString& path) {
    return std::make_unique<SettingsPreferenceStore>(
        std::make_unique<QSettings>(path, QSettings::IniFormat));
}

std::optional<QString> SettingsPreferenceStore::getString(const QString& key) const {
    const QVariant value = m_settings->value(key);
    if (!value.isValid()) return std::nullopt;
    return value.toString();
}

std::optional<bool> SettingsPreferenceStore::getBool(const QString& key) const {
    const QVariant value = m_settings->value(key);
    if (!value.isValid()) return std::nullopt;
    if (value.typeId() == QMetaType::Bool) return value.toBool();
    // Text-based formats give booleans back as "true" / "false".
    const QString text = value.toString();
    if (text == QLatin1String("true")) return true;
    if (text == QLatin1String("false")) return false;
    // Other text, such as "1" or "TRUE", counts as no boolean, so the caller's default applies.
    // QVariant::toBool() would be looser and take nearly any non-empty text as true.
    return std::nullopt;
}

void SettingsPreferenceStore::setString(const QString& key, const QString& value) {
    m_settings->setValue(key, value);
    m_settings->sync();
}

void SettingsPreferenceStore::setBool(const QString& key, bool value) {
    m_settings->setValue(key, value);
    m_settings->sync();
}

void SettingsPreferenceStore::remove(const QString& key) {
    m_settings->remove(key);
    m_settings->sync();
}

}  // namespace halden::app
