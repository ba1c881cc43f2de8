// The home controller: the App's central state and the operations of the
// ISP-proxy mode. It starts the App (`onInit`), signs in and out, starts the
// engine through the host and replays the stored bindings, binds exits to
// ports and frees them, and loads the line, today and favourites lists.
//
// Every value a screen shows is a property with a change signal; the lists
// are list models the screens read directly. Operations run on the GUI
// thread; a caller that needs an operation's result passes a `Done`
// continuation (see http/http_request.h), QML calls the invokable forms.
// Dialogs are opened by the screens when the matching `...Requested`
// signal arrives.
#pragma once

#include "channel/method_channel.h"
#include "common/config.h"
#include "common/toast_layer.h"
#include "http/request_repository.h"
#include "pages/common/record_list_model.h"
#include "model/enums.h"
#include "pages/home/viewModel/favorite_list_sort_view_model.h"
#include "pages/home/viewModel/feedback_view_model.h"
#include "pages/home/viewModel/home_long_proxy_view_model.h"
#include "pages/home/viewModel/home_search_view_model.h"
#include "pages/home/viewModel/home_setting_view_model.h"
#include "pages/home/viewModel/left_navigation_view_model.h"
#include "pages/home/viewModel/home_hooks.h"
#include "pages/home/viewModel/port_traffic_view_model.h"
#include "pages/home/viewModel/proxy_list_sort_view_model.h"
#include "pages/home/viewModel/system_proxy_view_model.h"
#include "pages/home/viewModel/today_list_sort_view_model.h"
#include "pages/home/viewModel/tray_view_model.h"
#include "pages/login/model/login_view_model.h"
#include "plugin/s5_proxy_plugin.h"
#include "utils/local_storage.h"

#include <QHash>
#include <QObject>
#include <QTimer>
#include <QVariant>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace halden::app {

class EngineStartUp;
class ForwardAllRun;
class TranslationMgr;
class LaunchAtLogin;

// What the controller works with; everything outlives it.
struct HomeServices {
    AppConfig& config;
    LocalStorage& storage;
    ToastLayer& toast;
    TranslationMgr* texts;
    channel::MethodChannel& proxyChannel;
    LaunchAtLogin* launchAtLogin = nullptr;
};

struct HomeOptions {
    // Seconds since the Unix epoch.
    std::function<qint64()> now;
    // The machine's address (getDeviceIP).
    std::function<QString()> deviceIp;
    // The system GUID, stored once as the device identifier.
    std::function<QString()> machineId;
    std::function<void(const QString&)> copyToClipboard;
    std::function<bool(const QUrl&)> openUrl;
    QString appVersion;
    // How long a start waits for the engine's control API to answer before
    // the stored bindings are replayed.
    std::chrono::milliseconds engineReadyTimeout{10000};
    // The desktop's proxy back-end (none, with the reason, where no
    // back-end applies) and the file that keeps the desktop's own values
    // while a port is the system proxy.
    std::function<SystemProxyChoice()> systemProxy;
    QString systemProxySavedPath;
    // Fills every unset member with the system's own.
    HomeOptions withDefaults() const;
};

// The common base of the App's controllers: the shared service catalogue,
// looked up when the controller starts.
class BaseGetController : public QObject {
    Q_OBJECT
public:
    using Lookup = std::function<RequestRepository&()>;
    explicit BaseGetController(Lookup lookup, QObject* parent = nullptr)
        : QObject(parent), m_lookup(std::move(lookup)) {}

    virtual void onInit() { request = &m_lookup(); }

protected:
    // The catalogue, looked up now if start-up has not run yet.
    RequestRepository& repository() {
        if (request == nullptr) request = &m_lookup();
        return *request;
    }

    RequestRepository* request = nullptr;

private:
    Lookup m_lookup;
};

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
    // The scroll offset at which the header strip has scrolled away.
    static constexpr double kMaxScrollOffset = 104.0;
    static constexpr qint64 kBindLifetime = 21600;  // 6 hours
    static constexpr qint64 kTodayWindow = 86400;   // 24 hours
    static constexpr int kPageSize = 100;

    struct LineListArgs {
        bool isExtract = false;
        bool isLoading = false;
        int num = kPageSize;
        std::function<void(const QList<LineModel>&)> successBlock;
    };

    HomePageController(Lookup lookup, HomeServices services, HomeOptions options = {}, QObject* parent = nullptr);
    ~HomePageController() override;

    // --- start-up, sign-in, engine ---
    Q_INVOKABLE void onInit() override;
    // Signs in with the account and password fields; `success` runs after
    // the record is stored.
    void login(std::function<void()> success);
    Q_INVOKABLE void login() { login({}); }
    // Signs out: the record goes, the sign-in dialog forgets the password,
    // and the ports are freed, in the engine too (it keeps running).
    Q_INVOKABLE void logout();
    Q_INVOKABLE void updateUserData();
    // Starts the engine through the host when a user is signed in; one
    // first start per run, a failed one may be tried again. `done` gets
    // whether the host accepted it (nothing runs when nobody is signed in
    // or the engine was started already).
    void startProxy(std::function<void(bool)> done);
    Q_INVOKABLE void startProxy() { startProxy({}); }
    // After a sign-in while the engine runs: when the signed-in user name
    // or password differs from the engine's, starts it once more with the
    // new values (the running engine takes them over) and replays the
    // stored bindings. Never while another start is under way.
    void restartProxyOnNewCredentials();
    // Replays the stored bindings into the engine, one after the other; a
    // binding whose request found no engine is tried once more. Bindings
    // the engine refuses are freed, those it never answered stay stored but
    // show as free; the user is told once which ports could not be
    // restored.
    void setLastPortsSession(std::function<void()> done);
    Q_INVOKABLE void setLastPortsSession() { setLastPortsSession({}); }
    bool isEngineStarted() const;
    // "New key" of the API page: the engine takes a new control API key at
    // once, then the App's requests and the API page's address name it and
    // the key file keeps it. Not for an engine the App did not start.
    Q_INVOKABLE void newApiKey();
    EngineLink* engineLink() const { return m_engineLink; }
    QString engineNotice() const;

    Q_INVOKABLE void configRequest();
    Q_INVOKABLE void activePopupRequest();
    Q_INVOKABLE void checkUpdateRequest(bool isLoading = false);
    // The update overlay's "Remind me later" and "Update and restart": each
    // hides the overlay and logs the choice; the second opens the download.
    Q_INVOKABLE void clickRemindMeLater();
    Q_INVOKABLE void clickToUpdate();
    // The voucher dialog's "Exchange": redeems the voucher field's code.
    Q_INVOKABLE void exchangeCdk();
    Q_INVOKABLE void jumpBrowser(const QString& url);
    // The line list's scroll position, as the list reports it.
    Q_INVOKABLE void setLineListScrollPosition(double offset);
    Q_INVOKABLE static QString breakWord(const QString& text);

    // --- dialogs ---
    Q_INVOKABLE void showLoginPage();
    Q_INVOKABLE void showRegisterPage();
    Q_INVOKABLE void showForgotPasswordPage();
    Q_INVOKABLE void showFeedbackViewAlert();
    Q_INVOKABLE void showCdkViewAlert();
    Q_INVOKABLE void showRebateLevelViewAlert();
    Q_INVOKABLE void showLanguageSelectViewAlert();
    Q_INVOKABLE void showPopupViewAlert();
    // The promotion dialog was closed.
    Q_INVOKABLE void popupViewClosed();
    Q_INVOKABLE void showPersonalCenterView();
    Q_INVOKABLE void closeAllPopupView();
    Q_INVOKABLE void showCountrySearchView();
    Q_INVOKABLE void showStateSearchView();
    Q_INVOKABLE void showCitySearchView();
    Q_INVOKABLE void showIspSearchView();
    Q_INVOKABLE void showPostalSearchView();
    // An entry of the long-term mode's left navigation (1 or 2).
    Q_INVOKABLE void clickLongLeftButton(int index);

    // --- binding exits to ports ---
    // The context menu of a list row, for a mouse press of exactly the
    // secondary button: fills ipMenuItems and popupMenuItems and emits
    // ipMenuRequested at the pointer position. Records are given as the
    // rows' maps (or absent); the first given of today, favourite, line
    // decides the entries.
    Q_INVOKABLE void showIpMenu(double x, double y, int buttons, bool fromMouse, const QVariant& lineModel = {},
                                const QVariant& todayListModel = {}, const QVariant& favoriteListModel = {});
    void showIpMenu(double x, double y, Qt::MouseButtons buttons, bool fromMouse,
                    const std::optional<LineModel>& lineModel, const std::optional<TodayListModel>& todayListModel,
                    const std::optional<FavoriteListModel>& favoriteListModel);
    // An entry of the row menu: "forward" (opens the sub-menu), "favorite",
    // "unfavorite" or "forwardAll".
    Q_INVOKABLE void ipMenuAction(const QString& action);
    // A port picked in the sub-menu: checks the remaining IPs, then binds.
    Q_INVOKABLE void choosePopupMenuPort(const QString& port);
    // One item per port of the port list: {"port", "text", "used"}.
    QVariantList getPopupMenuItems(const std::optional<FavoriteListModel>& favoriteListModel,
                                   const std::optional<LineModel>& lineModel,
                                   const std::optional<TodayListModel>& todayListModel) const;

    void setPortSession(const QString& port, SetPortType type, const std::optional<LineModel>& lineModel,
                        const std::optional<FavoriteListModel>& favoriteListModel, bool isLoading,
                        const std::optional<TodayListModel>& todayListModel, std::function<void(bool)> done);
    // A refresh period from the configuration, in seconds, kept within
    // [1 s, 1 day] whatever the service sent.
    static std::chrono::milliseconds refreshPeriod(qint64 seconds);
    void reportTodayListRequest(const TodayReport& report, std::function<void()> success = {});
    Q_INVOKABLE void freePort(const QString& port);
    Q_INVOKABLE void freeAllPort();
    Q_INVOKABLE void copyAll();
    void updatePortForwardListBindIp(const QList<TodayListModel>& entries);
    void removeMoreThan24(QList<TodayListModel>& entries) const;
    void getIpsNumber(bool isLoading, bool isShowSuccessLoading, Done<qint64> done);
    Q_INVOKABLE void getIpsNumber(bool isLoading = false) { getIpsNumber(isLoading, true, {}); }
    void collectRequest(qint64 collect, const QString& ip, std::function<void(const std::optional<Json>&)> result);
    Q_INVOKABLE void checkIp(bool isLoading = false);

    // --- the forward-all run ---
    // One fresh exit for every port of the stored range, in port order, one
    // engine request at a time. The dialogs are opened and closed through
    // the signals below; the screens answer with the invokables.
    // The row menu's "Forward ALL Port": checks the remaining IPs, then asks
    // for confirmation (empty location search) or starts the run.
    Q_INVOKABLE void forwardAllPortClick();
    // Resets the run state and sizes the run from the range and the
    // remaining IPs (the confirmation dialog's "YES").
    Q_INVOKABLE void startForwardAllPort();
    // Prepare a run of `count` ports from `firstPort`: more lines are
    // fetched when the list holds too few; the first ends with the result
    // dialog, the second (fewer IPs than ports) with the recharge dialog.
    void forwardAllPortRequest(int count, int firstPort);
    void forwardPartPortRequest(int count, int firstPort);
    // The extraction loop over the listed lines and `extraLines`.
    void goForwardAllPort(int count, int firstPort, const QList<LineModel>& extraLines);
    void goForwardPartPort(int count, int firstPort, const QList<LineModel>& extraLines);
    // The insufficient-IP dialog; its "YES" runs `continueHandler`.
    void showOpenAllPortIpInsufficientAlert(std::function<void()> continueHandler);
    // The insufficient-IP dialog's "YES".
    Q_INVOKABLE void continueForwardAllPort();
    // The insufficient-IP dialog closed without "YES": the run ends there.
    Q_INVOKABLE void declineForwardAllPort();
    // The extracting dialog's cancel: the run stops after the request in
    // flight, keeps what it bound and ends with its end dialog.
    Q_INVOKABLE void cancelForwardAllPort();
    void showExtractingAllPortAlert();
    void showExtractAllPortSucceedAlert();
    void showOpenAllPortRechargeAlert();

    // --- lists ---
    void getLineListRequest(const LineListArgs& args, Done<QList<LineModel>> done);
    Q_INVOKABLE void getLineListRequest(bool isLoading = false) { getLineListRequest(LineListArgs{false, isLoading, kPageSize, {}}, {}); }
    void loadMoreLineListRequest(Done<QList<LineModel>> done);
    // The line list's end-of-list trigger.
    Q_INVOKABLE void lineListEndReached();
    void getTodayListRequest(bool isLoading, std::function<void(const QList<TodayListModel>&)> success);
    Q_INVOKABLE void getTodayListRequest(bool isLoading = false) { getTodayListRequest(isLoading, {}); }
    void getCollectListRequest(bool isLoading, std::function<void(const QList<FavoriteListModel>&)> successBlock);
    Q_INVOKABLE void getCollectListRequest(bool isLoading = false) { getCollectListRequest(isLoading, {}); }
    Q_INVOKABLE bool searchIsEmpty() const;

    // --- what the buttons, links and rows of the ISP pages do ---
    // A left-panel entry: selects it; 2, 3 and 4 also close the drop-downs;
    // every entry closes the personal centre.
    Q_INVOKABLE void clickLeftButton(int index);
    // "Port Forward List": the overlay when signed in, else the sign-in.
    Q_INVOKABLE void showPortForwardListView(bool closeAllPopups);
    // The search button: logs the search, loads the lines and says whether
    // any came.
    Q_INVOKABLE void searchLineList();
    // The three "Refresh" buttons.
    Q_INVOKABLE void refreshLineList();
    Q_INVOKABLE void refreshTodayList();
    Q_INVOKABLE void refreshFavoriteList();
    // "Copy" of a port row: the device address and the port.
    Q_INVOKABLE void copyPort(const QString& port);
    // "Copy" of the API page.
    Q_INVOKABLE void copyText(const QString& text);
    // A press on a today row that is no longer online.
    Q_INVOKABLE void showLineExpired();
    // A today entry's IP in clear.
    Q_INVOKABLE static QString decryptIp(const QString& ip);
    // Whether today row `row` is usable now (online and bound less than 6
    // hours ago); the row's record keeps the value for sorting.
    Q_INVOKABLE bool todayRowUsable(int row);

    // --- state ---
    const ConfigModel& configModel() const { return m_configModel; }
    const std::optional<UpdateModel>& updateModel() const { return m_updateModel; }
    const std::optional<PopupModel>& popupModel() const { return m_popupModel; }
    const LoginModel& loginModel() const { return m_loginModel; }
    QList<LineModel> lineRecords() const;
    QList<TodayListModel> todayRecords() const;
    QList<PortForwardModel> portForwardRecords() const;
    QList<FavoriteListModel> favoriteRecords() const;
    // The timers started for "flush_country" and "flush_today" (null when
    // the configuration has no such value).
    const QTimer* lineListTimer() const { return m_lineListTimer.get(); }
    const QTimer* todayListTimer() const { return m_todayListTimer.get(); }

    QVariantMap configModelData() const;
    QVariantMap updateModelData() const;
    QVariantMap popupModelData() const;
    QVariantMap loginModelData() const;
    int homeMode() const { return m_homeMode; }
    RecordListModel* lineList() const { return m_lineList; }
    RecordList<LineModel>& lineListModel() { return *m_lineList; }
    RecordList<TodayListModel>& todayListModel() { return *m_todayList; }
    RecordList<PortForwardModel>& portForwardListModel() { return *m_portForwardList; }
    RecordList<FavoriteListModel>& favoriteListModel() { return *m_favoriteList; }
    bool isLineListLoading() const { return m_isLineListLoading; }
    QString cdkTextController() const { return m_cdkText; }
    RecordListModel* todayList() const { return m_todayList; }
    RecordListModel* portForwardList() const { return m_portForwardList; }
    RecordListModel* favoriteList() const { return m_favoriteList; }
    bool isCheckIpFailed() const { return m_isCheckIpFailed; }
    bool isCdkHover() const { return m_isCdkHover; }
    bool isPopupCloseHover() const { return m_isPopupCloseHover; }
    QString deviceIp() const { return m_deviceIp; }
    int ipsNumber() const { return m_ipsNumber; }
    bool isIpsRefreshHover() const { return m_isIpsRefreshHover; }
    QString localIp() const { return m_localIp; }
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
    HomeSettingViewModel* settingViewModel() const { return m_settingViewModel; }
    FeedbackViewModel* feedbackViewModel() const { return m_feedbackViewModel; }
    LoginViewModel* loginViewModel() const { return m_loginViewModel; }
    HomeLongProxyViewModel* longProxyViewModel() const { return m_longProxyViewModel; }
    LeftNavigationViewModel* leftNavigationViewModel() const { return m_leftNavigationViewModel; }
    ProxyListSortViewModel* proxyListSortViewModel() const { return m_proxyListSortViewModel; }
    TodayListSortViewModel* todayListSortViewModel() const { return m_todayListSortViewModel; }
    FavoriteListSortViewModel* favoriteListSortViewModel() const { return m_favoriteListSortViewModel; }
    bool isForwardingAllPort() const { return m_isForwardingAllPort; }
    double extractProgress() const { return m_extractProgress; }
    QString extractNowIp() const { return m_extractNowIp; }
    QString extractProcessing() const { return m_extractProcessing; }
    int extractSuccessCount() const { return m_extractSuccessCount; }
    int extractFailedCount() const { return m_extractFailedCount; }
    double lineListScrollOffset() const { return m_lineListScrollOffset; }
    bool isLogin() const { return m_isLogin; }
    bool isPasswordHidden() const { return m_isPasswordHidden; }
    QString accountTextController() const { return m_accountText; }
    QString passwordTextController() const { return m_passwordText; }
    QVariantList ipMenuItems() const { return m_ipMenuItems; }
    QVariantList popupMenuItems() const { return m_popupMenuItems; }

    void setHomeMode(int v);
    void setIsLineListLoading(bool v);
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
    void setIsForwardingAllPort(bool v);
    void setExtractProgress(double v);
    void setExtractNowIp(const QString& v);
    void setExtractProcessing(const QString& v);
    void setExtractSuccessCount(int v);
    void setExtractFailedCount(int v);
    void setIsPasswordHidden(bool v);
    void setAccountTextController(const QString& v);
    void setPasswordTextController(const QString& v);

signals:
    void configModelChanged();
    void updateModelChanged();
    void popupModelChanged();
    void homeModeChanged();
    void isLineListLoadingChanged();
    void cdkTextControllerChanged();
    void isCheckIpFailedChanged();
    void isCdkHoverChanged();
    void isPopupCloseHoverChanged();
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
    void openAllPortIpInsufficientRequested();
    void extractingAllPortRequested();
    void extractingAllPortCloseRequested();
    void extractAllPortSucceedRequested();
    void openAllPortRechargeRequested();

private:
    void bindPort(const QString& port, SetPortType type, const std::optional<LineModel>& lineModel,
                  const std::optional<FavoriteListModel>& favoriteListModel, bool isLoading,
                  const std::optional<TodayListModel>& todayListModel, std::function<void(BindOutcome)> done);
    // The engine stops relaying a port whose exit moved to another port.
    void unbindMovedPorts(const QList<PortForwardModel>& before, const QList<PortForwardModel>& after);
    friend class EngineStartUp;
    friend class ForwardAllRun;
    // A failed binding's transport message; a forward-all run shows it once.
    void showBindError(const QString& message);

    QString tr(const QString& key) const;
    void setConfigModel(const ConfigModel& m);
    void setLoginModel(const LoginModel& m);
    void setIsLogin(bool v);
    void setIpsNumber(int v);
    void setLocalIp(const QString& v);
    void setIsCheckIpFailed(bool v);
    void setDeviceIp(const QString& v);
    void setAppVersion(const QString& v);
    void setLineListScrollOffset(double v);
    void setLineRecords(const QList<LineModel>& lines);
    void appendLineRecords(const QList<LineModel>& lines);
    void setTodayRecords(const QList<TodayListModel>& entries);
    void prependTodayRecord(const TodayListModel& entry);
    void setPortForwardRecords(const QList<PortForwardModel>& entries);
    void setFavoriteRecords(const QList<FavoriteListModel>& entries);
    // A sign-in (or a registration) succeeded: store and publish the user,
    // call `success`, refresh the user's data, start the engine unless this
    // run has started it.
    void completeSignIn(const LoginModel& record, std::function<void()> success);
    void replayBindings(std::shared_ptr<QList<PortForwardModel>> entries, qsizetype next, std::function<void()> done);
    void _startTimer();
    void showSearchView(HomeSearchViewModel::Dropdown dropdown);
    template <class T, class Signal>
    void assign(T& field, const T& value, Signal signal);

    HomeServices m_services;
    HomeOptions m_options;
    S5ProxyPlugin m_proxyPlugin;
    // What the view models reach of this controller.
    HomeHooks m_hooks;

    ConfigModel m_configModel;
    std::optional<UpdateModel> m_updateModel;
    std::optional<PopupModel> m_popupModel;
    LoginModel m_loginModel;
    int m_homeMode = 1;
    RecordList<LineModel>* m_lineList;
    bool m_isLineListLoading = false;
    bool m_isLoadingMore = false;
    QString m_cdkText;
    RecordList<TodayListModel>* m_todayList;
    RecordList<PortForwardModel>* m_portForwardList;
    RecordList<FavoriteListModel>* m_favoriteList;
    bool m_isCheckIpFailed = false;
    bool m_isCdkHover = false;
    bool m_isPopupCloseHover = false;
    QString m_deviceIp;
    int m_ipsNumber = 0;
    bool m_isIpsRefreshHover = false;
    QString m_localIp = QStringLiteral("----");
    QString m_appVersion;
    bool m_isShowPortForwardList = false;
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
    HomeSearchViewModel* m_searchViewModel;
    HomeSettingViewModel* m_settingViewModel;
    FeedbackViewModel* m_feedbackViewModel;
    LoginViewModel* m_loginViewModel;
    HomeLongProxyViewModel* m_longProxyViewModel;
    LeftNavigationViewModel* m_leftNavigationViewModel;
    ProxyListSortViewModel* m_proxyListSortViewModel;
    TodayListSortViewModel* m_todayListSortViewModel;
    FavoriteListSortViewModel* m_favoriteListSortViewModel;
    PortTrafficViewModel* m_portTraffic = nullptr;
    // The catalogue's engine link, and the notice last told about it.
    EngineLink* m_engineLink = nullptr;
    QString m_shownEngineNotice;
    SystemProxyViewModel* m_systemProxy = nullptr;
    TrayViewModel* m_tray = nullptr;
    bool m_isForwardingAllPort = false;
    double m_extractProgress = 0.0;
    QString m_extractNowIp;
    QString m_extractProcessing;
    int m_extractSuccessCount = 0;
    int m_extractFailedCount = 0;
    double m_lineListScrollOffset = 0.0;
    bool m_isLogin = false;
    bool m_isPasswordHidden = true;
    QString m_accountText;
    QString m_passwordText;
    // Stored bindings the engine did not take at the last replay: port →
    // exit address. They stay stored and show as free.
    QHash<QString, QString> m_inactivePorts;
    bool m_storeWarningShown = false;

    // The row whose menu is open.
    std::optional<LineModel> m_menuLine;
    std::optional<TodayListModel> m_menuToday;
    std::optional<FavoriteListModel> m_menuFavorite;
    QVariantList m_ipMenuItems;
    QVariantList m_popupMenuItems;

    // The forward-all run (a child of this controller).
    ForwardAllRun* m_forwardAll;
    // The engine's start and the replay (a child of this controller).
    EngineStartUp* m_startUp;

    std::unique_ptr<QTimer> m_lineListTimer;
    std::unique_ptr<QTimer> m_todayListTimer;
};

}  // namespace halden::app
