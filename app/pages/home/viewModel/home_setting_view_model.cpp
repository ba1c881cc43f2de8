/*
 * Carries the user's local settings between the configuration store, the bound text fields and the
 * parts that act on them. `initializeSettings` fills the fields from the store; without it they
 * start empty, and `usePortRange` refuses an empty port. Edits stay in the fields until a button's
 * method checks them, and only accepted values are stored. An accepted port range also goes to the
 * port bindings, and a picked language to the translation table. Launch at login and automatic
 * replacement are read back from their owners, so they have no separate save step.
 */
#include "pages/home/viewModel/home_setting_view_model.h"

#include "common/config.h"
#include "http/request_repository.h"
#include "ports/port_bindings.h"
#include "utils/platform.h"

#include <QSet>

namespace halden::app {

namespace {

// Names are decoded as UTF-8 because some hold characters outside Latin-1; the codes are plain
// ASCII.
SettingLanguageModel language(const char* name, const char* languageCode, const char* countryCode) {
    SettingLanguageModel m;
    m.name = QString::fromUtf8(name);
    m.languageCode = QString::fromLatin1(languageCode);
    m.countryCode = QString::fromLatin1(countryCode);
    return m;
}

// A port as typed; a text that is no decimal number counts as 0, which
// every check below refuses with its own message.
qint64 portValue(const QString& text) {
    // A number too large for 64 bits also fails the conversion and so gives 0.
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    return ok ? value : 0;
}

}  // namespace

// --- LanguageListModel ---

LanguageListModel::LanguageListModel(QObject* parent)
    : QAbstractListModel(parent),
      m_languages{language("English", "en", ""), language("中文繁體", "zh", "tw"),
                  language("Tiếng Việt", "vi", ""), language("Indonesia", "id", "")} {}

int LanguageListModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent is one of its rows, which has no children.
    return parent.isValid() ? 0 : static_cast<int>(m_languages.size());
}

QVariant LanguageListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_languages.size()) return {};
    const auto& m = m_languages[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case NameRole: return m.name;
    case LanguageCodeRole: return m.languageCode;
    case CountryCodeRole: return m.countryCode;
    case IsSelectedRole: return m.isSelected;
    default: return {};
    }
}

QHash<int, QByteArray> LanguageListModel::roleNames() const {
    return {{NameRole, "name"},
            {LanguageCodeRole, "languageCode"},
            {CountryCodeRole, "countryCode"},
            {IsSelectedRole, "isSelected"}};
}

void LanguageListModel::setMarks(const std::function<bool(const SettingLanguageModel&, int)>& selected) {
    for (int row = 0; row < m_languages.size(); ++row) {
        // The predicate sees each row before its mark changes. Rows whose mark stays the same send
        // no signal, so views refresh only what changed.
        const bool mark = selected(m_languages[row], row);
        if (m_languages[row].isSelected == mark) continue;
        m_languages[row].isSelected = mark;
        emit dataChanged(index(row), index(row), {IsSelectedRole});
    }
}

void LanguageListModel::selectByLanguageCode(const QString& languageCode) {
    // The country code is not compared, so entries sharing a language code would all be marked.
    setMarks([&](const SettingLanguageModel& m, int) { return !languageCode.isEmpty() && m.languageCode == languageCode; });
}

void LanguageListModel::markOnlySelected(int row) {
    // A row outside the list matches nothing and so clears every mark.
    setMarks([row](const SettingLanguageModel&, int r) { return r == row; });
}

// --- HomeSettingViewModel ---

HomeSettingViewModel::HomeSettingViewModel(AppConfig& config, PortBindings& ports, RequestRepository& request,
                                           TranslationMgr& texts, const HomeHooks& hooks, LaunchAtLogin* launch,
                                           QObject* parent)
    : QObject(parent),
      m_config(config),
      m_ports(ports),
      m_request(request),
      m_texts(texts),
      m_hooks(hooks),
      m_launch(launch) {}

UiLocale HomeSettingViewModel::startLocale(const AppConfig& config) {
    if (const auto stored = config.getLanguageModel()) return {stored->languageCode, stored->countryCode};
    return {QStringLiteral("en"), QString()};
}

QString HomeSettingViewModel::portFieldText(const QString& edited) {
    const QString max = QString::number(kMaxEndPort);
    // The length test comes first, so `toInt` below sees at most 99999 and cannot overflow.
    if (edited.size() > 5) return max;
    for (QChar c : edited) {
        if (c < u'0' || c > u'9') return max;
    }
    // For example, "70000" becomes "65535", while "00080" and an empty field stay as typed.
    return !edited.isEmpty() && edited.toInt() > kMaxEndPort ? max : edited;
}

// Writing through the property system sends the change signal when the value differs. The name
// must match a Q_PROPERTY exactly: an unknown one would only create a dynamic property and leave
// the field untouched.
void HomeSettingViewModel::setText(const char* property, const QString& value) { setProperty(property, value); }

void HomeSettingViewModel::initializeSettings() {
    QString begin = m_config.getBeginPort();
    // The default is stored as well as shown, so the store and the field agree from the start.
    if (begin.isEmpty()) {
        begin = kDefaultBeginPort;
        m_config.saveBeginPort(begin);
    }
    setText("beginPortController", begin);
    QString end = m_config.getEndPort();
    if (end.isEmpty()) {
        end = kDefaultEndPort;
        m_config.saveEndPort(end);
    }
    setText("endPortController", end);
    setText("limitCountryController", m_config.getLimitCountry());
    const auto stored = m_config.getLanguageModel();
    m_languages.selectByLanguageCode(stored ? stored->languageCode : QString());
}

bool HomeSettingViewModel::usePortRange() {
    ToastLayer& toast = m_request.request().toast();
    const qint64 begin = portValue(m_beginPort);
    const qint64 end = portValue(m_endPort);
    const char* refusal = nullptr;
    // The first failing check decides the message. The size counts both ends: 30000 to 30499 is
    // 500 ports and passes, 30500 makes 501 and does not. A reversed range gives a size of zero or
    // less, passes that check and is caught by the next one. The start port needs no upper check,
    // as it cannot exceed an end port that is itself limited.
    if (m_beginPort.isEmpty()) {
        refusal = "Please enter begin port";
    } else if (m_endPort.isEmpty()) {
        refusal = "Please enter end port";
    } else if (begin < kMinBeginPort) {
        refusal = "Start port not less than 1025!";
    } else if (end - begin + 1 > kMaxPorts) {
        refusal = "The port range cannot exceed 500!";
    } else if (end < begin) {
        refusal = "The end port number should not be less than the start port number, please re-enter";
    } else if (end > kMaxEndPort) {
        refusal = "The port you entered is occupied, please change another port to input!";
    }
    if (refusal != nullptr) {
        toast.showInfo(text(QString::fromUtf8(refusal)));
        return false;
    }
    // The texts are stored as typed, leading zeros included.
    m_config.saveBeginPort(m_beginPort);
    m_config.saveEndPort(m_endPort);
    toast.showSuccess(text(QStringLiteral("Port Set succeeded")));
    // The bindings get the parsed numbers: "01025" is stored as typed but passed on as 1025.
    m_ports.setRange(begin, end);
    return true;
}

void HomeSettingViewModel::limitCountryUsed(const QList<CountryModel>& countries) {
    QStringList pieces;
    // Upper-cases and drops repeats, keeping the first position: "us,de,US" becomes "US,DE".
    for (const QString& piece : m_limitCountry.split(u',')) {
        const QString upper = piece.toUpper();
        if (!pieces.contains(upper)) pieces << upper;
    }
    const QString limit = pieces.join(u',');
    QSet<QString> known;
    for (const auto& c : countries) known.insert(c.code.toUpper());
    const bool valid = std::all_of(pieces.begin(), pieces.end(), [&](const QString& p) { return known.contains(p); });
    // An empty field splits into one empty piece, which matches no country code; the second
    // condition lets it through so that the limit can be cleared.
    if (!valid && !limit.isEmpty()) {
        m_request.request().toast().showInfo(text(QStringLiteral("Save failed, please enter the country code correctly!")));
        return;
    }
    m_config.saveLimitCountry(limit);
    setText("limitCountryController", limit);
    // Shown as is.
    m_request.request().toast().showSuccess(QStringLiteral("Limit Country save succeeded"));
}

void HomeSettingViewModel::saveLimitCountry() {
    // Without the hook the country list is empty, so only an empty limit can be saved.
    limitCountryUsed(m_hooks.allCountryModels ? m_hooks.allCountryModels() : QList<CountryModel>{});
}

void HomeSettingViewModel::selectLanguage(const SettingLanguageModel& model) {
    // Every translated text, in the screens and in the view models, follows
    // the translation table's locale change.
    m_texts.setLocale(UiLocale{model.languageCode, model.countryCode});
    m_config.saveLanguageModel(model);
}

void HomeSettingViewModel::selectLanguage(int row) {
    if (row < 0 || row >= m_languages.languages().size()) return;
    selectLanguage(m_languages.languages()[row]);
    // Marking comes last because the call above works on a reference into this same list.
    m_languages.markOnlySelected(row);
}

void HomeSettingViewModel::readLaunchAtStartup() {
    const bool enabled = m_launch != nullptr && m_launch->isEnabled();
    if (enabled == m_isLaunchAtStartup) return;
    m_isLaunchAtStartup = enabled;
    emit isLaunchAtStartupChanged();
}

void HomeSettingViewModel::toggleLaunchAtStartup() {
    // The facility is asked for its present state, not the cached flag, and read again afterwards,
    // so a change that did not take effect is not shown as done.
    if (m_launch != nullptr) m_launch->setEnabled(!m_launch->isEnabled());
    readLaunchAtStartup();
    setProperty("isLaunchHover", false);
}

bool HomeSettingViewModel::isAutoReplace() const { return m_config.getAutoReplace(); }

void HomeSettingViewModel::setAutoReplace(bool on) {
    // Setting the stored value again neither writes nor signals.
    if (on == isAutoReplace()) return;
    m_config.saveAutoReplace(on);
    emit isAutoReplaceChanged();
}

}  // namespace halden::app
