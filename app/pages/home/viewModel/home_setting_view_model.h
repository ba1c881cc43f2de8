// The user's local settings: the port range, the country limit of the
// country picker, the interface language and launch at login.
#pragma once

#include "lang/translation_mgr.h"
#include "model/country_model.h"
#include "model/port_forward_model.h"
#include "model/setting_language_model.h"
#include "pages/home/viewModel/home_hooks.h"

#include <QAbstractListModel>
#include <QObject>

#include <optional>

namespace halden::app {

class AppConfig;
class LaunchAtLogin;
class PortBindings;
class RequestRepository;

// The languages offered by the language dialog, with their selection marks.
class LanguageListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { NameRole = Qt::UserRole + 1, LanguageCodeRole, CountryCodeRole, IsSelectedRole };

    explicit LanguageListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<SettingLanguageModel>& languages() const { return m_languages; }
    // Marks the entries whose language code is `languageCode` (none for an
    // empty code).
    void selectByLanguageCode(const QString& languageCode);
    // Marks only the entry at `row`.
    Q_INVOKABLE void markOnlySelected(int row);

private:
    void setMarks(const std::function<bool(const SettingLanguageModel&, int)>& selected);
    QList<SettingLanguageModel> m_languages;
};

class HomeSettingViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString beginPortController MEMBER m_beginPort NOTIFY beginPortControllerChanged)
    Q_PROPERTY(QString endPortController MEMBER m_endPort NOTIFY endPortControllerChanged)
    Q_PROPERTY(QString limitCountryController MEMBER m_limitCountry NOTIFY limitCountryControllerChanged)
    Q_PROPERTY(LanguageListModel* languageList READ languageList CONSTANT)
    Q_PROPERTY(bool isLaunchAtStartup READ isLaunchAtStartup NOTIFY isLaunchAtStartupChanged)
    Q_PROPERTY(bool isLaunchHover MEMBER m_isLaunchHover NOTIFY isLaunchHoverChanged)
    // "Replace a dead exit automatically" (the settings store keeps it).
    Q_PROPERTY(bool isAutoReplace READ isAutoReplace WRITE setAutoReplace NOTIFY isAutoReplaceChanged)
public:
    static inline const QString kDefaultBeginPort = QStringLiteral("30000");
    static inline const QString kDefaultEndPort = QStringLiteral("30049");
    static constexpr qint64 kMinBeginPort = 1025;
    static constexpr qint64 kMaxEndPort = 65535;
    static constexpr qint64 kMaxPorts = 500;

    // `launch` is the start-at-login facility (none: the switch stays off).
    HomeSettingViewModel(AppConfig& config, PortBindings& ports, RequestRepository& request, TranslationMgr& texts,
                         const HomeHooks& hooks, LaunchAtLogin* launch, QObject* parent = nullptr);

    // The locale the interface starts in: the stored language, else English.
    static UiLocale startLocale(const AppConfig& config);

    LanguageListModel* languageList() { return &m_languages; }
    bool isLaunchAtStartup() const { return m_isLaunchAtStartup; }
    bool isAutoReplace() const;
    void setAutoReplace(bool on);
    Q_INVOKABLE void toggleAutoReplace() { setAutoReplace(!isAutoReplace()); }

    // What a port field holds after an edit that gave `edited`: zero to
    // five digits stay as typed, up to 65535; anything else is "65535".
    Q_INVOKABLE static QString portFieldText(const QString& edited);

    // Fills the fields and the language marks from the store, storing the
    // default range where none is stored.
    Q_INVOKABLE void initializeSettings();

    // The "Used" button: checks and stores the port range, and the port
    // bindings build their list for it (bound ports kept). False when a
    // check failed (its message shown, nothing stored).
    Q_INVOKABLE bool usePortRange();

    // Checks and stores the country limit against the known countries.
    void limitCountryUsed(const QList<CountryModel>& countries);
    // The "Save" button: the above against the search model's countries.
    Q_INVOKABLE void saveLimitCountry();

    // Switches the interface language at once and stores it.
    void selectLanguage(const SettingLanguageModel& model);
    // The language dialog's pick: switch, store, then mark that row only.
    Q_INVOKABLE void selectLanguage(int row);

    // Reads the facility's state into isLaunchAtStartup.
    Q_INVOKABLE void readLaunchAtStartup();
    // The switch: flips the facility, reads it back, clears the hover flag.
    Q_INVOKABLE void toggleLaunchAtStartup();

signals:
    void beginPortControllerChanged();
    void endPortControllerChanged();
    void limitCountryControllerChanged();
    void isLaunchAtStartupChanged();
    void isLaunchHoverChanged();
    void isAutoReplaceChanged();

private:
    void setText(const char* property, const QString& value);
    QString text(const QString& key) const { return m_texts.text(key); }

    AppConfig& m_config;
    PortBindings& m_ports;
    RequestRepository& m_request;
    TranslationMgr& m_texts;
    const HomeHooks& m_hooks;
    LaunchAtLogin* m_launch;
    LanguageListModel m_languages;
    QString m_beginPort, m_endPort, m_limitCountry;
    bool m_isLaunchAtStartup = false;
    bool m_isLaunchHover = false;
};

}  // namespace halden::app
