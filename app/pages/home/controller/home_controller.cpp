/*
 * Builds the home page's workflows and view models, wires them to each other, and passes their
 * changes on as the controller's own signals. Construction runs in the header's member order, then
 * the body connects the parts and fills the hooks; onInit has to follow to load settings, ports
 * and the stored sign-in and to start the engine. Requests answer through callbacks that hold a
 * QPointer and give up once the controller is gone. Records are stored before their change signal,
 * so a screen reading the property then finds the new value.
 */
#include "pages/home/controller/home_controller.h"

#include "common/macro.h"
#include "lang/translation_mgr.h"
#include "utils/crypto_utils.h"
#include "utils/logger_utils.h"
#include "utils/platform.h"

#include <QJsonDocument>

#include <utility>

namespace halden::app {

namespace {

// Goes by way of JSON text, so the map has the keys that toJson writes. A value that is not a JSON
// object gives an empty map, since toMap returns one for anything else.
QVariantMap toVariantMap(const Json& json) {
    return QJsonDocument::fromJson(jsonText(json).toUtf8()).toVariant().toMap();
}

// A record handed over from QML (a row's map); none when absent or when it
// does not read as the record.
template <class R>
std::optional<R> recordFromVariant(const QVariant& value) {
    // An argument left out arrives as an invalid QVariant and a null from QML as a null one; both
    // mean that no row of this kind was given.
    if (!value.isValid() || value.isNull()) return std::nullopt;
    const QVariantMap map = value.toMap();
    // toMap yields an empty map for a value that cannot become one, such as a number, so this also
    // stops wrong types.
    if (map.isEmpty()) return std::nullopt;
    try {
        // The reverse of toVariantMap: map to JSON text, text to record. Parsing and conversion
        // both stand inside the try, but just ConversionError becomes none; another exception
        // passes on to the caller.
        return R::fromJson(parseJsonText(QString::fromUtf8(QJsonDocument::fromVariant(map).toJson())));
    } catch (const ConversionError& e) {
        Logger::write(QStringLiteral("a list row is not a record: %1").arg(QString::fromUtf8(e.what())), true);
        return std::nullopt;
    }
}

}  // namespace

// Members initialise in declaration order, and each part is given those made before it: m_ports
// comes before m_ctx, and m_ctx before the workflows. Lambdas read members declared later, such as
// m_longProxyViewModel and m_systemProxy for the account, at the moment they are called, so no
// part may call them from its own constructor. m_hooks is likewise handed over before the body
// fills it. repository() already works here because the base is complete, which means the lookup
// must be ready at construction. services.texts is dereferenced and must not be null.
HomePageController::HomePageController(Lookup lookup, HomeServices services, HomeOptions options, QObject* parent)
    : BaseGetController(std::move(lookup), parent),
      m_services(services),
      m_options(options.withDefaults()),
      m_proxyPlugin(services.proxyChannel),
      m_ports(new PortBindings(services.storage, services.config, [this]() -> RequestRepository& { return repository(); },
                               PortBindings::Options{m_options.now, m_options.machineId}, this)),
      m_ctx{services.config, services.storage, services.toast, services.texts,
            [this]() -> RequestRepository& { return repository(); }, m_options, *m_ports,
            [this] { showLoginPage(); }},
      m_searchViewModel(new HomeSearchViewModel(services.config, services.storage, repository(), this)),
      m_lists(new ListsWorkflow(m_ctx, *m_searchViewModel, [this] { return isForwardingAllPort(); }, this)),
      m_startUp(new StartUpWorkflow(m_ctx, m_proxyPlugin, this)),
      m_account(new AccountWorkflow(m_ctx, *m_startUp, *m_lists,
                                    {[this] { m_longProxyViewModel->initialize(); },
                                     [this] { m_systemProxy->turnOff(); }},
                                    this)),
      m_binding(new BindingWorkflow(m_ctx, *m_lists, {[this] { closeAllPopupView(); }, [this] { return m_deviceIp; }},
                                    this)),
      m_forwardAll(new ForwardAllWorkflow(m_ctx, *m_lists, *m_binding, [this] { return searchIsEmpty(); }, this)),
      m_timers(new RefreshTimers(services.config, *m_lists, this)),
      m_settingViewModel(new HomeSettingViewModel(services.config, *m_ports, repository(), *services.texts, m_hooks,
                                                  services.launchAtLogin, this)),
      m_feedbackViewModel(new FeedbackViewModel(repository(), *services.texts, this)),
      m_loginViewModel(new LoginViewModel(repository(), *services.texts, m_hooks, nullptr, this)),
      m_longProxyViewModel(
          new HomeLongProxyViewModel(repository(), services.config, *m_ports, *services.texts, m_hooks, this)),
      m_leftNavigationViewModel(new LeftNavigationViewModel(this)),
      m_portTraffic(new PortTrafficViewModel(m_ports->figures(), this)),
      m_systemProxy(new SystemProxyViewModel(m_options.systemProxy(), m_options.systemProxySavedPath, services.toast,
                                             services.texts, [this] { return m_ports->entries(); }, this)),
      m_tray(new TrayViewModel(services.config.preferences(), *m_ports, *m_systemProxy, services.texts,
                               {[this](const QString& port) { copyPort(port); }}, this)),
      m_healer(new ExitHealer(m_ctx,
                              {[this] { return m_searchViewModel->searchFilters().isp; },
                               [this](const PortBinding& binding, const QString& code) {
                                   // An exit bound by the healer still goes through the binding
                                   // workflow's follow-up step, with the type fixed to
                                   // formProxyList.
                                   m_binding->afterBound(binding, SetPortType::formProxyList, code, false);
                               }},
                              this)) {
    // m_tray is the context object, so the connection ends with it. The string list is dropped and
    // just the message is passed on.
    connect(m_healer, &ExitHealer::batchReplaced, m_tray,
            [this](const QStringList&, const QString& message) { m_tray->tellWhileHidden(message); });
    // Passes the function itself, not its result, so the address can be asked for at the time of
    // use.
    m_searchViewModel->setDeviceAddressSource(m_options.deviceIp);
    // The system proxy goes off when its port is freed or moves.
    auto portsChanged = [this] { m_systemProxy->portListChanged(m_ports->entries()); };
    // One lambda serves four signals: Qt lets a functor take fewer arguments than the signal
    // carries. The list is read from m_ports when the signal arrives, not here.
    connect(m_ports, &PortBindings::portBound, m_systemProxy, portsChanged);
    connect(m_ports, &PortBindings::portFreed, m_systemProxy, portsChanged);
    connect(m_ports, &PortBindings::portInactive, m_systemProxy, portsChanged);
    connect(m_ports, &PortBindings::listReset, m_systemProxy, portsChanged);
    // A replaced exit goes to its own slot with the signal's arguments, unlike the four above,
    // which hand over the whole list.
    connect(m_ports, &PortBindings::exitReplaced, m_systemProxy, &SystemProxyViewModel::exitReplaced);
    m_hooks.showLoginPage = [this] { showLoginPage(); };
    m_hooks.closeAllPopupView = [this] { closeAllPopupView(); };
    // The success function is moved on to AccountWorkflow, which decides when to call it; nothing
    // here runs it.
    m_hooks.signedIn = [this](const LoginModel& record, std::function<void()> success) {
        m_account->completeSignIn(record, std::move(success));
    };
    m_hooks.allCountryModels = [this] { return m_searchViewModel->allCountryModels(); };
    // Comes last, when all senders exist. A change signal sent while the parts were being built is
    // not forwarded, so screens must take their first values from the properties.
    forwardSignals();
}

// The parts were made with this object as parent, so QObject's destructor deletes them after this
// class's own members, m_ctx and m_options among them, are gone. Their destructors must therefore
// not call back into the controller.
HomePageController::~HomePageController() = default;

// The state stays in the workflows, whose setters cannot signal on the controller by themselves. A
// new property backed by a workflow needs a connection here, or QML reads it once and does not
// update.
void HomePageController::forwardSignals() {
    using H = HomePageController;
    connect(m_startUp, &StartUpWorkflow::engineNoticeChanged, this, &H::engineNoticeChanged);
    connect(m_account, &AccountWorkflow::loginModelChanged, this, &H::loginModelChanged);
    connect(m_account, &AccountWorkflow::isLoginChanged, this, &H::isLoginChanged);
    connect(m_account, &AccountWorkflow::isPasswordHiddenChanged, this, &H::isPasswordHiddenChanged);
    // The two text signals change name on the way: accountTextChanged becomes
    // accountTextControllerChanged, the name in the property's NOTIFY clause.
    connect(m_account, &AccountWorkflow::accountTextChanged, this, &H::accountTextControllerChanged);
    connect(m_account, &AccountWorkflow::passwordTextChanged, this, &H::passwordTextControllerChanged);
    connect(m_lists, &ListsWorkflow::isLineListLoadingChanged, this, &H::isLineListLoadingChanged);
    connect(m_lists, &ListsWorkflow::lineListScrollOffsetChanged, this, &H::lineListScrollOffsetChanged);
    connect(m_lists, &ListsWorkflow::ipsNumberChanged, this, &H::ipsNumberChanged);
    connect(m_lists, &ListsWorkflow::localIpChanged, this, &H::localIpChanged);
    connect(m_lists, &ListsWorkflow::isCheckIpFailedChanged, this, &H::isCheckIpFailedChanged);
    connect(m_lists, &ListsWorkflow::lineListScrollToTopRequested, this, &H::lineListScrollToTopRequested);
    connect(m_lists, &ListsWorkflow::lineListScrollRequested, this, &H::lineListScrollRequested);
    connect(m_binding, &BindingWorkflow::ipMenuChanged, this, &H::ipMenuChanged);
    connect(m_binding, &BindingWorkflow::ipMenuRequested, this, &H::ipMenuRequested);
    connect(m_binding, &BindingWorkflow::popupMenuRequested, this, &H::popupMenuRequested);
    connect(m_binding, &BindingWorkflow::ipMenuCloseRequested, this, &H::ipMenuCloseRequested);
    // The line is announced first and the run's checks start second, so a screen knows the chosen
    // line before forwardAllPortClick can ask for a dialog.
    connect(m_binding, &BindingWorkflow::forwardAllChosen, this, [this](const LineModel& line) {
        emit forwardAllPortRequested(toVariantMap(line.toJson()));
        forwardAllPortClick();
    });
    const auto* run = m_forwardAll;
    connect(run, &ForwardAllWorkflow::isForwardingAllPortChanged, this, &H::isForwardingAllPortChanged);
    connect(run, &ForwardAllWorkflow::extractProgressChanged, this, &H::extractProgressChanged);
    connect(run, &ForwardAllWorkflow::extractNowIpChanged, this, &H::extractNowIpChanged);
    connect(run, &ForwardAllWorkflow::extractProcessingChanged, this, &H::extractProcessingChanged);
    connect(run, &ForwardAllWorkflow::extractSuccessCountChanged, this, &H::extractSuccessCountChanged);
    connect(run, &ForwardAllWorkflow::extractFailedCountChanged, this, &H::extractFailedCountChanged);
    connect(run, &ForwardAllWorkflow::openAllPortConfirmRequested, this, &H::openAllPortConfirmRequested);
    connect(run, &ForwardAllWorkflow::openAllPortIpInsufficientRequested, this, &H::openAllPortIpInsufficientRequested);
    connect(run, &ForwardAllWorkflow::extractingAllPortRequested, this, &H::extractingAllPortRequested);
    connect(run, &ForwardAllWorkflow::extractingAllPortCloseRequested, this, &H::extractingAllPortCloseRequested);
    connect(run, &ForwardAllWorkflow::extractAllPortSucceedRequested, this, &H::extractAllPortSucceedRequested);
    connect(run, &ForwardAllWorkflow::openAllPortRechargeRequested, this, &H::openAllPortRechargeRequested);
}

// Stores first and emits second. An equal value does nothing, which ends the loop when a screen
// writes back what it has just read. The signal comes as a member pointer so that all setters can
// share this body.
template <class T, class Signal>
void HomePageController::assign(T& field, const T& value, Signal signal) {
    if (field == value) return;
    field = value;
    emit(this->*signal)();
}

// --- start-up -------------------------------------------------------------

void HomePageController::onInit() {
    // Sets the catalogue pointer before anything below sends a request.
    BaseGetController::onInit();
    // Values a previous run left in the desktop's proxy go back first.
    m_systemProxy->restoreSaved();
    // These three requests may answer later through their callbacks, so nothing below can rely on
    // the configuration. The update check is a quiet one: with false, finding no update shows no
    // toast.
    configRequest();
    checkUpdateRequest(false);
    activePopupRequest();
    m_searchViewModel->updateApiURL();
    m_settingViewModel->readLaunchAtStartup();
    m_lists->loadStoredToday();
    m_searchViewModel->getLocalJsonFile();
    // Writes the default port range before the port list is built from it.
    m_settingViewModel->initializeSettings();
    m_ports->reload();
    checkIp(false);

    QPointer<HomePageController> self(this);
    // Starting the engine, the version and the device address all wait for restoreSignIn to call
    // back. Until then appVersion and deviceIp read as empty strings.
    m_account->restoreSignIn([self] {
        if (!self) return;
        self->startProxy();
        self->assign(self->m_appVersion, self->m_options.appVersion, &HomePageController::appVersionChanged);
        self->assign(self->m_deviceIp, self->m_options.deviceIp(), &HomePageController::deviceIpChanged);
        // The mark is saved from the request's callback and not on sending, so a start whose
        // callback does not run leaves it as it was.
        if (self->m_services.config.getIsFirstInstallation()) {
            self->repository().logInstallRequest([self] {
                if (self) self->m_services.config.saveIsFirstInstallation();
            });
        }
    });
}

// --- the service's configuration, update and promotion ---------------------

void HomePageController::configRequest() {
    QPointer<HomePageController> self(this);
    repository().configRequest([self](const ConfigModel& config) {
        if (!self) return;
        self->m_configModel = config;
        emit self->configModelChanged();
        self->m_searchViewModel->getJsonFileFrom(config);
        // The refresh timers are started here and nowhere else in this class, so a configuration
        // has to arrive first. A repeated configRequest runs start again with the new values.
        self->m_timers->start(config);
    });
}

void HomePageController::activePopupRequest() {
    QPointer<HomePageController> self(this);
    repository().popupRequest([self](const std::optional<PopupModel>& popup) {
        // An answer without a popup opens no dialog and leaves an earlier m_popupModel in place.
        if (!self || !popup) return;
        self->m_popupModel = popup;
        emit self->popupModelChanged();
        self->showPopupViewAlert();
    });
}

// isLoading has two uses: it goes to the request, and it decides whether an answer without an
// update is shown to the user as a toast.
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
                // The overlay goes, but m_updateModel keeps its last record, so the updateModel
                // property does not become empty again.
                self->setIsShowUpdateView(false);
                if (isLoading) self->m_services.toast.showInfo(self->m_ctx.tr(QStringLiteral("No need to update")));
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
    // A missing record and a missing down_url both become an empty string, which jumpBrowser
    // ignores. The overlay is closed in that case too.
    jumpBrowser(m_updateModel ? m_updateModel->down_url.value_or(QString()) : QString());
}

// The dialog is asked to close from the request's callback, so it stays open with the typed code
// until then. The field is not emptied here; showCdkViewAlert does that at the next opening.
void HomePageController::exchangeCdk() {
    if (m_cdkText.isEmpty()) {
        m_services.toast.showInfo(m_ctx.tr(QStringLiteral("please enter the Cdkey redeem code")));
        return;
    }
    QPointer<HomePageController> self(this);
    repository().exchangeCdkRequest(m_cdkText, [self] {
        if (!self) return;
        emit self->cdkViewCloseRequested();
        self->m_services.toast.showSuccess(self->m_ctx.tr(QStringLiteral("Exchange successfully")));
    });
}

void HomePageController::jumpBrowser(const QString& url) {
    if (!url.isEmpty()) m_options.openUrl(QUrl(url));
}

// The namespace qualifier is needed: inside the class the plain name finds this member, which
// would call itself without end.
QString HomePageController::breakWord(const QString& text) { return halden::app::breakWord(text); }

// --- dialogs and navigation -------------------------------------------------

void HomePageController::showFeedbackViewAlert() {
    // Reset comes before the signal, so the dialog opens on the reset state.
    m_feedbackViewModel->reset();
    emit feedbackViewRequested();
}

void HomePageController::showCdkViewAlert() {
    setCdkTextController(QString());
    emit cdkViewRequested();
}

// The personal centre and the drop-downs exclude each other: this method closes the drop-downs,
// and showSearchView closes the personal centre.
void HomePageController::showPersonalCenterView() {
    m_searchViewModel->closeAllSearchViews();
    setIsShowPersonalCenter(true);
}

void HomePageController::closeAllPopupView() {
    m_searchViewModel->closeAllSearchViews();
    setIsShowPersonalCenter(false);
}

// The index is passed on whatever its value, but just 1 and 2 close the popups. With 3 the
// navigation is told and the drop-downs stay as they are.
void HomePageController::clickLongLeftButton(int index) {
    m_longProxyViewModel->longLeftNavigationViewModel()->leftNavigationClick(index);
    if (index != 1 && index != 2) return;
    closeAllPopupView();
}

void HomePageController::showSearchView(HomeSearchViewModel::Dropdown dropdown) {
    m_searchViewModel->showOnly(dropdown);
    setIsShowPersonalCenter(false);
}

// For 3, closeAllPopupView shuts the drop-downs and the personal centre, and the last line then
// finds the flag already false and emits nothing. For 1 or 5 the drop-downs stay and the personal
// centre closes. For 0 or 6 the selection call is all that happens.
void HomePageController::clickLeftButton(int index) {
    m_leftNavigationViewModel->leftNavigationClick(index);
    if (index == 2 || index == 3 || index == 4) closeAllPopupView();
    if (index >= 1 && index <= 5) setIsShowPersonalCenter(false);
}

// When requireSignIn says no, the method returns before it touches the overlay or the popups.
void HomePageController::showPortForwardListView(bool closeAllPopups) {
    if (!m_ctx.requireSignIn()) return;
    setIsShowPortForwardList(true);
    if (closeAllPopups) closeAllPopupView();
}

void HomePageController::showLineExpired() { m_services.toast.showError(m_ctx.tr(QStringLiteral("Line expired"))); }

QString HomePageController::decryptIp(const QString& ip) { return CryptoUtils::tolvaneDecrypto(ip); }

// --- binding --------------------------------------------------------------

void HomePageController::showIpMenu(double x, double y, int buttons, bool fromMouse, const QVariant& lineModel,
                                    const QVariant& todayListModel, const QVariant& favoriteListModel) {
    // QML hands the buttons over as a plain int, so they become flags here. A row map that cannot
    // be read counts as absent.
    showIpMenu(x, y, Qt::MouseButtons::fromInt(buttons), fromMouse, recordFromVariant<LineModel>(lineModel),
               recordFromVariant<TodayListModel>(todayListModel),
               recordFromVariant<FavoriteListModel>(favoriteListModel));
}

void HomePageController::setPortSession(const QString& port, SetPortType type,
                                        const std::optional<LineModel>& lineModel,
                                        const std::optional<FavoriteListModel>& favoriteListModel, bool isLoading,
                                        const std::optional<TodayListModel>& todayListModel,
                                        std::function<void(bool)> done) {
    // The records change places: bind takes the today record before the favourite one, while this
    // method receives the favourite first and the today record after isLoading.
    m_binding->bind(port, type, lineModel, todayListModel, favoriteListModel, isLoading, false,
                    [done](BindResult result) {
                        // The result is cut down to bound or not; a caller that needs more of it
                        // has to call BindingWorkflow::bind itself.
                        if (done) done(result.bound());
                    });
}

// --- state ----------------------------------------------------------------

QVariantMap HomePageController::configModelData() const { return toVariantMap(m_configModel.toJson()); }
QVariantMap HomePageController::updateModelData() const {
    // With no update known the map is empty, so a QML binding finds undefined fields instead of
    // stale ones.
    return m_updateModel ? toVariantMap(m_updateModel->toJson()) : QVariantMap{};
}
QVariantMap HomePageController::popupModelData() const {
    return m_popupModel ? toVariantMap(m_popupModel->toJson()) : QVariantMap{};
}
QVariantMap HomePageController::loginModelData() const { return toVariantMap(loginModel().toJson()); }

using H = HomePageController;
// Each setter names a field and a signal, which must be the pair of the property's READ and
// NOTIFY, or bindings on it go stale. Example: m_isCdkHover starts false, so setIsCdkHover(false)
// emits nothing, setIsCdkHover(true) emits once, and a second true is silent.
void H::setHomeMode(int v) { assign(m_homeMode, v, &H::homeModeChanged); }
void H::setCdkTextController(const QString& v) { assign(m_cdkText, v, &H::cdkTextControllerChanged); }
void H::setIsCdkHover(bool v) { assign(m_isCdkHover, v, &H::isCdkHoverChanged); }
void H::setIsPopupCloseHover(bool v) { assign(m_isPopupCloseHover, v, &H::isPopupCloseHoverChanged); }
void H::setIsIpsRefreshHover(bool v) { assign(m_isIpsRefreshHover, v, &H::isIpsRefreshHoverChanged); }
void H::setIsShowPortForwardList(bool v) { assign(m_isShowPortForwardList, v, &H::isShowPortForwardListChanged); }
void H::setIsShowUpdateView(bool v) { assign(m_isShowUpdateView, v, &H::isShowUpdateViewChanged); }
void H::setIsShowPersonalCenter(bool v) { assign(m_isShowPersonalCenter, v, &H::isShowPersonalCenterChanged); }
void H::setIsLevelHover(bool v) { assign(m_isLevelHover, v, &H::isLevelHoverChanged); }
void H::setIsRebateCloseHover(bool v) { assign(m_isRebateCloseHover, v, &H::isRebateCloseHoverChanged); }
void H::setIsGetFreeIpsHover(bool v) { assign(m_isGetFreeIpsHover, v, &H::isGetFreeIpsHoverChanged); }
void H::setIsFeedbackHover(bool v) { assign(m_isFeedbackHover, v, &H::isFeedbackHoverChanged); }
void H::setIsHelpCenterHover(bool v) { assign(m_isHelpCenterHover, v, &H::isHelpCenterHoverChanged); }
void H::setIsUpdateHover(bool v) { assign(m_isUpdateHover, v, &H::isUpdateHoverChanged); }
void H::setIsLanguageHover(bool v) { assign(m_isLanguageHover, v, &H::isLanguageHoverChanged); }
void H::setIsLogOutHover(bool v) { assign(m_isLogOutHover, v, &H::isLogOutHoverChanged); }

}  // namespace halden::app
