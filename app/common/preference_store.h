// The key-value preference store: text and boolean values under text keys.
#pragma once

#include <QSettings>
#include <QString>

#include <memory>
#include <optional>

namespace halden::app {

class PreferenceStore {
public:
    virtual ~PreferenceStore() = default;
    // The stored text, or none when the key is absent.
    virtual std::optional<QString> getString(const QString& key) const = 0;
    // The stored boolean, or none when the key is absent or holds no boolean.
    virtual std::optional<bool> getBool(const QString& key) const = 0;
    virtual void setString(const QString& key, const QString& value) = 0;
    virtual void setBool(const QString& key, bool value) = 0;
    virtual void remove(const QString& key) = 0;
};

// The preference store over QSettings. Booleans are written as booleans,
// everything else as text.
class SettingsPreferenceStore : public PreferenceStore {
public:
    explicit SettingsPreferenceStore(std::unique_ptr<QSettings> settings);

    // The user's own preferences of this application.
    static std::unique_ptr<SettingsPreferenceStore> forUser();
    // A store in the given file (tests, tools).
    static std::unique_ptr<SettingsPreferenceStore> forFile(const QString& path);

    std::optional<QString> getString(const QString& key) const override;
    std::optional<bool> getBool(const QString& key) const override;
    void setString(const QString& key, const QString& value) override;
    void setBool(const QString& key, bool value) override;
    void remove(const QString& key) override;

    QSettings& settings() { return *m_settings; }

private:
    std::unique_ptr<QSettings> m_settings;
};

}  // namespace halden::app
