import QtQuick

// The home controller as the screens see it: its state, its dialog
// openers (as signals), and a record of the operations the screens call.
// The view models are the real controller's. Every member besides the
// recording helpers must exist on the real controller (test_fakeMatchesTheController).
QtObject {
    id: home
    property var calls: []
    function record(name) { calls = calls.concat([name]) }
    function called(name) { return calls.indexOf(name) >= 0 }

    property bool isLogin: true
    property var loginModel: ({ info: { username: "demo_user", level: 3, total_money: 1500 },
                                pay_desk_url: "https://pay.example/desk", inviter_url: "https://pay.example/invite" })
    property var configModel: ({ s5_help_url: "https://help.example", telegram: "https://t.example/halden" })
    property var updateModel: ({ desc: "Faster start-up and a clearer port list.", down_url: "https://down.example" })
    property var popupModel: ({ img: "", jump_url: "https://promo.example", name: "Promotion" })
    property string appVersion: "1.0.0"
    property string localIp: "198.51.100.23"
    property string accountTextController: "demo_user"
    property string passwordTextController: ""
    property bool isPasswordHidden: true
    property string cdkTextController: ""
    property bool isShowPersonalCenter: false
    property bool isShowUpdateView: false
    property bool isShowPortForwardList: false
    property bool isIpsRefreshHover: false
    property bool isCdkHover: false
    property bool isPopupCloseHover: false
    property bool isRebateCloseHover: false
    property bool isGetFreeIpsHover: false
    property bool isFeedbackHover: false
    property bool isHelpCenterHover: false
    property bool isUpdateHover: false
    property bool isLanguageHover: false
    property bool isLogOutHover: false
    property double extractProgress: 0.3
    property string extractNowIp: "203.0.113.7"
    property string extractProcessing: "3/10"
    property int extractSuccessCount: 10
    property int extractFailedCount: 1
    property QtObject loginViewModel: homePageController.loginViewModel
    property QtObject feedbackViewModel: homePageController.feedbackViewModel
    property QtObject settingViewModel: homePageController.settingViewModel
    property QtObject longProxyViewModel: homePageController.longProxyViewModel
    property QtObject leftNavigationViewModel: QtObject {
        property bool isShowLeftPopup: false
        property var entries: []
    }
    property int homeMode: 2
    property bool isLevelHover: false
    property var ipMenuItems: []
    property var popupMenuItems: []
    property int ipsNumber: 0

    signal loginPageRequested()
    signal registerPageRequested()
    signal forgotPasswordPageRequested()
    signal feedbackViewRequested()
    signal cdkViewRequested()
    signal cdkViewCloseRequested()
    signal rebateLevelViewRequested()
    signal languageSelectViewRequested()
    signal popupViewRequested()
    signal ipMenuRequested(real x, real y)
    signal popupMenuRequested()
    signal ipMenuCloseRequested()
    signal openAllPortConfirmRequested()
    signal openAllPortIpInsufficientRequested()
    signal extractingAllPortRequested()
    signal extractingAllPortCloseRequested()
    signal extractAllPortSucceedRequested()
    signal openAllPortRechargeRequested()

    function showLoginPage() { record("showLoginPage"); loginPageRequested() }
    function showRegisterPage() { record("showRegisterPage"); registerPageRequested() }
    function showForgotPasswordPage() { record("showForgotPasswordPage"); forgotPasswordPageRequested() }
    function showFeedbackViewAlert() { record("showFeedbackViewAlert"); feedbackViewRequested() }
    function showCdkViewAlert() { record("showCdkViewAlert"); cdkViewRequested() }
    function showRebateLevelViewAlert() { record("showRebateLevelViewAlert"); rebateLevelViewRequested() }
    function showLanguageSelectViewAlert() { record("showLanguageSelectViewAlert"); languageSelectViewRequested() }
    function showPopupViewAlert() { record("showPopupViewAlert"); popupViewRequested() }
    function popupViewClosed() { record("popupViewClosed"); leftNavigationViewModel.isShowLeftPopup = true }
    function login() { record("login") }
    function logout() { record("logout"); isLogin = false }
    function exchangeCdk() { record("exchangeCdk") }
    function checkUpdateRequest(isLoading) { record("checkUpdateRequest") }
    function checkIp(isLoading) { record("checkIp") }
    function closeAllPopupView() { record("closeAllPopupView"); isShowPersonalCenter = false }
    function jumpBrowser(url) { record("jumpBrowser " + url) }
    function clickRemindMeLater() { record("clickRemindMeLater"); isShowUpdateView = false }
    function clickToUpdate() { record("clickToUpdate"); isShowUpdateView = false; jumpBrowser(updateModel.down_url) }
    function breakWord(text) { return text }
    function clickLongLeftButton(index) {
        record("clickLongLeftButton " + index)
        longProxyViewModel.longLeftNavigationViewModel.leftNavigationClick(index)
    }
    function startForwardAllPort() { record("startForwardAllPort") }
    function continueForwardAllPort() { record("continueForwardAllPort") }
    function declineForwardAllPort() { record("declineForwardAllPort") }
    function cancelForwardAllPort() { record("cancelForwardAllPort") }
}
