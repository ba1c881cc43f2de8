// The home controller: the QML-facing front of the home page. It makes the
// port bindings and the workflows (start-up, account, lists and search,
// binding, forward-all, refresh timers; the long-term mode's static exits in
// HomeLongProxyViewModel) and the view models, and offers their state as
// properties and their operations as invokables. It keeps the page's own
// small state (dialogs, hover marks, the service's configuration, update and
// promotion) and no workflow logic.
//
// Every value a screen shows is a property with a change signal; the lists
// are list models the screens read directly. Operations run on the GUI
// thread; a caller that needs an operation's result passes a `Done`
// continuation (see http/http_request.h), QML calls the invokable forms.
// Dialogs are opened by the screens when the matching `...Requested`
// signal arrives.
#pragma once

#include "channel/method_channel.h"
#include "http/request_repository.h"
#include "model/config_model.h"
#include "model/enums.h"
#include "model/popup_model.h"
#include "model/update_model.h"
#include "pages/common/record_list_model.h"
#include "pages/home/viewModel/favorite_list_sort_view_model.h"
#include "pages/home/viewModel/feedback_view_model.h"
#include "pages/home/viewModel/home_hooks.h"
#include "pages/home/viewModel/home_long_proxy_view_model.h"
#include "pages/home/viewModel/home_search_view_model.h"
#include "pages/home/viewModel/home_setting_view_model.h"
#include "pages/home/viewModel/left_navigation_view_model.h"
#include "pages/home/viewModel/port_traffic_view_model.h"
#include "pages/home/viewModel/proxy_list_sort_view_model.h"
#include "pages/home/viewModel/system_proxy_view_model.h"
#include "pages/home/viewModel/today_list_sort_view_model.h"
#include "pages/home/viewModel/tray_view_model.h"
#include "pages/login/model/login_view_model.h"
#include "plugin/s5_proxy_plugin.h"
#include "ports/port_bindings.h"
#include "workflows/account_workflow.h"
#include "workflows/binding_workflow.h"
#include "workflows/exit_healer.h"
#include "workflows/forward_all_workflow.h"
#include "workflows/lists_workflow.h"
#include "workflows/refresh_timers.h"
#include "workflows/start_up_workflow.h"
#include "workflows/workflow_context.h"

#include <QObject>
#include <QTimer>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

namespace halden::app {

// The common base of the App's controllers: the shared service catalogue,
// looked up when the controller starts.
class BaseGetController : public QObject {
    Q_OBJECT
public:
    using Lookup = std::function<RequestRepository&()>;
    // Keeps the lookup without calling it; the first repository() or onInit does that. It must
    // hold a function, since calling an empty std::function throws.
    explicit BaseGetController(Lookup lookup, QObject* parent = nullptr)
        : QObject(parent), m_lookup(std::move(lookup)) {}

    // Looks the catalogue up again even when repository() has already done so. Parts built earlier
    // keep the reference they were given, so the lookup has to return the same object each time.
    // An override should call this before it sends requests, as HomePageController does.
    virtual void onInit() { request = &m_lookup(); }

protected:
    // The catalogue, looked up now if start-up has not run yet.
    RequestRepository& repository() {
        // Makes the method usable from a derived constructor, where onInit has not run yet:
        // HomePageController builds several of its view models with it.
        if (request == nullptr) request = &m_lookup();
        return *request;
    }

    // Not owned, and null until the first lookup. Derived code should go through repository(),
    // which deals with null, and not read this pointer directly.
    RequestRepository* request = nullptr;

private:
    // Kept for the life of the controller, because onInit asks again even after repository() has
    // used it.
    Lookup m_lookup;
};

// A property's state lives either in a member here or in a workflow or view model that the getter
// asks at each read. For workflow state the setter writes to the workflow and the change signal
// comes back through forwardSignals, so no copy is held here that could fall behind. Properties
// marked CONSTANT hand out objects that must stay the same for the controller's life; what changes
// is inside them.
class HomePageController : public BaseGetController {
    Q_OBJECT
    Q_PROPERTY(QVariantMap configModel READ configModelData NOTIFY configModelChanged)
    Q_PROPERTY(QVariantMap updateModel READ updateModelData NOTIFY updateModelChanged)
    Q_PROPERTY(QVariantMap popupModel READ popupModelData NOTIFY popupModelChanged)
    Q_PROPERTY(int homeMode READ homeMode WRITE setHomeMode NOTIFY homeModeChanged)
    Q_PROPERTY(halden::app::RecordListModel* lineList READ lineList CONSTANT)
    Q_PROPERTY(bool isLineListLoading READ isLineListLoading WRITE setIsLineListLoading NOTIFY
                   isLineListLoadingChanged)
    Q_PROPERTY(QString cdkTextController READ cdkTextController WRITE setCdkTextController NOTIFY
                   cdkTextControllerChanged)
    Q_PROPERTY(halden::app::RecordListModel* todayList READ todayList CONSTANT)
    Q_PROPERTY(halden::app::RecordListModel* portForwardList READ portForwardList CONSTANT)
    Q_PROPERTY(halden::app::RecordListModel* favoriteList READ favoriteList CONSTANT)
    Q_PROPERTY(bool isCheckIpFailed READ isCheckIpFailed NOTIFY isCheckIpFailedChanged)
    Q_PROPERTY(bool isCdkHover READ isCdkHover WRITE setIsCdkHover NOTIFY isCdkHoverChanged)
    Q_PROPERTY(bool isPopupCloseHover READ isPopupCloseHover WRITE setIsPopupCloseHover NOTIFY
                   isPopupCloseHoverChanged)
    Q_PROPERTY(QString deviceIp READ deviceIp NOTIFY deviceIpChanged)
    Q_PROPERTY(int ipsNumber READ ipsNumber NOTIFY ipsNumberChanged)
    Q_PROPERTY(bool isIpsRefreshHover READ isIpsRefreshHover WRITE setIsIpsRefreshHover NOTIFY
                   isIpsRefreshHoverChanged)
    Q_PROPERTY(QString localIp READ localIp NOTIFY localIpChanged)
    Q_PROPERTY(QString appVersion READ appVersion NOTIFY appVersionChanged)
    Q_PROPERTY(bool isShowPortForwardList READ isShowPortForwardList WRITE setIsShowPortForwardList NOTIFY
                   isShowPortForwardListChanged)
    Q_PROPERTY(bool isShowUpdateView READ isShowUpdateView WRITE setIsShowUpdateView NOTIFY isShowUpdateViewChanged)
    Q_PROPERTY(bool isShowPersonalCenter READ isShowPersonalCenter WRITE setIsShowPersonalCenter NOTIFY
                   isShowPersonalCenterChanged)
    Q_PROPERTY(bool isLevelHover READ isLevelHover WRITE setIsLevelHover NOTIFY isLevelHoverChanged)
    // The rebate dialog's close button and the personal centre's entries.
    Q_PROPERTY(bool isRebateCloseHover READ isRebateCloseHover WRITE setIsRebateCloseHover NOTIFY
                   isRebateCloseHoverChanged)
    Q_PROPERTY(bool isGetFreeIpsHover READ isGetFreeIpsHover WRITE setIsGetFreeIpsHover NOTIFY
                   isGetFreeIpsHoverChanged)
    Q_PROPERTY(bool isFeedbackHover READ isFeedbackHover WRITE setIsFeedbackHover NOTIFY isFeedbackHoverChanged)
    Q_PROPERTY(bool isHelpCenterHover READ isHelpCenterHover WRITE setIsHelpCenterHover NOTIFY
                   isHelpCenterHoverChanged)
    Q_PROPERTY(bool isUpdateHover READ isUpdateHover WRITE setIsUpdateHover NOTIFY isUpdateHoverChanged)
    Q_PROPERTY(bool isLanguageHover READ isLanguageHover WRITE setIsLanguageHover NOTIFY isLanguageHoverChanged)
    Q_PROPERTY(bool isLogOutHover READ isLogOutHover WRITE setIsLogOutHover NOTIFY isLogOutHoverChanged)
    Q_PROPERTY(halden::app::HomeSearchViewModel* searchViewModel READ searchViewModel CONSTANT)
    // Live figures and latency tests of the local ports (the port-forward list).
    Q_PROPERTY(halden::app::PortTrafficViewModel* portTraffic READ portTraffic CONSTANT)
    Q_PROPERTY(halden::app::HomeSettingViewModel* settingViewModel READ settingViewModel CONSTANT)
    // A bound port as the desktop's proxy, and the tray icon's menu.
    Q_PROPERTY(halden::app::SystemProxyViewModel* systemProxy READ systemProxy CONSTANT)
    Q_PROPERTY(halden::app::TrayViewModel* tray READ tray CONSTANT)
    // Dead exits replaced: the port rows' notes, switches and "Replace".
    Q_PROPERTY(halden::app::ExitHealer* exitHealer READ exitHealer CONSTANT)
    Q_PROPERTY(halden::app::FeedbackViewModel* feedbackViewModel READ feedbackViewModel CONSTANT)
    Q_PROPERTY(halden::app::LoginViewModel* loginViewModel READ loginViewModel CONSTANT)
    Q_PROPERTY(halden::app::HomeLongProxyViewModel* longProxyViewModel READ longProxyViewModel CONSTANT)
    Q_PROPERTY(halden::app::LeftNavigationViewModel* leftNavigationViewModel READ leftNavigationViewModel CONSTANT)
    Q_PROPERTY(halden::app::ProxyListSortViewModel* proxyListSortViewModel READ proxyListSortViewModel CONSTANT)
    Q_PROPERTY(halden::app::TodayListSortViewModel* todayListSortViewModel READ todayListSortViewModel CONSTANT)
    Q_PROPERTY(halden::app::FavoriteListSortViewModel* favoriteListSortViewModel READ favoriteListSortViewModel
                   CONSTANT)
    Q_PROPERTY(bool isForwardingAllPort READ isForwardingAllPort WRITE setIsForwardingAllPort NOTIFY
                   isForwardingAllPortChanged)
    Q_PROPERTY(double extractProgress READ extractProgress WRITE setExtractProgress NOTIFY extractProgressChanged)
    Q_PROPERTY(QString extractNowIp READ extractNowIp WRITE setExtractNowIp NOTIFY extractNowIpChanged)
    Q_PROPERTY(QString extractProcessing READ extractProcessing WRITE setExtractProcessing NOTIFY
                   extractProcessingChanged)
    Q_PROPERTY(int extractSuccessCount READ extractSuccessCount WRITE setExtractSuccessCount NOTIFY
                   extractSuccessCountChanged)
    Q_PROPERTY(int extractFailedCount READ extractFailedCount WRITE setExtractFailedCount NOTIFY
                   extractFailedCountChanged)
    Q_PROPERTY(double lineListScrollOffset READ lineListScrollOffset NOTIFY lineListScrollOffsetChanged)
    Q_PROPERTY(QVariantMap loginModel READ loginModelData NOTIFY loginModelChanged)
    Q_PROPERTY(bool isLogin READ isLogin NOTIFY isLoginChanged)
    Q_PROPERTY(bool isPasswordHidden READ isPasswordHidden WRITE setIsPasswordHidden NOTIFY isPasswordHiddenChanged)
    Q_PROPERTY(QString accountTextController READ accountTextController WRITE setAccountTextController NOTIFY
                   accountTextControllerChanged)
    Q_PROPERTY(QString passwordTextController READ passwordTextController WRITE setPasswordTextController NOTIFY
                   passwordTextControllerChanged)
    // The row menu and the port sub-menu, as data (see showIpMenu).
    Q_PROPERTY(QVariantList ipMenuItems READ ipMenuItems NOTIFY ipMenuChanged)
    Q_PROPERTY(QVariantList popupMenuItems READ popupMenuItems NOTIFY ipMenuChanged)
    // The way to the engine's control API: its port and key (the API page's
    // address), and whether the App started that engine.
    Q_PROPERTY(halden::app::EngineLink* engineLink READ engineLink CONSTANT)
    // What the window says about the engine's control port: another
    // program holds the one asked for, or all of the range; empty when all
    // is well.
    Q_PROPERTY(QString engineNotice READ engineNotice NOTIFY engineNoticeChanged)


public:
    // These four are taken from ListsWorkflow, so callers of this class see the same numbers that
    // the lists work with. Change them there.
    static constexpr double kMaxScrollOffset = ListsWorkflow::kMaxScrollOffset;
    static constexpr qint64 kBindLifetime = ListsWorkflow::kBindLifetime;
    static constexpr qint64 kTodayWindow = ListsWorkflow::kTodayWindow;
    static constexpr int kPageSize = ListsWorkflow::kPageSize;
    using LineListArgs = ListsWorkflow::LineListArgs;

    // Builds and connects the parts, which is enough for QML to bind to the properties. Settings,
    // the port list and the stored sign-in come with onInit, which the constructor does not call.
    HomePageController(Lookup lookup, HomeServices services, HomeOptions options = {}, QObject* parent = nullptr);
    ~HomePageController() override;

    // --- start-up, account, engine (StartUpWorkflow, AccountWorkflow) ---
    Q_INVOKABLE void onInit() override;
    void login(std::function<void()> success) { m_account->login(std::move(success)); }
    // Passes an empty function as success, so AccountWorkflow::login has to accept one. The other
    // short forms in this class work the same way.
    Q_INVOKABLE void login() { login({}); }
    Q_INVOKABLE void logout() { m_account->logout(); }
    Q_INVOKABLE void updateUserData() { m_account->updateUserData(); }
    void startProxy(std::function<void(bool)> done) { m_startUp->startProxy(std::move(done)); }
    // onInit starts the engine with this form, so no callback hears the outcome at launch;
    // isEngineStarted and engineNotice are the places to read it.
    Q_INVOKABLE void startProxy() { startProxy({}); }
    bool isEngineStarted() const { return m_startUp->isEngineStarted(); }
    Q_INVOKABLE void newApiKey() { m_startUp->replaceApiKey(); }
    // The link belongs to the request repository, not to this class. Its property is CONSTANT, so
    // the repository must keep handing out the same object.
    EngineLink* engineLink() const { return &m_ctx.repository().engineLink(); }
    QString engineNotice() const { return m_startUp->engineNotice(); }

    // --- the service's configuration, update and promotion ---
    Q_INVOKABLE void configRequest();
    Q_INVOKABLE void activePopupRequest();
    // Called without an argument this is the quiet check: a found update still opens the overlay,
    // but having none shows no toast.
    Q_INVOKABLE void checkUpdateRequest(bool isLoading = false);
    // The update overlay's "Remind me later" and "Update and restart": each
    // hides the overlay and logs the choice; the second opens the download.
    Q_INVOKABLE void clickRemindMeLater();
    Q_INVOKABLE void clickToUpdate();
    // The voucher dialog's "Exchange": redeems the voucher field's code.
    Q_INVOKABLE void exchangeCdk();
    // An empty address is ignored, so callers may pass on a field that was not filled.
    Q_INVOKABLE void jumpBrowser(const QString& url);
    // Works on the text alone and needs no state of the controller, hence static.
    Q_INVOKABLE static QString breakWord(const QString& text);

    // --- dialogs ---
    Q_INVOKABLE void showLoginPage() { emit loginPageRequested(); }
    // This class opens no page itself. The method just emits, so nothing happens when no screen is
    // connected to the signal.
    Q_INVOKABLE void showRegisterPage() { emit registerPageRequested(); }
    Q_INVOKABLE void showForgotPasswordPage() { emit forgotPasswordPageRequested(); }
    Q_INVOKABLE void showFeedbackViewAlert();
    // Empties the voucher field before the dialog is asked for, so a code typed earlier is not
    // offered again.
    Q_INVOKABLE void showCdkViewAlert();
    Q_INVOKABLE void showRebateLevelViewAlert() { emit rebateLevelViewRequested(); }
    Q_INVOKABLE void showLanguageSelectViewAlert() { emit languageSelectViewRequested(); }
    // Also called by activePopupRequest once popupModel is set, so the dialog can fill itself from
    // that property. A call with no promotion loaded still emits, and popupModel is then an empty
    // map.
    Q_INVOKABLE void showPopupViewAlert() { emit popupViewRequested(); }
    // The promotion dialog was closed.
    Q_INVOKABLE void popupViewClosed() { m_leftNavigationViewModel->setIsShowLeftPopup(true); }
    Q_INVOKABLE void showPersonalCenterView();
    // Closes the search drop-downs and the personal centre. The flags of the port-forward overlay
    // and the update overlay are left alone. View models and BindingWorkflow reach this through
    // callbacks, so a change here affects them as well.
    Q_INVOKABLE void closeAllPopupView();
    // One invokable for each drop-down, so QML does not have to name the enum. All five go through
    // showSearchView, which shows the one named and closes the personal centre.
    Q_INVOKABLE void showCountrySearchView() { showSearchView(HomeSearchViewModel::Dropdown::Country); }
    Q_INVOKABLE void showStateSearchView() { showSearchView(HomeSearchViewModel::Dropdown::State); }
    Q_INVOKABLE void showCitySearchView() { showSearchView(HomeSearchViewModel::Dropdown::City); }
    Q_INVOKABLE void showIspSearchView() { showSearchView(HomeSearchViewModel::Dropdown::Isp); }
    Q_INVOKABLE void showPostalSearchView() { showSearchView(HomeSearchViewModel::Dropdown::Postal); }
    // An entry of the long-term mode's left navigation (1 or 2).
    Q_INVOKABLE void clickLongLeftButton(int index);
    // A left-panel entry: selects it; 2, 3 and 4 also close the drop-downs;
    // every entry closes the personal centre.
    Q_INVOKABLE void clickLeftButton(int index);
    // "Port Forward List": the overlay when signed in, else the sign-in.
    Q_INVOKABLE void showPortForwardListView(bool closeAllPopups);

    // --- binding exits to ports (BindingWorkflow) ---
    // The context menu of a list row (records given as the rows' maps).
    Q_INVOKABLE void showIpMenu(double x, double y, int buttons, bool fromMouse, const QVariant& lineModel = {},
                                const QVariant& todayListModel = {}, const QVariant& favoriteListModel = {});
    // The invokable form ends here once the row maps have become records. A map that could not be
    // read arrives as none, the same as an argument left out.
    void showIpMenu(double x, double y, Qt::MouseButtons buttons, bool fromMouse,
                    const std::optional<LineModel>& lineModel, const std::optional<TodayListModel>& todayListModel,
                    const std::optional<FavoriteListModel>& favoriteListModel) {
        m_binding->showIpMenu(x, y, buttons, fromMouse, lineModel, todayListModel, favoriteListModel);
    }
    // The action comes without its row, and choosePopupMenuPort likewise brings just the port.
    // Both rely on what BindingWorkflow kept from the showIpMenu call before them.
    Q_INVOKABLE void ipMenuAction(const QString& action) { m_binding->ipMenuAction(action); }
    Q_INVOKABLE void choosePopupMenuPort(const QString& port) { m_binding->choosePopupMenuPort(port); }
    QVariantList getPopupMenuItems(const std::optional<FavoriteListModel>&, const std::optional<LineModel>&,
                                   const std::optional<TodayListModel>&) const {
        // The three records are unnamed and unused, so the answer does not depend on the row
        // passed. It comes from popupMenuItemsNow, while the property of the same kind reads
        // popupMenuItems.
        return m_binding->popupMenuItemsNow();
    }
    // done may be empty. Otherwise it hears true for a bound port and false for any other result,
    // at the moment the bind calls back.
    void setPortSession(const QString& port, SetPortType type, const std::optional<LineModel>& lineModel,
                        const std::optional<FavoriteListModel>& favoriteListModel, bool isLoading,
                        const std::optional<TodayListModel>& todayListModel, std::function<void(bool)> done);
    // When PortBindings reports a port as freed, the constructor's connections tell
    // SystemProxyViewModel, so a caller has no need to do so.
    Q_INVOKABLE void freePort(const QString& port) { m_binding->freePort(port); }
    Q_INVOKABLE void freeAllPort() { m_binding->freeAllPort(); }
    Q_INVOKABLE void copyAll() { m_binding->copyAll(); }
    // The tray's menu copies through this method too, by way of the callback it is given in the
    // constructor.
    Q_INVOKABLE void copyPort(const QString& port) { m_binding->copyPort(port); }
    Q_INVOKABLE void copyText(const QString& text) { m_binding->copyText(text); }

    // --- the forward-all run (ForwardAllWorkflow) ---
    Q_INVOKABLE void forwardAllPortClick() { m_forwardAll->forwardAllPortClick(); }
    // This and the next three take no arguments, because the state of the run, its progress and
    // counts included, is held by ForwardAllWorkflow and not by the dialogs.
    Q_INVOKABLE void startForwardAllPort() { m_forwardAll->startForwardAllPort(); }
    Q_INVOKABLE void continueForwardAllPort() { m_forwardAll->continueForwardAllPort(); }
    Q_INVOKABLE void declineForwardAllPort() { m_forwardAll->declineForwardAllPort(); }
    Q_INVOKABLE void cancelForwardAllPort() { m_forwardAll->cancelForwardAllPort(); }

    // --- lists and search (ListsWorkflow, RefreshTimers) ---
    void getLineListRequest(const LineListArgs& args, Done<QList<LineModel>> done) {
        m_lists->getLineListRequest(args, std::move(done));
    }
    Q_INVOKABLE void getLineListRequest(bool isLoading = false) {
        // The braces fill LineListArgs by position, so a change in the order of its fields has to
        // be followed here. The request asks for kPageSize lines, with the last field and the
        // continuation left empty.
        getLineListRequest(LineListArgs{false, isLoading, kPageSize, {}}, {});
    }
    // For C++ callers that need the fetched lines. QML's counterpart, lineListEndReached, takes no
    // continuation.
    void loadMoreLineListRequest(Done<QList<LineModel>> done) { m_lists->loadMoreLineListRequest(std::move(done)); }
    Q_INVOKABLE void lineListEndReached() { m_lists->lineListEndReached(); }
    void getTodayListRequest(bool isLoading, std::function<void(const QList<TodayListModel>&)> success) {
        m_lists->getTodayListRequest(isLoading, std::move(success));
    }
    // The second argument, though empty, is what selects the other overload; without it this
    // method would call itself. The same holds for getCollectListRequest below.
    Q_INVOKABLE void getTodayListRequest(bool isLoading = false) { getTodayListRequest(isLoading, {}); }
    void getCollectListRequest(bool isLoading, std::function<void(const QList<FavoriteListModel>&)> success) {
        m_lists->getCollectListRequest(isLoading, std::move(success));
    }
    Q_INVOKABLE void getCollectListRequest(bool isLoading = false) { getCollectListRequest(isLoading, {}); }
    // Also handed to ForwardAllWorkflow as a lambda, so the run and the screens judge an empty
    // search by the same rule.
    Q_INVOKABLE bool searchIsEmpty() const { return m_searchViewModel->searchIsEmpty(); }
    Q_INVOKABLE void searchLineList() { m_lists->searchLineList(); }
    // This and the next two differ just in the list they name. All go to one refresh method, so a
    // rule for refreshing belongs in ListsWorkflow.
    Q_INVOKABLE void refreshLineList() { m_lists->refresh(ListsWorkflow::List::Lines, true); }
    Q_INVOKABLE void refreshTodayList() { m_lists->refresh(ListsWorkflow::List::Today, true); }
    Q_INVOKABLE void refreshFavoriteList() { m_lists->refresh(ListsWorkflow::List::Favorites, true); }
    void getIpsNumber(bool isLoading, bool isShowSuccessLoading, Done<qint64> done) {
        m_lists->getIpsNumber(isLoading, isShowSuccessLoading, std::move(done));
    }
    // Fixes isShowSuccessLoading to true; a caller that wants it off needs the form with three
    // arguments.
    Q_INVOKABLE void getIpsNumber(bool isLoading = false) { getIpsNumber(isLoading, true, {}); }
    // Returns nothing: localIp and isCheckIpFailed are held by ListsWorkflow and reach the screens
    // as properties. onInit makes the first call, with false.
    Q_INVOKABLE void checkIp(bool isLoading = false) { m_lists->checkIp(isLoading); }
    // Carries the offset from the screen to the workflow. The other direction, a position the
    // screen should take, is the lineListScrollRequested signal.
    Q_INVOKABLE void setLineListScrollPosition(double offset) { m_lists->setLineListScrollPosition(offset); }
    // A press on a today row that is no longer online.
    Q_INVOKABLE void showLineExpired();
    // A today entry's IP in clear.
    Q_INVOKABLE static QString decryptIp(const QString& ip);
    Q_INVOKABLE bool todayRowUsable(int row) { return m_lists->todayRowUsable(row); }

    // --- state ---
    const ConfigModel& configModel() const { return m_configModel; }
    // Empty until the service has named an update. A later answer without one hides the overlay
    // but leaves the last record here, so test isShowUpdateView to learn whether the offer is on
    // screen.
    const std::optional<UpdateModel>& updateModel() const { return m_updateModel; }
    const std::optional<PopupModel>& popupModel() const { return m_popupModel; }
    // Refers to the account workflow's record and changes with it; copy it to keep the state of
    // one moment.
    const LoginModel& loginModel() const { return m_account->loginModel(); }
    // Returned by value, as are the other record lists: a snapshot that later changes of the list
    // do not alter. To change the lists themselves, use lineListModel and its siblings.
    QList<LineModel> lineRecords() const { return m_lists->lineList()->records(); }
    QList<TodayListModel> todayRecords() const { return m_lists->todayList()->records(); }
    QList<PortForwardModel> portForwardRecords() const { return m_ports->entries(); }
    QList<FavoriteListModel> favoriteRecords() const { return m_lists->favoriteList()->records(); }
    // Const, so a caller can look at the timers but not start or stop them; that stays with
    // RefreshTimers.
    const QTimer* lineListTimer() const { return m_timers->lineListTimer(); }
    const QTimer* todayListTimer() const { return m_timers->todayListTimer(); }

    // These four build the map through JSON text at each read, so a script that needs several
    // fields does well to keep the map in a variable. The map is a copy, and writing to it changes
    // no record.
    QVariantMap configModelData() const;
    QVariantMap updateModelData() const;
    QVariantMap popupModelData() const;
    QVariantMap loginModelData() const;
    int homeMode() const { return m_homeMode; }
    RecordListModel* lineList() const { return m_lists->lineList(); }
    // Gives write access to the very object that the lineList property hands to QML, as the next
    // three do for their lists, so a change shows on screen without passing through this class.
    RecordList<LineModel>& lineListModel() { return *m_lists->lineList(); }
    RecordList<TodayListModel>& todayListModel() { return *m_lists->todayList(); }
    RecordList<PortForwardModel>& portForwardListModel() { return *m_ports->list(); }
    RecordList<FavoriteListModel>& favoriteListModel() { return *m_lists->favoriteList(); }
    PortBindings* ports() const { return m_ports; }
    bool isLineListLoading() const { return m_lists->isLineListLoading(); }
    QString cdkTextController() const { return m_cdkText; }
    RecordListModel* todayList() const { return m_lists->todayList(); }
    RecordListModel* portForwardList() const { return m_ports->list(); }
    RecordListModel* favoriteList() const { return m_lists->favoriteList(); }
    bool isCheckIpFailed() const { return m_lists->isCheckIpFailed(); }
    bool isCdkHover() const { return m_isCdkHover; }
    bool isPopupCloseHover() const { return m_isPopupCloseHover; }
    // A value taken once from the options during start-up. localIp is separate: it comes from
    // ListsWorkflow and can change with later checks.
    QString deviceIp() const { return m_deviceIp; }
    // The property is an int, while the continuation of getIpsNumber receives a qint64.
    int ipsNumber() const { return m_lists->ipsNumber(); }
    bool isIpsRefreshHover() const { return m_isIpsRefreshHover; }
    QString localIp() const { return m_lists->localIp(); }
    QString appVersion() const { return m_appVersion; }
    bool isShowPortForwardList() const { return m_isShowPortForwardList; }
    bool isShowUpdateView() const { return m_isShowUpdateView; }
    bool isShowPersonalCenter() const { return m_isShowPersonalCenter; }
    bool isLevelHover() const { return m_isLevelHover; }
    bool isRebateCloseHover() const { return m_isRebateCloseHover; }
    bool isGetFreeIpsHover() const { return m_isGetFreeIpsHover; }
    bool isFeedbackHover() const { return m_isFeedbackHover; }
    bool isHelpCenterHover() const { return m_isHelpCenterHover; }
    bool isUpdateHover() const { return m_isUpdateHover; }
    bool isLanguageHover() const { return m_isLanguageHover; }
    bool isLogOutHover() const { return m_isLogOutHover; }
    HomeSearchViewModel* searchViewModel() const { return m_searchViewModel; }
    PortTrafficViewModel* portTraffic() const { return m_portTraffic; }
    SystemProxyViewModel* systemProxy() const { return m_systemProxy; }
    TrayViewModel* tray() const { return m_tray; }
    ExitHealer* exitHealer() const { return m_healer; }
    HomeSettingViewModel* settingViewModel() const { return m_settingViewModel; }
    FeedbackViewModel* feedbackViewModel() const { return m_feedbackViewModel; }
    LoginViewModel* loginViewModel() const { return m_loginViewModel; }
    HomeLongProxyViewModel* longProxyViewModel() const { return m_longProxyViewModel; }
    LeftNavigationViewModel* leftNavigationViewModel() const { return m_leftNavigationViewModel; }
    ProxyListSortViewModel* proxyListSortViewModel() const { return m_lists->proxyListSort(); }
    TodayListSortViewModel* todayListSortViewModel() const { return m_lists->todayListSort(); }
    FavoriteListSortViewModel* favoriteListSortViewModel() const { return m_lists->favoriteListSort(); }
    // This getter and the five after it ask the workflow at each call. Nothing is cached here, so
    // the two cannot disagree in the middle of a run.
    bool isForwardingAllPort() const { return m_forwardAll->isForwardingAllPort(); }
    double extractProgress() const { return m_forwardAll->extractProgress(); }
    QString extractNowIp() const { return m_forwardAll->extractNowIp(); }
    QString extractProcessing() const { return m_forwardAll->extractProcessing(); }
    int extractSuccessCount() const { return m_forwardAll->extractSuccessCount(); }
    int extractFailedCount() const { return m_forwardAll->extractFailedCount(); }
    double lineListScrollOffset() const { return m_lists->lineListScrollOffset(); }
    bool isLogin() const { return m_account->isLogin(); }
    bool isPasswordHidden() const { return m_account->isPasswordHidden(); }
    QString accountTextController() const { return m_account->accountText(); }
    QString passwordTextController() const { return m_account->passwordText(); }
    // Both menus announce themselves with ipMenuChanged, so QML reads the two lists again when
    // either one changes.
    QVariantList ipMenuItems() const { return m_binding->ipMenuItems(); }
    QVariantList popupMenuItems() const { return m_binding->popupMenuItems(); }

    // Setters without a body here write this class's own fields through assign; those with a body
    // write to a workflow.
    void setHomeMode(int v);
    // Emits nothing itself: the change signal arrives from ListsWorkflow through forwardSignals.
    // The run and account setters below work the same way.
    void setIsLineListLoading(bool v) { m_lists->setIsLineListLoading(v); }
    void setCdkTextController(const QString& v);
    void setIsCdkHover(bool v);
    void setIsPopupCloseHover(bool v);
    void setIsIpsRefreshHover(bool v);
    void setIsShowPortForwardList(bool v);
    void setIsShowUpdateView(bool v);
    void setIsShowPersonalCenter(bool v);
    void setIsLevelHover(bool v);
    void setIsRebateCloseHover(bool v);
    void setIsGetFreeIpsHover(bool v);
    void setIsFeedbackHover(bool v);
    void setIsHelpCenterHover(bool v);
    void setIsUpdateHover(bool v);
    void setIsLanguageHover(bool v);
    void setIsLogOutHover(bool v);
    // The six setters of the run pass their value on as given. No range is checked here, and this
    // class does not tie the progress to the two counts.
    void setIsForwardingAllPort(bool v) { m_forwardAll->setIsForwardingAllPort(v); }
    void setExtractProgress(double v) { m_forwardAll->setExtractProgress(v); }
    void setExtractNowIp(const QString& v) { m_forwardAll->setExtractNowIp(v); }
    void setExtractProcessing(const QString& v) { m_forwardAll->setExtractProcessing(v); }
    void setExtractSuccessCount(int v) { m_forwardAll->setExtractSuccessCount(v); }
    void setExtractFailedCount(int v) { m_forwardAll->setExtractFailedCount(v); }
    void setIsPasswordHidden(bool v) { m_account->setIsPasswordHidden(v); }
    // login() takes no text, so the account and password have to be set through these two
    // properties before it is called.
    void setAccountTextController(const QString& v) { m_account->setAccountText(v); }
    void setPasswordTextController(const QString& v) { m_account->setPasswordText(v); }

signals:
    // The change signals carry no value; a listener reads the property again. Those for state held
    // here come from assign or from a request's callback, the rest are relayed from the workflows.
    void configModelChanged();
    void updateModelChanged();
    void popupModelChanged();
    void homeModeChanged();
    void isLineListLoadingChanged();
    void cdkTextControllerChanged();
    void isCheckIpFailedChanged();
    void isCdkHoverChanged();
    void isPopupCloseHoverChanged();
    // Emitted from the sign-in callback of onInit, and just when the address differs from the
    // empty start value.
    void deviceIpChanged();
    void ipsNumberChanged();
    void isIpsRefreshHoverChanged();
    void localIpChanged();
    void appVersionChanged();
    void isShowPortForwardListChanged();
    void isShowUpdateViewChanged();
    void isShowPersonalCenterChanged();
    void isLevelHoverChanged();
    void isRebateCloseHoverChanged();
    void isGetFreeIpsHoverChanged();
    void isFeedbackHoverChanged();
    void isHelpCenterHoverChanged();
    void isUpdateHoverChanged();
    void isLanguageHoverChanged();
    void isLogOutHoverChanged();
    void isForwardingAllPortChanged();
    void extractProgressChanged();
    void extractNowIpChanged();
    void extractProcessingChanged();
    void extractSuccessCountChanged();
    void extractFailedCountChanged();
    void lineListScrollOffsetChanged();
    void loginModelChanged();
    void isLoginChanged();
    void isPasswordHiddenChanged();
    void accountTextControllerChanged();
    void passwordTextControllerChanged();
    void ipMenuChanged();
    void engineNoticeChanged();

    // Dialogs and menus the screens open or close.
    void loginPageRequested();
    void registerPageRequested();
    void forgotPasswordPageRequested();
    void feedbackViewRequested();
    void cdkViewRequested();
    // Sent from the callback of the redeem request. An empty code is turned away before that and
    // leaves the dialog open.
    void cdkViewCloseRequested();
    void rebateLevelViewRequested();
    void languageSelectViewRequested();
    void popupViewRequested();
    // The row menu at (x, y), entries 30 high.
    void ipMenuRequested(double x, double y);
    // The port sub-menu beside the "Forward Port To Proxy" entry.
    void popupMenuRequested();
    void ipMenuCloseRequested();
    // "Forward ALL Port" was chosen for this line.
    void forwardAllPortRequested(const QVariantMap& lineModel);
    // The line list goes back to its top.
    void lineListScrollToTopRequested();
    // The line list goes to this scroll offset.
    void lineListScrollRequested(double offset);
    // The forward-all dialogs.
    void openAllPortConfirmRequested();
    // Relayed without arguments, like the other dialog signals of the run; a dialog has to take
    // its figures from the extract properties.
    void openAllPortIpInsufficientRequested();
    void extractingAllPortRequested();
    void extractingAllPortCloseRequested();
    void extractAllPortSucceedRequested();
    void openAllPortRechargeRequested();

private:
    // The workflows' changes and requests, passed on under the names QML
    // knows.
    void forwardSignals();
    void showSearchView(HomeSearchViewModel::Dropdown dropdown);
    // Defined in the source file, so just the code there can use it. Field and value both deduce T
    // and must have the same type: a string literal for a QString field does not compile.
    template <class T, class Signal>
    void assign(T& field, const T& value, Signal signal);

    // From here on the order of members is the order of construction, and destruction goes the
    // other way. Moving one can hand an object that is not yet built to another's constructor.
    HomeServices m_services;
    // Holds the result of withDefaults, not the options as passed. The code calls its functions,
    // such as openUrl, deviceIp and systemProxy, without testing them first.
    HomeOptions m_options;
    // Held by value and built from the service's channel. StartUpWorkflow is given this instance,
    // so it has to stand before the workflows.
    S5ProxyPlugin m_proxyPlugin;
    // What the view models reach of this controller.
    HomeHooks m_hooks;

    // The page's own state.
    ConfigModel m_configModel;
    std::optional<UpdateModel> m_updateModel;
    // Empty until the service sends a promotion; a later answer without one does not clear it.
    std::optional<PopupModel> m_popupModel;
    // Starts at 1, so a screen that first sets 1 causes no homeModeChanged.
    int m_homeMode = 1;
    // Written through the cdkTextController property and sent by exchangeCdk as it stands; just an
    // empty text is refused there.
    QString m_cdkText;
    bool m_isCdkHover = false;
    bool m_isPopupCloseHover = false;
    // BindingWorkflow reads this through a lambda at the time of use, so it too gets the empty
    // string until the start-up callback has filled it.
    QString m_deviceIp;
    bool m_isIpsRefreshHover = false;
    QString m_appVersion;
    // Turned on by showPortForwardListView after the sign-in check. Nothing in this class turns it
    // off except a write to the property, so the screen has to do that.
    bool m_isShowPortForwardList = false;
    // Turned on when an update is found, and off by either button of the overlay or by an answer
    // that names no update.
    bool m_isShowUpdateView = false;
    bool m_isShowPersonalCenter = false;
    bool m_isLevelHover = false;
    bool m_isRebateCloseHover = false;
    bool m_isGetFreeIpsHover = false;
    bool m_isFeedbackHover = false;
    bool m_isHelpCenterHover = false;
    bool m_isUpdateHover = false;
    bool m_isLanguageHover = false;
    bool m_isLogOutHover = false;

    // The one owner of the port list, the bindings and their engine calls.
    PortBindings* m_ports;
    // Is given *m_ports and so has to follow it; the workflows below are given m_ctx and have to
    // follow this in turn. Its last callback opens the sign-in page.
    WorkflowContext m_ctx;
    // Comes before m_lists, which takes it by dereference. The healer also asks it for the current
    // isp filter, at the time of a replacement.
    HomeSearchViewModel* m_searchViewModel;
    // Asks through a lambda whether a forward-all run is on. m_forwardAll is declared later, so
    // that lambda must not be called while the parts are being built.
    ListsWorkflow* m_lists;
    StartUpWorkflow* m_startUp;
    // Takes m_startUp and m_lists, so it follows both. Its two callbacks reach
    // m_longProxyViewModel and m_systemProxy further down and work once these exist.
    AccountWorkflow* m_account;
    BindingWorkflow* m_binding;
    // Dereferences m_lists and m_binding on construction, so it has to stay below both.
    ForwardAllWorkflow* m_forwardAll;
    RefreshTimers* m_timers;

    HomeSettingViewModel* m_settingViewModel;
    FeedbackViewModel* m_feedbackViewModel;
    LoginViewModel* m_loginViewModel;
    HomeLongProxyViewModel* m_longProxyViewModel;
    LeftNavigationViewModel* m_leftNavigationViewModel;
    // Built from the figures that m_ports keeps, so the traffic shown and the port list have one
    // source.
    PortTrafficViewModel* m_portTraffic;
    // Has to stand before m_tray, which takes it by dereference. It hears of port changes through
    // the connections made in the constructor's body.
    SystemProxyViewModel* m_systemProxy;
    TrayViewModel* m_tray;
    // Works through callbacks into m_searchViewModel and m_binding, and its batchReplaced signal
    // goes to m_tray. All three are declared above, so they exist when it is built.
    ExitHealer* m_healer;
};

}  // namespace halden::app
