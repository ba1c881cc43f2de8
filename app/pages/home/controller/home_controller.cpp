#include "pages/home/controller/home_controller.h"

#include "pages/home/controller/engine_start_up.h"
#include "pages/home/controller/forward_all_run.h"

#include "common/macro.h"
#include "lang/translation_mgr.h"
#include "pages/home/viewModel/favorite_list_sort_view_model.h"
#include "pages/home/viewModel/feedback_view_model.h"
#include "pages/home/viewModel/home_long_proxy_view_model.h"
#include "pages/home/viewModel/home_search_view_model.h"
#include "pages/home/viewModel/home_setting_view_model.h"
#include "pages/home/viewModel/left_navigation_view_model.h"
#include "pages/login/model/login_view_model.h"
#include "pages/home/viewModel/proxy_list_sort_view_model.h"
#include "pages/home/viewModel/today_list_sort_view_model.h"
#include "utils/crypto_utils.h"
#include "utils/logger_utils.h"
#include "utils/platform.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>
#include <utility>

namespace halden::app {

namespace {

const QString kSetPortSession = QStringLiteral("/api/set_port_session");
const QString kDelPortSession = QStringLiteral("/api/del_port_session");
const QString kFreedProxyPort = QStringLiteral("/api/freed_proxy_port");
const QString kControlPortMoved = QStringLiteral("Port %1 is used by another program: the App's proxy engine answers on port %2");
const QString kNoControlPort = QStringLiteral(
    "Ports %1 to %2 are used by other programs: the App's proxy engine has no control port, and your ports stay inactive");

const QString kStoreUnavailable = QStringLiteral(
    "Your sign-in cannot be remembered on this computer (no secure storage is available). You will need to sign in "
    "again next time.");

QVariantMap toVariantMap(const Json& json) {
    return QJsonDocument::fromJson(jsonText(json).toUtf8()).toVariant().toMap();
}

// A record handed over from QML (a row's map); none when absent or when it
// does not read as the record.
template <class R>
std::optional<R> recordFromVariant(const QVariant& value) {
    if (!value.isValid() || value.isNull()) return std::nullopt;
    const QVariantMap map = value.toMap();
    if (map.isEmpty()) return std::nullopt;
    try {
        return R::fromJson(parseJsonText(QString::fromUtf8(QJsonDocument::fromVariant(map).toJson())));
    } catch (const ConversionError& e) {
        Logger::write(QStringLiteral("a list row is not a record: %1").arg(QString::fromUtf8(e.what())), true);
        return std::nullopt;
    }
}

// A bind time: whole seconds since the epoch, as decimal text.
std::optional<qint64> bindTimeOf(const TodayListModel& entry) {
    bool ok = false;
    const qint64 t = entry.bind_time.trimmed().toLongLong(&ok);
    if (!ok) return std::nullopt;
    return t;
}

// The engine's reply to a binding: the scrambled envelope, unscrambled and
// decoded; none when it is not one.
std::optional<Json> engineEnvelope(const ResponseBody& body) {
    QString text;
    if (const auto* s = std::get_if<QString>(&body)) {
        text = *s;
    } else if (const auto* j = std::get_if<Json>(&body); j && j->is_string()) {
        text = QString::fromStdString(j->get<std::string>());
    } else {
        return std::nullopt;
    }
    try {
        Json envelope = parseJsonText(CryptoUtils::tolvaneDecrypto(text));
        if (!envelope.is_object()) return std::nullopt;
        return envelope;
    } catch (const ConversionError&) {
        return std::nullopt;
    }
}

// The latest bind time first; entries of the same second (or without a
// readable time) keep their order.
QList<TodayListModel> newestFirst(QList<TodayListModel> entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const TodayListModel& a, const TodayListModel& b) {
        return bindTimeOf(a).value_or(0) > bindTimeOf(b).value_or(0);
    });
    return entries;
}

// The service's list (oldest first), newest first.
QList<TodayListModel> newestFirstOfService(const QList<TodayListModel>& received) {
    return newestFirst(QList<TodayListModel>(received.crbegin(), received.crend()));
}

qint64 envelopeCode(const Json& envelope) {
    const auto code = envelope.find("code");
    if (code == envelope.end() || !code->is_number_integer()) return -1;
    return code->get<qint64>();
}

QString envelopeMsg(const Json& envelope) {
    const auto msg = envelope.find("msg");
    if (msg == envelope.end() || !msg->is_string()) return {};
    return QString::fromStdString(msg->get<std::string>());
}

// The fields of a binding, taken from the first record given.
struct BindFields {
    QString sn, server, country, state, city, ip, forward, code, isp, postal;

    QString area() const {
        static const QRegularExpression kSpace(QStringLiteral("\\s+"));
        QString joined = country + u'-' + state + u'-' + city;
        return joined.remove(kSpace);
    }

    static BindFields of(const std::optional<LineModel>& line, const std::optional<TodayListModel>& today,
                         const std::optional<FavoriteListModel>& favorite) {
        BindFields f;
        if (line) {
            f = {line->sn,      line->server, line->country, line->state,
                 line->city,    line->ip,     line->forward, line->code,
                 line->isp.value_or(QString()), line->postal.value_or(QString())};
        } else if (today) {
            f = {today->sn,   today->server, today->country, today->state, today->city,
                 CryptoUtils::tolvaneDecrypto(today->ip), today->forward, today->code, today->isp, today->postal};
        } else if (favorite) {
            f = {favorite->sn, favorite->server, favorite->country, favorite->state, favorite->city,
                 favorite->ip, favorite->forward, QString(), favorite->isp, favorite->postal};
        }
        return f;
    }
};

}  // namespace

HomeOptions HomeOptions::withDefaults() const {
    HomeOptions o = *this;
    if (!o.now) o.now = [] { return QDateTime::currentMSecsSinceEpoch() / 1000; };
    if (!o.deviceIp) o.deviceIp = &getDeviceIP;
    if (!o.machineId) o.machineId = &DeviceInfo::machineId;
    if (!o.copyToClipboard) {
        o.copyToClipboard = [](const QString& text) {
            if (qGuiApp != nullptr) QGuiApplication::clipboard()->setText(text);
        };
    }
    if (!o.openUrl) o.openUrl = &UrlLauncher::launch;
    if (o.appVersion.isEmpty()) o.appVersion = PackageInfo::current().version;
    if (!o.systemProxy) o.systemProxy = [] { return chooseSystemProxy(DesktopFacts::current()); };
    if (o.systemProxySavedPath.isEmpty()) o.systemProxySavedPath = SavedProxySettings::defaultPath();
    return o;
}

HomePageController::HomePageController(Lookup lookup, HomeServices services, HomeOptions options, QObject* parent)
    : BaseGetController(std::move(lookup), parent),
      m_services(services),
      m_options(options.withDefaults()),
      m_proxyPlugin(services.proxyChannel),
      m_lineList(new RecordList<LineModel>(this)),
      m_todayList(new RecordList<TodayListModel>(this)),
      m_portForwardList(new RecordList<PortForwardModel>(this)),
      m_favoriteList(new RecordList<FavoriteListModel>(this)),
      m_searchViewModel(new HomeSearchViewModel(services.config, services.storage, repository(), this)),
      m_settingViewModel(new HomeSettingViewModel(services.config, services.storage, repository(), *services.texts,
                                                  m_hooks, services.launchAtLogin, this)),
      m_feedbackViewModel(new FeedbackViewModel(repository(), *services.texts, this)),
      m_loginViewModel(new LoginViewModel(repository(), *services.texts, m_hooks, nullptr, this)),
      m_longProxyViewModel(
          new HomeLongProxyViewModel(repository(), services.config, services.storage, *services.texts, m_hooks, this)),
      m_leftNavigationViewModel(new LeftNavigationViewModel(this)),
      m_proxyListSortViewModel(new ProxyListSortViewModel(this)),
      m_todayListSortViewModel(new TodayListSortViewModel(this)),
      m_favoriteListSortViewModel(new FavoriteListSortViewModel(this)),
      m_forwardAll(new ForwardAllRun(*this)),
      m_startUp(new EngineStartUp(*this)) {
    m_searchViewModel->setDeviceAddressSource(m_options.deviceIp);
    m_engineLink = &repository().engineLink();
    m_portTraffic = new PortTrafficViewModel(*m_engineLink, this);
    connect(m_engineLink, &EngineLink::changed, this, [this] {
        const QString notice = engineNotice();
        if (notice == m_shownEngineNotice) return;
        m_shownEngineNotice = notice;
        emit engineNoticeChanged();
        // Told once as it happens; the API page keeps saying it.
        if (notice.isEmpty()) return;
        if (m_engineLink->ready()) {
            m_services.toast.showInfo(notice);
        } else {
            m_services.toast.showError(notice);
        }
    });
    if (services.texts) {
        connect(services.texts, &TranslationMgr::localeChanged, this, [this] {
            m_shownEngineNotice = engineNotice();
            emit engineNoticeChanged();
        });
    }
    m_systemProxy = new SystemProxyViewModel(m_options.systemProxy(), m_options.systemProxySavedPath,
                                             services.toast, services.texts,
                                             [this] { return m_portForwardList->records(); }, this);
    m_tray = new TrayViewModel(services.config.preferences(), *m_portForwardList, *m_systemProxy, services.texts,
                               {[this](const QString& port) { copyPort(port); }}, this);
    m_hooks.showLoginPage = [this] { showLoginPage(); };
    m_hooks.closeAllPopupView = [this] { closeAllPopupView(); };
    m_hooks.portForwardList = [this] { return m_portForwardList->records(); };
    m_hooks.setPortForwardList = [this](const QList<PortForwardModel>& list) { setPortForwardRecords(list); };
    m_hooks.signedIn = [this](const LoginModel& record, std::function<void()> success) {
        completeSignIn(record, std::move(success));
    };
    m_hooks.allCountryModels = [this] { return m_searchViewModel->allCountryModels(); };
}

HomePageController::~HomePageController() = default;

QString HomePageController::tr(const QString& key) const {
    return m_services.texts ? m_services.texts->text(key) : key;
}

template <class T, class Signal>
void HomePageController::assign(T& field, const T& value, Signal signal) {
    if (field == value) return;
    field = value;
    emit(this->*signal)();
}

// --- start-up -------------------------------------------------------------

void HomePageController::onInit() {
    BaseGetController::onInit();
    // Values a previous run left in the desktop's proxy go back first.
    m_systemProxy->restoreSaved();
    configRequest();
    checkUpdateRequest(false);
    activePopupRequest();

    m_searchViewModel->updateApiURL();

    m_settingViewModel->readLaunchAtStartup();

    if (auto today = m_services.storage.getTodayList()) {
        removeMoreThan24(*today);
        // A list stored oldest first (as earlier versions did) is shown
        // the same way.
        setTodayRecords(newestFirst(*today));
    }

    m_searchViewModel->getLocalJsonFile();
    // Writes the default port range before the port list is built from it.
    m_settingViewModel->initializeSettings();

    setPortForwardRecords(m_services.storage.getPortForwardList());

    checkIp(false);

    QPointer<HomePageController> self(this);
    m_services.config.getLoginModel([self](std::optional<LoginModel> stored) {
        if (!self) return;
        if (!stored) {
            self->setIsLogin(false);
            self->m_services.config.saveIsLogin(false);
            self->showLoginPage();
        } else {
            self->setLoginModel(*stored);
            const auto& info = stored->info;
            self->setAccountTextController(info ? info->username : QString());
            self->setPasswordTextController(info ? CryptoUtils::tolvaneDecrypto(info->pwd) : QString());
            self->login();
            self->setIsLogin(self->m_services.config.getIsLogin());
        }
        self->startProxy();
        self->setAppVersion(self->m_options.appVersion);
        self->setDeviceIp(self->m_options.deviceIp());
        if (self->m_services.config.getIsFirstInstallation()) {
            self->repository().logInstallRequest([self] {
                if (self) self->m_services.config.saveIsFirstInstallation();
            });
        }
    });
}

void HomePageController::login(std::function<void()> success) {
    QPointer<HomePageController> self(this);
    repository().login(m_accountText, m_passwordText, [self, success](const LoginModel& record) {
        if (self) self->completeSignIn(record, success);
    });
}

void HomePageController::completeSignIn(const LoginModel& record, std::function<void()> success) {
    QPointer<HomePageController> self(this);
    // The record is in the store before anything reads it from there.
    m_services.config.saveLoginModel(record, [self, record, success](bool stored) {
        if (!self) return;
        // The record stays in memory for this run; only the next start
        // will not find it.
        if (!stored && !self->m_storeWarningShown) {
            self->m_storeWarningShown = true;
            self->m_services.toast.showInfo(self->tr(kStoreUnavailable));
        }
        self->setLoginModel(record);
        self->m_services.config.saveIsLogin(true);
        self->setIsLogin(true);
        if (success) success();
        self->updateUserData();
        if (!self->isEngineStarted()) {
            self->startProxy();
        } else {
            self->restartProxyOnNewCredentials();
        }
    });
}

void HomePageController::logout() {
    m_systemProxy->turnOff();
    repository().logout();
    m_services.config.saveIsLogin(false);
    setIsLogin(false);
    setIpsNumber(0);
    m_services.config.saveLoginModel(std::nullopt);
    setLoginModel(LoginModel{});
    // Nothing of the account stays behind for the next person at the
    // machine: its password, and the engine relaying with it.
    setPasswordTextController(QString());
    setIsPasswordHidden(true);
    if (isEngineStarted()) {
        repository().engineRequest(kFreedProxyPort, {}, {}, [](int, const QString& message) {
            Logger::write(QStringLiteral("freeing the ports at sign-out failed: %1").arg(message), true);
        });
    }
    m_inactivePorts.clear();
    m_services.storage.freePortForwardList();
    setPortForwardRecords(m_services.storage.updateSetPort());
}

void HomePageController::updateUserData() {
    getIpsNumber(false, true, {});
    getLineListRequest(LineListArgs{false, true, kPageSize, {}}, {});
    getTodayListRequest(false, {});
    getCollectListRequest(false, {});
    m_longProxyViewModel->initialize();
}

// --- the engine's start and the replay (engine_start_up.cpp) --------------

void HomePageController::startProxy(std::function<void(bool)> done) { m_startUp->startProxy(std::move(done)); }
void HomePageController::restartProxyOnNewCredentials() { m_startUp->restartProxyOnNewCredentials(); }
void HomePageController::setLastPortsSession(std::function<void()> done) {
    m_startUp->setLastPortsSession(std::move(done));
}
bool HomePageController::isEngineStarted() const { return m_startUp->isEngineStarted(); }
void HomePageController::newApiKey() { m_startUp->replaceApiKey(); }

QString HomePageController::engineNotice() const {
    const EngineLink& link = *m_engineLink;
    if (link.external()) return {};
    if (link.state() == EngineLink::State::Unavailable) {
        return tr(kNoControlPort).arg(link.askedPort()).arg(link.lastPort());
    }
    if (link.ready() && link.port() != link.askedPort()) {
        return tr(kControlPortMoved).arg(link.askedPort()).arg(link.port());
    }
    return {};
}

void HomePageController::configRequest() {
    QPointer<HomePageController> self(this);
    repository().configRequest([self](const ConfigModel& config) {
        if (!self) return;
        self->setConfigModel(config);
        self->m_searchViewModel->getJsonFileFrom(config);
        self->_startTimer();
    });
}

void HomePageController::_startTimer() {
    auto periodic = [this](std::unique_ptr<QTimer>& timer, std::optional<qint64> seconds, auto action) {
        if (!seconds) return;
        if (!timer) {
            timer = std::make_unique<QTimer>();
            // A tick while nobody is signed in loads nothing and opens no
            // dialog (it would close an account dialog being filled in).
            QObject::connect(timer.get(), &QTimer::timeout, this, [this, action] {
                if (m_services.config.getIsLogin()) action();
            });
        }
        timer->start(refreshPeriod(*seconds));
    };
    periodic(m_lineListTimer, m_configModel.flush_country, [this] { getLineListRequest(LineListArgs{}, {}); });
    periodic(m_todayListTimer, m_configModel.flush_today, [this] { getTodayListRequest(false, {}); });
}

std::chrono::milliseconds HomePageController::refreshPeriod(qint64 seconds) {
    constexpr qint64 kMinSeconds = 1;
    constexpr qint64 kMaxSeconds = 86400;
    return std::chrono::seconds(std::clamp(seconds, kMinSeconds, kMaxSeconds));
}

void HomePageController::activePopupRequest() {
    QPointer<HomePageController> self(this);
    repository().popupRequest([self](const std::optional<PopupModel>& popup) {
        if (!self || !popup) return;
        self->m_popupModel = popup;
        emit self->popupModelChanged();
        self->showPopupViewAlert();
    });
}

void HomePageController::checkUpdateRequest(bool isLoading) {
    QPointer<HomePageController> self(this);
    repository().checkUpdateRequest(
        [self, isLoading](const std::optional<UpdateModel>& update) {
            if (!self) return;
            if (update) {
                self->m_updateModel = update;
                emit self->updateModelChanged();
                self->setIsShowUpdateView(true);
            } else {
                self->setIsShowUpdateView(false);
                if (isLoading) self->m_services.toast.showInfo(self->tr(QStringLiteral("No need to update")));
            }
        },
        isLoading);
}

void HomePageController::clickRemindMeLater() {
    setIsShowUpdateView(false);
    repository().logOperateRequest(operate::ClickRemindMeLater);
}

void HomePageController::clickToUpdate() {
    repository().logOperateRequest(operate::ClickToUpdate);
    setIsShowUpdateView(false);
    jumpBrowser(m_updateModel ? m_updateModel->down_url.value_or(QString()) : QString());
}

void HomePageController::exchangeCdk() {
    if (m_cdkText.isEmpty()) {
        m_services.toast.showInfo(tr(QStringLiteral("please enter the Cdkey redeem code")));
        return;
    }
    QPointer<HomePageController> self(this);
    repository().exchangeCdkRequest(m_cdkText, [self] {
        if (!self) return;
        emit self->cdkViewCloseRequested();
        self->m_services.toast.showSuccess(self->tr(QStringLiteral("Exchange successfully")));
    });
}

void HomePageController::jumpBrowser(const QString& url) {
    if (url.isEmpty()) return;
    m_options.openUrl(QUrl(url));
}

void HomePageController::setLineListScrollPosition(double offset) {
    setLineListScrollOffset(offset > kMaxScrollOffset ? kMaxScrollOffset : offset);
}

QString HomePageController::breakWord(const QString& text) { return halden::app::breakWord(text); }

// --- dialogs --------------------------------------------------------------

void HomePageController::showLoginPage() { emit loginPageRequested(); }
void HomePageController::showRegisterPage() { emit registerPageRequested(); }
void HomePageController::showForgotPasswordPage() { emit forgotPasswordPageRequested(); }

void HomePageController::showFeedbackViewAlert() {
    m_feedbackViewModel->reset();
    emit feedbackViewRequested();
}

void HomePageController::showCdkViewAlert() {
    setCdkTextController(QString());
    emit cdkViewRequested();
}

void HomePageController::showRebateLevelViewAlert() { emit rebateLevelViewRequested(); }
void HomePageController::showLanguageSelectViewAlert() { emit languageSelectViewRequested(); }
void HomePageController::showPopupViewAlert() { emit popupViewRequested(); }
void HomePageController::popupViewClosed() { m_leftNavigationViewModel->setIsShowLeftPopup(true); }

void HomePageController::showPersonalCenterView() {
    m_searchViewModel->closeAllSearchViews();
    setIsShowPersonalCenter(true);
}

void HomePageController::closeAllPopupView() {
    m_searchViewModel->closeAllSearchViews();
    setIsShowPersonalCenter(false);
}

void HomePageController::clickLongLeftButton(int index) {
    m_longProxyViewModel->longLeftNavigationViewModel()->leftNavigationClick(index);
    if (index != 1 && index != 2) return;
    closeAllPopupView();
    setIsShowPersonalCenter(false);
}

void HomePageController::showSearchView(HomeSearchViewModel::Dropdown dropdown) {
    m_searchViewModel->showOnly(dropdown);
    setIsShowPersonalCenter(false);
}
void HomePageController::showCountrySearchView() { showSearchView(HomeSearchViewModel::Dropdown::Country); }
void HomePageController::showStateSearchView() { showSearchView(HomeSearchViewModel::Dropdown::State); }
void HomePageController::showCitySearchView() { showSearchView(HomeSearchViewModel::Dropdown::City); }
void HomePageController::showIspSearchView() { showSearchView(HomeSearchViewModel::Dropdown::Isp); }
void HomePageController::showPostalSearchView() { showSearchView(HomeSearchViewModel::Dropdown::Postal); }

// --- row menu -------------------------------------------------------------

void HomePageController::showIpMenu(double x, double y, int buttons, bool fromMouse, const QVariant& lineModel,
                                    const QVariant& todayListModel, const QVariant& favoriteListModel) {
    showIpMenu(x, y, Qt::MouseButtons::fromInt(buttons), fromMouse, recordFromVariant<LineModel>(lineModel),
               recordFromVariant<TodayListModel>(todayListModel),
               recordFromVariant<FavoriteListModel>(favoriteListModel));
}

void HomePageController::showIpMenu(double x, double y, Qt::MouseButtons buttons, bool fromMouse,
                                    const std::optional<LineModel>& lineModel,
                                    const std::optional<TodayListModel>& todayListModel,
                                    const std::optional<FavoriteListModel>& favoriteListModel) {
    if (!fromMouse || buttons != Qt::RightButton) return;
    m_menuLine = lineModel;
    m_menuToday = todayListModel;
    m_menuFavorite = favoriteListModel;
    m_popupMenuItems = getPopupMenuItems(favoriteListModel, lineModel, todayListModel);

    auto item = [this](const QString& key, const QString& action, bool subMenu) {
        return QVariantMap{{QStringLiteral("text"), tr(key)},
                           {QStringLiteral("action"), action},
                           {QStringLiteral("subMenu"), subMenu}};
    };
    const QVariantMap forward = item(QStringLiteral("Forward Port To Proxy"), QStringLiteral("forward"), true);
    QVariantList items;
    if (todayListModel) {
        items = {forward, item(QStringLiteral("Add To Favorites List"), QStringLiteral("favorite"), false)};
    } else if (favoriteListModel && favoriteListModel->online == u"1") {
        items = {forward, item(QStringLiteral("Unfavorite"), QStringLiteral("unfavorite"), false)};
    } else if (favoriteListModel) {
        items = {item(QStringLiteral("Unfavorite"), QStringLiteral("unfavorite"), false)};
    } else if (lineModel) {
        items = {forward, item(QStringLiteral("Forward ALL Port"), QStringLiteral("forwardAll"), false)};
    }
    m_ipMenuItems = items;
    emit ipMenuChanged();
    closeAllPopupView();
    emit ipMenuRequested(x, y);
}

QVariantList HomePageController::getPopupMenuItems(const std::optional<FavoriteListModel>&,
                                                   const std::optional<LineModel>&,
                                                   const std::optional<TodayListModel>&) const {
    QVariantList items;
    const QString free = tr(QStringLiteral("(free)"));
    const QString used = tr(QStringLiteral("(used)"));
    for (const auto& entry : portForwardRecords()) {
        const bool bound = entry.isBound();
        items.push_back(QVariantMap{{QStringLiteral("port"), entry.port},
                                    {QStringLiteral("text"), entry.port + (bound ? used : free)},
                                    {QStringLiteral("used"), bound}});
    }
    return items;
}

void HomePageController::ipMenuAction(const QString& action) {
    if (action == u"forward") {
        emit popupMenuRequested();
        return;
    }
    emit ipMenuCloseRequested();
    QPointer<HomePageController> self(this);
    if (action == u"favorite" && m_menuToday) {
        collectRequest(1, m_menuToday->ip, [self](const std::optional<Json>& data) {
            if (!self) return;
            if (!data) {
                self->m_services.toast.showInfo(self->tr(QStringLiteral("The IP you selected has been favorited")));
            } else {
                self->m_services.toast.showSuccess(self->tr(QStringLiteral("IP collection succeeded")));
                self->getCollectListRequest(false, {});
            }
        });
    } else if (action == u"unfavorite" && m_menuFavorite) {
        collectRequest(0, CryptoUtils::tolvaneEncrypto(m_menuFavorite->ip), [self](const std::optional<Json>&) {
            if (!self) return;
            self->m_services.toast.showSuccess(self->tr(QStringLiteral("Unfavorite succeeded")));
            self->getCollectListRequest(false, {});
        });
    } else if (action == u"forwardAll" && m_menuLine) {
        emit forwardAllPortRequested(toVariantMap(m_menuLine->toJson()));
        forwardAllPortClick();
    }
}

void HomePageController::choosePopupMenuPort(const QString& port) {
    emit ipMenuCloseRequested();
    const auto line = m_menuLine;
    const auto today = m_menuToday;
    const auto favorite = m_menuFavorite;
    SetPortType type = SetPortType::other;
    if (favorite) {
        type = SetPortType::fromFavoriteList;
    } else if (today) {
        type = SetPortType::fromTodayList;
    } else if (line) {
        type = SetPortType::formProxyList;
    }
    QPointer<HomePageController> self(this);
    getIpsNumber(true, false, [self, port, type, line, today, favorite](Outcome<qint64> outcome) {
        // A failed count ends here, after the request layer's toast.
        if (!self || outcome.failed()) return;
        self->setPortSession(port, type, line, favorite, true, today, {});
    });
}

// --- binding --------------------------------------------------------------

void HomePageController::setPortSession(const QString& port, SetPortType type,
                                        const std::optional<LineModel>& lineModel,
                                        const std::optional<FavoriteListModel>& favoriteListModel, bool isLoading,
                                        const std::optional<TodayListModel>& todayListModel,
                                        std::function<void(bool)> done) {
    bindPort(port, type, lineModel, favoriteListModel, isLoading, todayListModel, [done](BindOutcome outcome) {
        if (done) done(outcome == BindOutcome::Bound);
    });
}

void HomePageController::bindPort(const QString& port, SetPortType type, const std::optional<LineModel>& lineModel,
                                  const std::optional<FavoriteListModel>& favoriteListModel, bool isLoading,
                                  const std::optional<TodayListModel>& todayListModel,
                                  std::function<void(BindOutcome)> done) {
    const BindFields fields = BindFields::of(lineModel, todayListModel, favoriteListModel);
    QPointer<HomePageController> self(this);
    auto finish = [done](BindOutcome outcome) {
        if (done) done(outcome);
    };
    m_services.config.getDeviceId(m_options.machineId, [=](const QString&) {
        if (!self) return finish(BindOutcome::Unreachable);
        // The record in memory (see sendStart).
        self->m_services.config.withLoginModel([=](const std::optional<LoginModel>& login) {
            if (!self) return finish(BindOutcome::Unreachable);
            const QString username = login && login->info ? login->info->username : QString();
            const QString session = login ? login->session_id.value_or(QString()) : QString();
            const Params params{{QStringLiteral("user_session"), CryptoUtils::tolvaneEncrypto(username)},
                                {QStringLiteral("session_id"), session},
                                {QStringLiteral("port"), port},
                                {QStringLiteral("sn"), fields.sn},
                                {QStringLiteral("server"), fields.server},
                                {QStringLiteral("area"), fields.area()},
                                {QStringLiteral("ip"), fields.ip},
                                {QStringLiteral("forward"), fields.forward},
                                {QStringLiteral("sync"), QStringLiteral("1")}};
            ToastLayer& toast = self->m_services.toast;
            if (isLoading) toast.showLoading();

            // The reply's own handler: runs first, for every reply.
            auto onResponse = [=, &toast](const ResponseBody& body) {
                if (!self) return;
                if (isLoading) toast.dismiss();
                const auto envelope = engineEnvelope(body);
                if (!envelope) {
                    Logger::write(QStringLiteral("the engine's reply to a binding is unreadable"), true);
                    if (isLoading) {
                        // A failure the user must be able to tell from a success.
                        toast.showInfo(self->tr(QStringLiteral("Data parsing error!")));
                        self->repository().logOperateRequest(operate::ExtractIpFailed);
                    }
                    return;
                }
                if (envelopeCode(*envelope) != 0) {
                    if (isLoading) {
                        toast.showInfo(envelopeMsg(*envelope));
                        self->repository().logOperateRequest(operate::ExtractIpFailed);
                    }
                    return;
                }
                if (type == SetPortType::other) return;
                if (isLoading) {
                    toast.showSuccess(self->tr(QStringLiteral("Extract Ip Success")));
                    self->repository().logOperateRequest(operate::ExtractIpSuccess);
                }
                const QString bindTime = QString::number(self->m_options.now());
                const TodayReport report{fields.sn,   fields.server, port,        bindTime,       fields.ip,
                                         fields.code, fields.state,  fields.city, fields.area()};
                if (type == SetPortType::formProxyList) {
                    if (isLoading) self->getLineListRequest(LineListArgs{}, {});
                    self->reportTodayListRequest(report);
                    TodayListModel entry;
                    entry.sn = fields.sn;
                    entry.server = fields.server;
                    entry.ip = CryptoUtils::tolvaneEncrypto(fields.ip);
                    entry.bind_time = bindTime;
                    entry.country = fields.country;
                    entry.code = fields.code;
                    entry.state = fields.state;
                    entry.city = fields.city;
                    entry.area = fields.area();
                    entry.isp = fields.isp;
                    entry.postal = fields.postal;
                    entry.online = QStringLiteral("1");
                    entry.forward = fields.forward;
                    self->m_services.storage.addTodayList(entry);
                    self->prependTodayRecord(entry);
                } else {
                    self->reportTodayListRequest(report, [self] {
                        if (self) self->getTodayListRequest(false, {});
                    });
                    const qint64 portType = type == SetPortType::fromTodayList ? 2 : 3;
                    self->setPortForwardRecords(self->m_services.storage.updatePortForwardList(
                        portType, port, fields.ip, fields.city,
                        PortSources{lineModel, todayListModel, favoriteListModel, std::nullopt}));
                }
            };
            auto onError = [=, &toast](int, const QString& message) {
                if (!self) return;
                if (isLoading) {
                    toast.dismiss();
                    self->repository().logOperateRequest(operate::ExtractIpFailed);
                }
                // A replay reports its failures together, once.
                if (type != SetPortType::other) self->showBindError(message);
            };
            // The operation's own processing of the same reply, after the
            // handler above.
            auto onDone = [=](Outcome<ResponseBody> outcome) {
                if (!self || !outcome.value) return finish(BindOutcome::Unreachable);
                const auto envelope = engineEnvelope(*outcome.value);
                if (!envelope || envelopeCode(*envelope) != 0) return finish(BindOutcome::Refused);
                self->m_inactivePorts.remove(port);
                if (type != SetPortType::other) {
                    self->m_services.storage.saveBindTime(port, fields.ip, self->m_options.now());
                }
                if (type == SetPortType::formProxyList) {
                    self->setPortForwardRecords(self->m_services.storage.updatePortForwardList(
                        1, port, fields.ip, fields.city,
                        PortSources{lineModel, todayListModel, favoriteListModel, std::nullopt}));
                }
                finish(BindOutcome::Bound);
            };
            self->repository().engineRequest(kSetPortSession, params, onResponse, onError, onDone);
        });
    });
}

void HomePageController::reportTodayListRequest(const TodayReport& report, std::function<void()> success) {
    repository().putTodayListRequest(report, std::move(success));
}

void HomePageController::freePort(const QString& port) {
    ToastLayer& toast = m_services.toast;
    toast.showLoading();
    QPointer<HomePageController> self(this);
    repository().engineRequest(
        kDelPortSession, {{QStringLiteral("port"), port}},
        [self, port, &toast](const ResponseBody&) {
            if (!self) return;
            toast.dismiss();
            // Whatever the engine answered, the port is free here.
            self->m_services.storage.updatePortForwardList(0, port, std::nullopt, std::nullopt);
            self->setPortForwardRecords(self->m_services.storage.updateSetPort());
        },
        [self, &toast](int, const QString& message) {
            if (!self) return;
            toast.dismiss();
            toast.showError(message);
        });
}

void HomePageController::freeAllPort() {
    ToastLayer& toast = m_services.toast;
    toast.showLoading();
    QPointer<HomePageController> self(this);
    repository().engineRequest(
        kFreedProxyPort, {},
        [self, &toast](const ResponseBody&) {
            if (!self) return;
            toast.dismiss();
            self->m_services.storage.freePortForwardList();
            self->setPortForwardRecords(self->m_services.storage.updateSetPort());
        },
        [self, &toast](int, const QString& message) {
            if (!self) return;
            toast.dismiss();
            toast.showError(message);
        });
}

void HomePageController::copyAll() {
    QString text;
    for (const auto& entry : m_services.storage.getPortForwardList()) {
        if (entry.isBound()) text += m_deviceIp + u':' + entry.port + u'\n';
    }
    m_options.copyToClipboard(text);
    m_services.toast.showSuccess(tr(QStringLiteral("Copy success!")));
}

void HomePageController::updatePortForwardListBindIp(const QList<TodayListModel>& entries) {
    if (m_isForwardingAllPort) return;
    const qint64 now = m_options.now();
    QStringList recentIps;
    for (const auto& entry : entries) {
        const auto bound = bindTimeOf(entry);
        // An unreadable bind time cannot prove a binding old: it keeps it.
        if (!bound || now - *bound < kBindLifetime) recentIps << CryptoUtils::tolvaneDecrypto(entry.ip);
    }
    QList<PortForwardModel> copy = portForwardRecords();
    for (auto& entry : copy) {
        const qint64 type = entry.type.value_or(0);
        if (type == 4 || type == 5 || !entry.isBound()) continue;
        if (recentIps.contains(*entry.bindIP)) continue;
        // Bound here less than 6 hours ago: the service's list may miss it
        // because its report failed, not because it expired.
        const auto boundHere = m_services.storage.bindTime(entry.port, *entry.bindIP);
        if (boundHere && now - *boundHere < kBindLifetime) continue;
        entry.bindIP = QString();
        entry.city = QString();
        m_services.storage.updatePortForwardList(type, entry.port, entry.bindIP, entry.city,
                                                 PortSources{entry.lineModel, entry.todayListModel,
                                                             entry.favoriteListModel, entry.usedListModel});
        freePort(entry.port);
    }
    setPortForwardRecords(copy);
}

void HomePageController::removeMoreThan24(QList<TodayListModel>& entries) const {
    const qint64 now = m_options.now();
    entries.removeIf([now](const TodayListModel& entry) {
        const auto bound = bindTimeOf(entry);
        return bound && now - *bound > kTodayWindow;
    });
}

void HomePageController::getIpsNumber(bool isLoading, bool isShowSuccessLoading, Done<qint64> done) {
    if (!m_services.config.getIsLogin()) {
        showLoginPage();
        if (done) done(Outcome<qint64>{0, nullptr});
        return;
    }
    QPointer<HomePageController> self(this);
    repository().getIpsNumberRequest(
        isLoading,
        [self, isLoading, isShowSuccessLoading](qint64 count) {
            if (!self) return;
            self->setIpsNumber(static_cast<int>(count));
            if (isLoading && isShowSuccessLoading) {
                self->m_services.toast.showSuccess(
                    self->tr(QStringLiteral("The number of remaining IPs was successfully obtained")));
            }
        },
        {}, std::move(done));
}

void HomePageController::collectRequest(qint64 collect, const QString& ip,
                                        std::function<void(const std::optional<Json>&)> result) {
    if (!m_services.config.getIsLogin()) {
        showLoginPage();
        return;
    }
    repository().collectRequest(collect, ip, std::move(result));
}

void HomePageController::checkIp(bool isLoading) {
    QPointer<HomePageController> self(this);
    repository().checkIpRequest(
        isLoading,
        [self, isLoading](const QString& ip) {
            if (!self) return;
            if (isLoading) {
                self->m_services.toast.showSuccess(
                    self->tr(QStringLiteral("The local IP address is refreshed successfully")));
            }
            self->setLocalIp(ip);
            self->setIsCheckIpFailed(false);
        },
        [self](int code, const QString&) {
            if (self && code == -1) self->setIsCheckIpFailed(true);
        });
}

// --- lists ----------------------------------------------------------------

bool HomePageController::searchIsEmpty() const { return m_searchViewModel->searchIsEmpty(); }

void HomePageController::getLineListRequest(const LineListArgs& args, Done<QList<LineModel>> done) {
    setIsLineListLoading(false);
    const LineFilters filters = m_searchViewModel->searchFilters();
    if (!m_services.config.getIsLogin()) {
        showLoginPage();
        if (done) done(Outcome<QList<LineModel>>{QList<LineModel>{}, nullptr});
        return;
    }
    QPointer<HomePageController> self(this);
    repository().getLineListRequest(
        filters, args.num, args.isLoading, {}, {}, [self, args, done](Outcome<QList<LineModel>> outcome) {
            if (!self || outcome.failed() || args.isExtract) {
                if (done) done(std::move(outcome));
                return;
            }
            // The service's own "ping" is kept as it came (none stays none).
            const QList<LineModel> lines = outcome.value.value_or(QList<LineModel>{});
            if (lines.size() < kPageSize) {
                self->setIsLineListLoading(true);
                if (self->m_lineListScrollOffset > 0) {
                    self->setLineListScrollOffset(0);
                    emit self->lineListScrollToTopRequested();
                }
            }
            self->setLineRecords(lines);
            self->m_proxyListSortViewModel->clearSort();
            if (args.successBlock) args.successBlock(lines);
            if (done) done(Outcome<QList<LineModel>>{lines, nullptr});
        });
}

void HomePageController::loadMoreLineListRequest(Done<QList<LineModel>> done) {
    setIsLineListLoading(false);
    const LineFilters filters = m_searchViewModel->searchFilters();
    if (!m_services.config.getIsLogin()) {
        showLoginPage();
        if (done) done(Outcome<QList<LineModel>>{QList<LineModel>{}, nullptr});
        return;
    }
    QPointer<HomePageController> self(this);
    repository().getLineListRequest(filters, kPageSize, true, {}, {}, [self, done](Outcome<QList<LineModel>> outcome) {
        if (self && outcome.value) self->appendLineRecords(*outcome.value);
        if (done) done(std::move(outcome));
    });
}

void HomePageController::lineListEndReached() {
    if (m_isLineListLoading || m_isLoadingMore) return;
    m_isLoadingMore = true;
    setIsLineListLoading(true);
    QPointer<HomePageController> self(this);
    loadMoreLineListRequest([self](Outcome<QList<LineModel>>) {
        if (!self) return;
        self->m_isLoadingMore = false;
        self->setIsLineListLoading(false);
    });
}

void HomePageController::getTodayListRequest(bool isLoading,
                                             std::function<void(const QList<TodayListModel>&)> success) {
    if (!m_services.config.getIsLogin()) {
        showLoginPage();
        return;
    }
    QPointer<HomePageController> self(this);
    repository().getTodayListRequest(isLoading, [self, success](const QList<TodayListModel>& received) {
        if (!self) return;
        // The service lists the oldest first; stored and shown newest first.
        self->m_services.storage.updateTodayList(newestFirstOfService(received));
        QList<TodayListModel> entries = received;
        self->removeMoreThan24(entries);
        self->setTodayRecords(newestFirstOfService(entries));
        if (!self->m_isForwardingAllPort) self->updatePortForwardListBindIp(entries);
        self->setPortForwardRecords(self->m_services.storage.updateSetPort());
        self->m_todayListSortViewModel->clearSort();
        if (success) success(entries);
    });
}

void HomePageController::getCollectListRequest(bool isLoading,
                                               std::function<void(const QList<FavoriteListModel>&)> successBlock) {
    if (!m_services.config.getIsLogin()) {
        showLoginPage();
        return;
    }
    QPointer<HomePageController> self(this);
    repository().getCollectListRequest(isLoading, [self, successBlock](const QList<FavoriteListModel>& list) {
        if (!self) return;
        self->setFavoriteRecords(list);
        self->m_favoriteListSortViewModel->clearSort();
        if (successBlock) successBlock(list);
    });
}

// --- state ----------------------------------------------------------------

QList<LineModel> HomePageController::lineRecords() const { return m_lineList->records(); }
QList<TodayListModel> HomePageController::todayRecords() const { return m_todayList->records(); }
QList<PortForwardModel> HomePageController::portForwardRecords() const { return m_portForwardList->records(); }
QList<FavoriteListModel> HomePageController::favoriteRecords() const { return m_favoriteList->records(); }

void HomePageController::setLineRecords(const QList<LineModel>& lines) { m_lineList->reset(lines); }
void HomePageController::appendLineRecords(const QList<LineModel>& lines) { m_lineList->append(lines); }
void HomePageController::setTodayRecords(const QList<TodayListModel>& entries) { m_todayList->reset(entries); }
void HomePageController::prependTodayRecord(const TodayListModel& entry) { m_todayList->prepend(entry); }
void HomePageController::setPortForwardRecords(const QList<PortForwardModel>& entries) {
    QList<PortForwardModel> shown = entries;
    for (auto& entry : shown) {
        const auto inactive = m_inactivePorts.constFind(entry.port);
        if (inactive != m_inactivePorts.cend() && entry.bindIP == *inactive) {
            entry = PortForwardModel::freeEntry(entry.port);
        }
    }
    unbindMovedPorts(m_portForwardList->records(), shown);
    m_portForwardList->reset(shown);
    m_systemProxy->portListChanged(shown);
}

void HomePageController::unbindMovedPorts(const QList<PortForwardModel>& before,
                                          const QList<PortForwardModel>& after) {
    for (const auto& old : before) {
        if (!old.isBound()) continue;
        const auto now = std::find_if(after.begin(), after.end(),
                                      [&](const PortForwardModel& e) { return e.port == old.port; });
        if (now == after.end() || now->isBound()) continue;
        const bool moved = std::any_of(after.begin(), after.end(), [&](const PortForwardModel& e) {
            return e.port != old.port && e.bindIP == old.bindIP;
        });
        if (!moved) continue;
        const QString port = old.port;
        repository().engineRequest(kDelPortSession, {{QStringLiteral("port"), port}}, {},
                                   [port](int, const QString& message) {
                                       Logger::write(QStringLiteral("unbinding port %1 failed: %2").arg(port, message),
                                                     true);
                                   });
    }
}
void HomePageController::setFavoriteRecords(const QList<FavoriteListModel>& entries) {
    m_favoriteList->reset(entries);
}

QVariantMap HomePageController::configModelData() const { return toVariantMap(m_configModel.toJson()); }
QVariantMap HomePageController::updateModelData() const {
    return m_updateModel ? toVariantMap(m_updateModel->toJson()) : QVariantMap{};
}
QVariantMap HomePageController::popupModelData() const {
    return m_popupModel ? toVariantMap(m_popupModel->toJson()) : QVariantMap{};
}
QVariantMap HomePageController::loginModelData() const { return toVariantMap(m_loginModel.toJson()); }

void HomePageController::setConfigModel(const ConfigModel& m) {
    m_configModel = m;
    emit configModelChanged();
}
void HomePageController::setLoginModel(const LoginModel& m) {
    m_loginModel = m;
    emit loginModelChanged();
}

void HomePageController::setHomeMode(int v) { assign(m_homeMode, v, &HomePageController::homeModeChanged); }
void HomePageController::setIsLineListLoading(bool v) {
    assign(m_isLineListLoading, v, &HomePageController::isLineListLoadingChanged);
}
void HomePageController::setCdkTextController(const QString& v) {
    assign(m_cdkText, v, &HomePageController::cdkTextControllerChanged);
}
void HomePageController::setIsCdkHover(bool v) { assign(m_isCdkHover, v, &HomePageController::isCdkHoverChanged); }
void HomePageController::setIsPopupCloseHover(bool v) {
    assign(m_isPopupCloseHover, v, &HomePageController::isPopupCloseHoverChanged);
}
void HomePageController::setIsIpsRefreshHover(bool v) {
    assign(m_isIpsRefreshHover, v, &HomePageController::isIpsRefreshHoverChanged);
}
void HomePageController::setIsShowPortForwardList(bool v) {
    assign(m_isShowPortForwardList, v, &HomePageController::isShowPortForwardListChanged);
}
void HomePageController::setIsShowUpdateView(bool v) {
    assign(m_isShowUpdateView, v, &HomePageController::isShowUpdateViewChanged);
}
void HomePageController::setIsShowPersonalCenter(bool v) {
    assign(m_isShowPersonalCenter, v, &HomePageController::isShowPersonalCenterChanged);
}
void HomePageController::setIsLevelHover(bool v) {
    assign(m_isLevelHover, v, &HomePageController::isLevelHoverChanged);
}
void HomePageController::setIsRebateCloseHover(bool v) {
    assign(m_isRebateCloseHover, v, &HomePageController::isRebateCloseHoverChanged);
}
void HomePageController::setIsGetFreeIpsHover(bool v) {
    assign(m_isGetFreeIpsHover, v, &HomePageController::isGetFreeIpsHoverChanged);
}
void HomePageController::setIsFeedbackHover(bool v) {
    assign(m_isFeedbackHover, v, &HomePageController::isFeedbackHoverChanged);
}
void HomePageController::setIsHelpCenterHover(bool v) {
    assign(m_isHelpCenterHover, v, &HomePageController::isHelpCenterHoverChanged);
}
void HomePageController::setIsUpdateHover(bool v) {
    assign(m_isUpdateHover, v, &HomePageController::isUpdateHoverChanged);
}
void HomePageController::setIsLanguageHover(bool v) {
    assign(m_isLanguageHover, v, &HomePageController::isLanguageHoverChanged);
}
void HomePageController::setIsLogOutHover(bool v) {
    assign(m_isLogOutHover, v, &HomePageController::isLogOutHoverChanged);
}
void HomePageController::setIsForwardingAllPort(bool v) {
    assign(m_isForwardingAllPort, v, &HomePageController::isForwardingAllPortChanged);
}
void HomePageController::setExtractProgress(double v) {
    assign(m_extractProgress, v, &HomePageController::extractProgressChanged);
}
void HomePageController::setExtractNowIp(const QString& v) {
    assign(m_extractNowIp, v, &HomePageController::extractNowIpChanged);
}
void HomePageController::setExtractProcessing(const QString& v) {
    assign(m_extractProcessing, v, &HomePageController::extractProcessingChanged);
}
void HomePageController::setExtractSuccessCount(int v) {
    assign(m_extractSuccessCount, v, &HomePageController::extractSuccessCountChanged);
}
void HomePageController::setExtractFailedCount(int v) {
    assign(m_extractFailedCount, v, &HomePageController::extractFailedCountChanged);
}
void HomePageController::setIsPasswordHidden(bool v) {
    assign(m_isPasswordHidden, v, &HomePageController::isPasswordHiddenChanged);
}
void HomePageController::setAccountTextController(const QString& v) {
    assign(m_accountText, v, &HomePageController::accountTextControllerChanged);
}
void HomePageController::setPasswordTextController(const QString& v) {
    assign(m_passwordText, v, &HomePageController::passwordTextControllerChanged);
}
void HomePageController::setIsLogin(bool v) { assign(m_isLogin, v, &HomePageController::isLoginChanged); }
void HomePageController::setIpsNumber(int v) { assign(m_ipsNumber, v, &HomePageController::ipsNumberChanged); }
void HomePageController::setLocalIp(const QString& v) { assign(m_localIp, v, &HomePageController::localIpChanged); }
void HomePageController::setIsCheckIpFailed(bool v) {
    assign(m_isCheckIpFailed, v, &HomePageController::isCheckIpFailedChanged);
}
void HomePageController::setDeviceIp(const QString& v) {
    assign(m_deviceIp, v, &HomePageController::deviceIpChanged);
}
void HomePageController::setAppVersion(const QString& v) {
    assign(m_appVersion, v, &HomePageController::appVersionChanged);
}
void HomePageController::setLineListScrollOffset(double v) {
    assign(m_lineListScrollOffset, v, &HomePageController::lineListScrollOffsetChanged);
}

// --- the forward-all run (forward_all_run.cpp) -------------------------------

void HomePageController::forwardAllPortClick() { m_forwardAll->forwardAllPortClick(); }
void HomePageController::startForwardAllPort() { m_forwardAll->startForwardAllPort(); }
void HomePageController::forwardAllPortRequest(int count, int firstPort) {
    m_forwardAll->forwardAllPortRequest(count, firstPort);
}
void HomePageController::forwardPartPortRequest(int count, int firstPort) {
    m_forwardAll->forwardPartPortRequest(count, firstPort);
}
void HomePageController::goForwardAllPort(int count, int firstPort, const QList<LineModel>& extraLines) {
    m_forwardAll->goForwardAllPort(count, firstPort, extraLines);
}
void HomePageController::goForwardPartPort(int count, int firstPort, const QList<LineModel>& extraLines) {
    m_forwardAll->goForwardPartPort(count, firstPort, extraLines);
}
void HomePageController::showOpenAllPortIpInsufficientAlert(std::function<void()> continueHandler) {
    m_forwardAll->showOpenAllPortIpInsufficientAlert(std::move(continueHandler));
}
void HomePageController::continueForwardAllPort() { m_forwardAll->continueForwardAllPort(); }
void HomePageController::declineForwardAllPort() { m_forwardAll->declineForwardAllPort(); }
void HomePageController::cancelForwardAllPort() { m_forwardAll->cancelForwardAllPort(); }
void HomePageController::showExtractingAllPortAlert() { m_forwardAll->showExtractingAllPortAlert(); }
void HomePageController::showExtractAllPortSucceedAlert() { m_forwardAll->showExtractAllPortSucceedAlert(); }
void HomePageController::showOpenAllPortRechargeAlert() { m_forwardAll->showOpenAllPortRechargeAlert(); }

void HomePageController::showBindError(const QString& message) {
    if (m_forwardAll->showsBindError()) m_services.toast.showError(message);
}

}  // namespace halden::app

// --- screen actions -------------------------------------------------------

namespace halden::app {

void HomePageController::clickLeftButton(int index) {
    m_leftNavigationViewModel->leftNavigationClick(index);
    if (index == 2 || index == 3 || index == 4) closeAllPopupView();
    if (index >= 1 && index <= 5) setIsShowPersonalCenter(false);
}

void HomePageController::showPortForwardListView(bool closeAllPopups) {
    if (!m_services.config.getIsLogin()) {
        showLoginPage();
        return;
    }
    setIsShowPortForwardList(true);
    if (closeAllPopups) closeAllPopupView();
}

void HomePageController::searchLineList() {
    const LineFilters filters = m_searchViewModel->searchFilters();
    auto orAll = [](const QString& text) { return text.isEmpty() ? QStringLiteral("all") : text; };
    repository().logOperateRequest(QStringLiteral("click_search"), orAll(filters.country) + u'-' +
                                                                      orAll(filters.state) + u'-' +
                                                                      orAll(filters.city));
    QPointer<HomePageController> self(this);
    LineListArgs args;
    args.isLoading = true;
    args.successBlock = [self](const QList<LineModel>& lines) {
        if (!self) return;
        if (!lines.isEmpty()) {
            self->m_services.toast.showSuccess(self->tr(QStringLiteral("ProxyList search success")));
        } else {
            self->m_services.toast.showInfo(self->tr(
                QStringLiteral("Proxy list is empty, please check if the search criteria you enter are correct")));
        }
    };
    getLineListRequest(args, {});
}

void HomePageController::refreshLineList() {
    QPointer<HomePageController> self(this);
    LineListArgs args;
    args.isLoading = true;
    args.successBlock = [self](const QList<LineModel>&) {
        if (!self) return;
        self->m_services.toast.showSuccess(self->tr(QStringLiteral("Proxylist refreshed successfully")));
        if (self->m_lineListScrollOffset >= kMaxScrollOffset) emit self->lineListScrollRequested(kMaxScrollOffset);
    };
    getLineListRequest(args, {});
}

void HomePageController::refreshTodayList() {
    QPointer<HomePageController> self(this);
    getTodayListRequest(true, [self](const QList<TodayListModel>&) {
        if (self) self->m_services.toast.showSuccess(self->tr(QStringLiteral("Todaylist refreshed successfully")));
    });
}

void HomePageController::refreshFavoriteList() {
    QPointer<HomePageController> self(this);
    getCollectListRequest(true, [self](const QList<FavoriteListModel>&) {
        if (self) {
            self->m_services.toast.showSuccess(
                self->tr(QStringLiteral("Succeeded in obtaining the favorites list.")));
        }
    });
}

void HomePageController::copyPort(const QString& port) { copyText(m_deviceIp + u':' + port); }

void HomePageController::copyText(const QString& text) {
    m_options.copyToClipboard(text);
    m_services.toast.showSuccess(tr(QStringLiteral("Copy success!")));
}

void HomePageController::showLineExpired() { m_services.toast.showError(tr(QStringLiteral("Line expired"))); }

QString HomePageController::decryptIp(const QString& ip) { return CryptoUtils::tolvaneDecrypto(ip); }

bool HomePageController::todayRowUsable(int row) {
    if (row < 0 || row >= m_todayList->count()) return false;
    TodayListModel record = m_todayList->at(row);
    bool boundOk = false;
    const qint64 bindTime = record.bind_time.toLongLong(&boundOk);
    const bool usable = record.online == u"1" && boundOk && m_options.now() - bindTime < kBindLifetime;
    if (record.usable != usable) {
        record.usable = usable;
        m_todayList->replace(row, record);
    }
    return usable;
}

}  // namespace halden::app
