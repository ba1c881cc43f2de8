import QtQuick
import QtQuick.Controls
import QtTest
import HaldenApp

// Open and close rules of the account dialogs, the other dialogs and the
// forward-all dialogs, the fields of the account dialogs, the port field
// filters of the settings page, and a language switch redrawing an open
// dialog.
Item {
    id: root
    width: 1250
    height: 810

    Component { id: homeComponent; FakeHome {} }
    Component { id: alertsComponent; HomeAlerts {} }
    Component { id: settingsComponent; HomeSettingRightView { anchors.fill: parent } }
    Component { id: personalComponent; HomePersonalCenterView {} }
    Component { id: longComponent; HomeLongProxyView { anchors.fill: parent } }
    Component { id: updateComponent; HomeUpdateView { anchors.fill: parent } }
    Component { id: pageComponent; HomePage { anchors.fill: parent } }
    Component { id: toastComponent; ToastOverlay { anchors.fill: parent } }

    TestCase {
        id: dialogs
        name: "Dialogs"
        when: windowShown

        property var home: null
        property Item alerts: null

        function init() {
            home = createTemporaryObject(homeComponent, root)
            alerts = createTemporaryObject(alertsComponent, root, { home: home })
            screenWorld.clearToasts()
        }
        function cleanup() {
            screenWorld.setLanguage("en")
        }
        function popup(name) {
            var p = findChild(alerts, name)
            verify(p !== null, name)
            return p
        }
        function inside(p, name) {
            var item = findChild(p.contentItem, name)
            verify(item !== null, name)
            return item
        }
        function openedBy(opener, name) {
            home[opener]()
            var p = popup(name)
            tryCompare(p, "opened", true)
            return p
        }
        function clickOutside() {
            mouseClick(root, 6, 6)
            wait(50)
        }

        // The stand-in offers only what the real controller has, with the
        // same kind (operation or value): a screen calling something the
        // controller lacks fails here, not silently in the app.
        function test_fakeMatchesTheController() {
            var helpers = ["calls", "record", "called", "objectName", "objectNameChanged"]
            var missing = []
            for (var key in home) {
                if (helpers.indexOf(key) >= 0 || key.endsWith("Changed")) continue
                var fake = typeof home[key] === "function"
                if (!(key in homePageController) || (typeof homePageController[key] === "function") !== fake)
                    missing.push(key)
            }
            compare(missing, [])
        }

        // Messages and the spinner are drawn over every dialog: a message
        // raised while a dialog is open covers the dialog's card (the grab
        // changes there and turns dark), and while the spinner is up a
        // click on the dialog's button does nothing; once it is gone the
        // same click does.
        function test_messagesAboveDialogs_data() {
            return [
                { tag: "sign-in", opener: "showLoginPage", popup: "loginPopup", button: "loginButton" },
                { tag: "register", opener: "showRegisterPage", popup: "registerPopup", button: "signUpButton" },
                { tag: "reset", opener: "showForgotPasswordPage", popup: "forgotPasswordPopup", button: "sendCodeButton" },
                { tag: "feedback", opener: "showFeedbackViewAlert", popup: "feedbackPopup", button: "feedbackSubmit" },
                { tag: "voucher", opener: "showCdkViewAlert", popup: "cdkPopup", button: "exchangeButton" },
                { tag: "language", opener: "showLanguageSelectViewAlert", popup: "languageSelectPopup", button: "" },
                { tag: "rebate", opener: "showRebateLevelViewAlert", popup: "rebateLevelPopup", button: "" },
                { tag: "forward all", opener: "openAllPortConfirmRequested", popup: "openAllPortConfirmPopup", button: "" },
            ]
        }
        function test_messagesAboveDialogs(data) {
            var overlay = createTemporaryObject(toastComponent, root, { toast: toastLayer })
            var p = openedBy(data.opener, data.popup)
            waitForRendering(root)
            if (data.button !== "") {
                var button = inside(p, data.button)
                var calls = home.calls.length
                toastLayer.showLoading()
                mouseClick(button)
                compare(screenWorld.toasts(), [], "the click while loading raises nothing")
                compare(home.calls.length, calls, "the click while loading calls nothing")
                toastLayer.dismiss()
                mouseClick(button)
                verify(screenWorld.toasts().length > 0 || home.calls.length > calls, "the click reaches the button")
                verify(p.opened)
                // Let a message raised by the click go.
                tryCompare(overlay, "up", false, 3000)
            }
            var box = overlay.messageBox
            toastLayer.showInfo("Send successfully")
            tryCompare(box, "visible", true)
            // The box takes its size from its text when the scene is laid out.
            waitForRendering(root)
            var at = box.mapToItem(root, 8, box.height / 2)
            var shown = grabImage(root).pixel(at.x, at.y)
            box.visible = false
            waitForRendering(root)
            var under = grabImage(root).pixel(at.x, at.y)
            verify(!Qt.colorEqual(shown, under), "the message changes what the dialog shows there: " + shown + " " + under)
            verify(shown.r < 0.25 && shown.g < 0.25 && shown.b < 0.25, "the message's dark box is on top: " + shown)
        }

        // The update overlay: each link hides it through the controller.
        function test_updateOverlay_data() {
            return [
                { tag: "Remind me later", control: "remindLater", call: "clickRemindMeLater" },
                { tag: "Update and restart", control: "updateAndRestart", call: "clickToUpdate" },
            ]
        }
        function test_updateOverlay(data) {
            var overlay = createTemporaryObject(updateComponent, root, { home: home })
            home.isShowUpdateView = true
            mouseClick(findChild(overlay, data.control))
            verify(home.called(data.call))
            compare(home.isShowUpdateView, false)
        }

        // A click outside closes the sign-in dialog, the registration and
        // reset dialogs stay open (their cross closes them).
        function test_clickOutside_data() {
            return [
                { tag: "sign-in", opener: "showLoginPage", popup: "loginPopup", closes: true },
                { tag: "register", opener: "showRegisterPage", popup: "registerPopup", closes: false },
                { tag: "reset", opener: "showForgotPasswordPage", popup: "forgotPasswordPopup", closes: false },
                { tag: "feedback", opener: "showFeedbackViewAlert", popup: "feedbackPopup", closes: true },
                { tag: "voucher", opener: "showCdkViewAlert", popup: "cdkPopup", closes: true },
                { tag: "language", opener: "showLanguageSelectViewAlert", popup: "languageSelectPopup", closes: true },
            ]
        }
        function test_clickOutside(data) {
            var p = openedBy(data.opener, data.popup)
            clickOutside()
            tryCompare(p, "visible", !data.closes)
            if (!data.closes) {
                mouseClick(inside(p, "closeCross"))
                tryCompare(p, "visible", false)
            }
        }

        // Every link between the account dialogs leaves exactly one open.
        function test_linksLeaveOneAccountDialog_data() {
            return [
                { tag: "Register", from: "showLoginPage", fromPopup: "loginPopup", link: "registerLink", to: "registerPopup" },
                { tag: "Forgot", from: "showLoginPage", fromPopup: "loginPopup", link: "forgotLink", to: "forgotPasswordPopup" },
                { tag: "Log In", from: "showRegisterPage", fromPopup: "registerPopup", link: "loginLink", to: "loginPopup" },
                { tag: "Back to Log in", from: "showForgotPasswordPage", fromPopup: "forgotPasswordPopup", link: "backToLoginLink", to: "loginPopup" },
            ]
        }
        function test_linksLeaveOneAccountDialog(data) {
            var from = openedBy(data.from, data.fromPopup)
            mouseClick(inside(from, data.link))
            var to = popup(data.to)
            tryCompare(to, "opened", true)
            tryCompare(from, "visible", false)
            var open = ["loginPopup", "registerPopup", "forgotPasswordPopup"].filter(function(n) { return popup(n).visible })
            compare(open, [data.to])
        }

        function test_signInClosesOnlyWhenSignedIn() {
            home.isLogin = false
            var p = openedBy("showLoginPage", "loginPopup")
            mouseClick(inside(p, "loginButton"))
            verify(home.called("login"))
            wait(50)
            verify(p.visible)
            home.isLogin = true
            tryCompare(p, "visible", false)
        }

        function test_passwordEyeFlipsMasking() {
            var p = openedBy("showLoginPage", "loginPopup")
            var field = inside(p, "loginPassword")
            compare(field.echoMode, TextInput.Password)
            mouseClick(inside(p, "passwordEye"))
            compare(home.isPasswordHidden, false)
            compare(field.echoMode, TextInput.Normal)
            mouseClick(inside(p, "passwordEye"))
            compare(field.echoMode, TextInput.Password)
        }

        // Ideographs are left out of what is typed or pasted; spaces and
        // other characters pass, and the bound value follows.
        function test_accountFieldsDropIdeographs() {
            var p = openedBy("showRegisterPage", "registerPopup")
            var field = inside(p, "registerEmail")
            field.forceActiveFocus()
            keyClick(Qt.Key_A)
            keyClick(Qt.Key_Space)
            compare(homePageController.loginViewModel.registerEmail, "a ")
            field.insert(field.length, "b\u4e2d\u6587c\u00e9")
            field.textEdited()
            compare(field.text, "a bc\u00e9")
            compare(homePageController.loginViewModel.registerEmail, "a bc\u00e9")
            // The value outlives the dialog.
            mouseClick(inside(p, "closeCross"))
            tryCompare(p, "visible", false)
            p = openedBy("showRegisterPage", "registerPopup")
            compare(inside(p, "registerEmail").text, "a bc\u00e9")
            homePageController.loginViewModel.registerEmail = ""
            compare(inside(p, "registerPassword").echoMode, TextInput.Password)
        }

        // The three account forms state one password rule.
        function test_passwordRuleAgrees() {
            var hints = [inside(openedBy("showLoginPage", "loginPopup"), "passwordNote").text,
                         inside(openedBy("showRegisterPage", "registerPopup"), "registerPassword").placeholderText,
                         inside(openedBy("showForgotPasswordPage", "forgotPasswordPopup"), "resetPassword").placeholderText]
            compare(hints, ["Minimum 6 characters", "Minimum 6 characters", "Minimum 6 characters"])
        }

        function test_sendCodeLabelFollowsTheViewModel() {
            var p = openedBy("showForgotPasswordPage", "forgotPasswordPopup")
            compare(inside(p, "sendCodeButton").text, homePageController.loginViewModel.sendCodeLabel)
            compare(inside(p, "sendCodeButton").text, "send")
            // Without an e-mail the tap only reports the missing input.
            mouseClick(inside(p, "sendCodeButton"))
            compare(screenWorld.toasts(), ["info: Please enter email address"])
        }

        // The description box is four lines high; a longer text is kept
        // whole and scrolls.
        function test_feedbackDescriptionKeepsLongText() {
            var p = openedBy("showFeedbackViewAlert", "feedbackPopup")
            var box = inside(p, "feedbackDescriptionBox")
            var field = inside(p, "feedbackDescription")
            var height = box.height
            var lines = []
            for (var i = 1; i <= 10; ++i) lines.push("line " + i + " of a longer report")
            field.forceActiveFocus()
            field.insert(0, lines.join("\n"))
            field.cursorPosition = field.length
            keyClick(Qt.Key_Return)
            keyClick(Qt.Key_A)
            compare(field.text, lines.join("\n") + "\na")
            compare(homePageController.feedbackViewModel.feedbackDescription, field.text)
            compare(box.height, height)
            homePageController.feedbackViewModel.feedbackDescription = ""
        }

        function test_promotionCloseSwitchesTheLeftPanels_data() {
            return [ { tag: "close button", outside: false }, { tag: "click outside", outside: true } ]
        }
        function test_promotionCloseSwitchesTheLeftPanels(data) {
            var p = openedBy("showPopupViewAlert", "promotionPopup")
            if (data.outside) clickOutside()
            else mouseClick(inside(p, "popupClose"))
            tryCompare(p, "visible", false)
            verify(home.called("popupViewClosed"))
            verify(home.leftNavigationViewModel.isShowLeftPopup)
        }

        function test_voucherClosesWhenTheControllerSays() {
            var p = openedBy("showCdkViewAlert", "cdkPopup")
            mouseClick(inside(p, "exchangeButton"))
            verify(home.called("exchangeCdk"))
            verify(p.visible)
            home.cdkViewCloseRequested()
            tryCompare(p, "visible", false)
        }

        function test_rebateLevel() {
            var p = openedBy("showRebateLevelViewAlert", "rebateLevelPopup")
            compare(inside(p, "rebateAmount").text, "Accumulated amount: 1500.0USD, Lv3")
            mouseClick(inside(p, "rebateTitle"))
            verify(home.called("jumpBrowser https://pay.example/invite"))
            mouseClick(inside(p, "rebateClose"))
            tryCompare(p, "visible", false)
            // Without account details: 0 and level 1.
            home.loginModel = {}
            p = openedBy("showRebateLevelViewAlert", "rebateLevelPopup")
            compare(inside(p, "rebateAmount").text, "Accumulated amount: 0USD, Lv1")
        }

        // The badge and the rebate dialog show one level by one rule, and a
        // level without a badge picture still gets a badge.
        function test_levelShownAlike_data() {
            return [
                { tag: "level 0", info: { level: 0, total_money: 10 }, level: 0 },
                { tag: "level 3", info: { level: 3, total_money: 10 }, level: 3 },
                { tag: "level 9", info: { level: 9, total_money: 10 }, level: 9 },
                { tag: "no details", info: undefined, level: 1 },
            ]
        }
        function test_levelShownAlike(data) {
            home.loginModel = data.info === undefined ? {} : { info: data.info }
            home.homeMode = 3
            var page = createTemporaryObject(pageComponent, root, { home: home })
            var badge = findChild(page, "levelBadge")
            compare(badge.name, "Lv " + data.level)
            var pill = findChild(badge, "levelBadgePill")
            verify(badge.status === Image.Ready || (pill !== null && pill.visible), "a badge is drawn")
            var p = openedBy("showRebateLevelViewAlert", "rebateLevelPopup")
            verify(inside(p, "rebateAmount").text.endsWith("USD, Lv" + data.level), inside(p, "rebateAmount").text)
        }

        // Once the promotion has closed, the left panels keep the help box
        // while the promotion picture is missing or still loading.
        function test_leftFootKeepsHelpWithoutPicture() {
            home.leftNavigationViewModel.isShowLeftPopup = true
            home.homeMode = 3
            var page = createTemporaryObject(pageComponent, root, { home: home })
            var help = null
            tryVerify(function() { help = findChild(page, "getHelpButton"); return help !== null })
            verify(help.visible)
        }

        // The insufficient-IP dialog: "YES" goes on, "NO" and a click
        // outside end the run.
        function test_insufficientIps_data() {
            return [
                { tag: "YES", action: "yes", expect: "continueForwardAllPort", not: "declineForwardAllPort" },
                { tag: "NO", action: "no", expect: "declineForwardAllPort", not: "continueForwardAllPort" },
                { tag: "outside", action: "outside", expect: "declineForwardAllPort", not: "continueForwardAllPort" },
            ]
        }
        function test_insufficientIps(data) {
            var p = openedBy("openAllPortIpInsufficientRequested", "openAllPortIpInsufficientPopup")
            compare(inside(p, "tipsText").text,
                    "The number of IP addresses is insufficient under current conditions.\n\nDo you want to continue?")
            if (data.action === "outside") clickOutside()
            else mouseClick(inside(p, data.action === "yes" ? "yesButton" : "noButton"))
            tryCompare(p, "visible", false)
            verify(home.called(data.expect))
            verify(!home.called(data.not))
        }

        function test_confirmStartsTheRun() {
            var p = openedBy("openAllPortConfirmRequested", "openAllPortConfirmPopup")
            mouseClick(inside(p, "noButton"))
            tryCompare(p, "visible", false)
            verify(!home.called("startForwardAllPort"))
            p = openedBy("openAllPortConfirmRequested", "openAllPortConfirmPopup")
            mouseClick(inside(p, "yesButton"))
            tryCompare(p, "visible", false)
            verify(home.called("startForwardAllPort"))
        }

        // The extracting dialog shows the run live and closes only with it.
        function test_extractingClosesOnlyWithTheRun() {
            var p = openedBy("extractingAllPortRequested", "extractingAllPortPopup")
            compare(inside(p, "extractNowIp").text, "Now IP:203.0.113.7")
            compare(inside(p, "extractProcessing").text, "Processing:3/10")
            compare(inside(p, "extractProgress").value, 0.3)
            home.extractProcessing = "4/10"
            home.extractProgress = 0.4
            compare(inside(p, "extractProcessing").text, "Processing:4/10")
            compare(inside(p, "extractProgress").value, 0.4)
            clickOutside()
            verify(p.visible)
            mouseClick(inside(p, "cancelButton"))
            verify(home.called("cancelForwardAllPort"))
            home.extractingAllPortCloseRequested()
            tryCompare(p, "visible", false)
        }

        function test_endDialogs() {
            var p = openedBy("extractAllPortSucceedRequested", "extractAllPortSucceedPopup")
            compare(inside(p, "extractSuccess").text, "Success: 10")
            compare(inside(p, "extractFailed").text, "Failed: 1")
            clickOutside()
            tryCompare(p, "visible", false)
            p = openedBy("openAllPortRechargeRequested", "openAllPortRechargePopup")
            mouseClick(inside(p, "rechargeButton"))
            tryCompare(p, "visible", false)
            verify(home.called("jumpBrowser https://pay.example/desk"))
        }

        // A language chosen in the open dialog redraws it at once; it stays
        // open with the new row marked.
        function test_languageSwitchRedrawsOpenDialogs() {
            var login = openedBy("showLoginPage", "loginPopup")
            var p = openedBy("showLanguageSelectViewAlert", "languageSelectPopup")
            compare(findChild(p.contentItem, "dialogTitle").text, "Language")
            var chinese = findChild(p.contentItem, "language_1")
            verify(chinese !== null)
            mouseClick(chinese)
            tryCompare(findChild(p.contentItem, "dialogTitle"), "text", "語言")
            verify(p.opened)
            verify(chinese.selectedLanguage)
            verify(!findChild(p.contentItem, "language_0").selectedLanguage)
            compare(inside(login, "loginTitle").text, "歡迎！")
            mouseClick(findChild(p.contentItem, "language_0"))
            tryCompare(findChild(p.contentItem, "dialogTitle"), "text", "Language")
            compare(inside(login, "loginTitle").text, "Welcome!")
        }
    }

    // The long-term mode inside the home page, and the details overlay above
    // it, which closes only with its close icon.
    TestCase {
        name: "LongTermModeInThePage"
        when: windowShown

        property var home: null
        property Item page: null

        function init() {
            home = createTemporaryObject(homeComponent, root, { homeMode: 2 })
            page = createTemporaryObject(pageComponent, root, { home: home })
        }

        function test_leftPanelAndPage() {
            tryVerify(function() { return findChild(page, "longNav2") !== null })
            compare(findChild(page, "longNav1").text, "ProxyList")
            compare(findChild(page, "versionText").text, "V1.0.0")
            verify(findChild(page, "longProxyListPage").item !== null)
        }

        function test_staticDetailsOverlay() {
            screenWorld.setSignedIn(true)
            homePageController.longProxyViewModel.showStaticIpDetails()
            var loader = findChild(page, "staticIpDetailsLoader")
            tryCompare(loader, "status", Loader.Ready)
            mouseClick(loader.item, 6, 6)
            verify(homePageController.longProxyViewModel.isShowStaticIpDetails)
            mouseClick(findChild(loader.item, "detailsClose"))
            compare(homePageController.longProxyViewModel.isShowStaticIpDetails, false)
            compare(loader.item, null)
        }
    }

    TestCase {
        name: "PersonalCenter"
        when: windowShown

        function test_entries_data() {
            return [
                { tag: "signed in", signedIn: true, id: "ID: demo_user", entry: "Log Out", logout: true },
                { tag: "signed out", signedIn: false, id: "ID: --", entry: "Log In", logout: false },
            ]
        }
        function test_entries(data) {
            var home = createTemporaryObject(homeComponent, root, { isLogin: data.signedIn, isShowPersonalCenter: true })
            var panel = createTemporaryObject(personalComponent, root, { home: home })
            compare(findChild(panel, "personalCenterId").text, data.id)
            var entry = findChild(panel, "personalLogInOut")
            compare(entry.text, data.entry)
            mouseClick(entry)
            compare(home.isShowPersonalCenter, false)
            verify(home.called("showLoginPage"))
            compare(home.called("logout"), data.logout)
            // The panel is hidden before the sign-out.
            if (data.logout) verify(home.calls.indexOf("showLoginPage") < home.calls.indexOf("logout"))
        }
    }

    TestCase {
        name: "SettingsFields"
        when: windowShown

        property Item page: null
        property var home: null

        function init() {
            homePageController.settingViewModel.initializeSettings()
            home = createTemporaryObject(homeComponent, root)
            page = createTemporaryObject(settingsComponent, root, { home: home })
        }
        function typeInto(name, keys) {
            var field = findChild(page, name)
            field.forceActiveFocus()
            field.cursorPosition = field.length
            for (var i = 0; i < keys.length; ++i) keyClick(keys[i])
            return field
        }

        function test_portFilter_data() {
            return [
                { tag: "sixth digit", field: "beginPortField", clear: false, keys: "1", begin: "65535", end: "30049" },
                { tag: "letter", field: "endPortField", clear: false, keys: "a", begin: "30000", end: "65535" },
                { tag: "sign", field: "beginPortField", clear: false, keys: "-", begin: "65535", end: "30049" },
                { tag: "above 65535", field: "beginPortField", clear: true, keys: "70000", begin: "65535", end: "30049" },
                { tag: "up to 65535", field: "endPortField", clear: true, keys: "65535", begin: "30000", end: "65535" },
                { tag: "leading zero", field: "beginPortField", clear: true, keys: "01025", begin: "01025", end: "30049" },
                { tag: "cleared", field: "endPortField", clear: true, keys: "", begin: "30000", end: "" },
            ]
        }
        function test_portFilter(data) {
            var field = findChild(page, data.field)
            field.forceActiveFocus()
            if (data.clear) { field.selectAll(); keyClick(Qt.Key_Delete) }
            typeInto(data.field, data.keys)
            compare(findChild(page, "beginPortField").text, data.begin)
            compare(findChild(page, "endPortField").text, data.end)
            compare(homePageController.settingViewModel.beginPortController, data.begin)
            compare(homePageController.settingViewModel.endPortController, data.end)
        }

        // A paste is judged by the whole text it leaves.
        function test_portPaste_data() {
            return [
                { tag: "digits", paste: "8080", text: "8080" },
                { tag: "digits and letters", paste: "12ab", text: "65535" },
                { tag: "six digits", paste: "123456", text: "65535" },
                { tag: "full-width digits", paste: "\uff11\uff12", text: "65535" },
                { tag: "above 65535", paste: "99999", text: "65535" },
            ]
        }
        function test_portPaste(data) {
            var field = findChild(page, "endPortField")
            field.forceActiveFocus()
            field.selectAll()
            field.remove(0, field.length)
            field.insert(0, data.paste)
            field.textEdited()
            compare(field.text, data.text)
            compare(homePageController.settingViewModel.endPortController, data.text)
            compare(homePageController.settingViewModel.beginPortController, "30000")
        }

        function test_limitCountryHasNoFilter() {
            var field = typeInto("limitCountryField", "us,ca")
            compare(homePageController.settingViewModel.limitCountryController, "us,ca")
            field.selectAll(); keyClick(Qt.Key_Delete)
            compare(homePageController.settingViewModel.limitCountryController, "")
        }

        function test_usedReportsAMissingPort() {
            screenWorld.clearToasts()
            var field = findChild(page, "beginPortField")
            field.forceActiveFocus(); field.selectAll(); keyClick(Qt.Key_Delete)
            mouseClick(findChild(page, "usedButton"))
            compare(screenWorld.toasts(), ["info: Please enter begin port"])
        }
    }

    TestCase {
        name: "LongTermMode"
        when: windowShown

        property var home: null
        property Item view: null

        function initTestCase() {
            screenWorld.setSignedIn(true)
            homePageController.longProxyViewModel.initialize()
            tryVerify(function() { return homePageController.longProxyViewModel.staticList.count > 0 }, 10000)
            tryVerify(function() { return homePageController.longProxyViewModel.staticCountryList.length > 1 }, 10000)
            // Rows for the used list.
            verify(screenWorld.takeStaticExits(3))
            homePageController.longProxyViewModel.getStaticUsedListRequest(false)
            tryVerify(function() { return homePageController.longProxyViewModel.usedList.count >= 3 }, 10000)
        }
        function init() {
            home = createTemporaryObject(homeComponent, root)
            view = createTemporaryObject(longComponent, root, { home: home })
        }
        function cleanup() {
            homePageController.longProxyViewModel.staticType = 1
            homePageController.longProxyViewModel.countryIndex = 0
            homePageController.longProxyViewModel.longLeftNavigationViewModel.leftNavigationClick(1)
        }

        // "USA" shows no countries row; "All countries" shows it with "ALL"
        // first and chosen.
        function test_countriesRowFollowsTheOffer() {
            var row = findChild(view, "countriesRow")
            verify(!row.visible)
            mouseClick(findChild(view, "offerAll"))
            compare(homePageController.longProxyViewModel.staticType, 2)
            verify(row.visible)
            var all = findChild(row, "country_0")
            verify(all !== null)
            compare(all.text, "ALL")
            verify(all.chosen)
            var second = null
            tryVerify(function() { second = findChild(row, "country_1"); return second !== null })
            mouseClick(second)
            compare(homePageController.longProxyViewModel.countryIndex, 1)
            verify(second.chosen)
            verify(!all.chosen)
        }

        // Rows show the masked address; the header click sorts and marks.
        function test_rowsAndSortHeader() {
            var list = findChild(view, "longListView")
            tryVerify(function() { return list.count > 0 })
            var cell = null
            tryVerify(function() { cell = list.itemAtIndex(0); return cell !== null })
            var parts = homePageController.longProxyViewModel.staticList.get(cell.row).ip.split(".")
            compare(cell.maskedIp, parts[0] + "." + parts[1] + ".***.***")
            compare(cell.Accessible.name.indexOf(cell.maskedIp + ", "), 0)
            var header = findChild(view, "sortHeader1")
            mouseClick(header)
            verify(homePageController.longProxyViewModel.longProxyListSortViewModel.isAscending(1))
            compare(findChild(header, "downArrow").source.toString().indexOf("down_blue") >= 0
                    || findChild(header, "downArrow").source.toString().indexOf("down_gray") >= 0, true)
            mouseClick(header)
            verify(homePageController.longProxyViewModel.longProxyListSortViewModel.isDescending(1))
        }

        // Only a right press opens the binding menu; its one entry opens the
        // port sub-menu with every port of the forward list.
        function test_bindingMenu() {
            var list = findChild(view, "longListView")
            var cell = null
            tryVerify(function() { cell = list.itemAtIndex(0); return cell !== null })
            var menu = findChild(view, "longIpMenu")
            mouseClick(cell, 20, 10, Qt.LeftButton)
            wait(50)
            verify(!menu.visible)
            mouseClick(cell, 20, 10, Qt.RightButton)
            tryCompare(menu, "opened", true)
            // The entry says that it opens a sub-menu.
            verify(findChild(findChild(view, "longMenuForward"), "subMenuArrow").visible)
            mouseClick(findChild(view, "longMenuForward"))
            var sub = findChild(view, "longPortSubMenu")
            tryCompare(sub, "opened", true)
            var items = homePageController.longProxyViewModel.popupMenuItems
            compare(items.length, homePageController.portForwardList.count)
            verify(/^\d+\((free|used)\)$/.test(items[0].text), items[0].text)
            menu.close()
            tryCompare(sub, "visible", false)
        }

        // The left entries switch pages; the page not shown is not built.
        function test_usedListPage() {
            verify(findChild(view, "longProxyListPage").item !== null)
            mouseClick(findChild(view, "longNav2"))
            verify(home.called("clickLongLeftButton 2"))
            tryVerify(function() { return findChild(view, "longUsedListPage").item !== null })
            compare(findChild(view, "longProxyListPage").item, null)
            var list = findChild(view, "longUsedList")
            tryVerify(function() { return list.count > 0 }, 5000)
            var row = null
            tryVerify(function() { row = list.itemAtIndex(0); return row !== null })
            compare(row.texts[0], homePageController.longProxyViewModel.usedList.get(0).ip)
            compare(row.texts[7], row.expired ? "Expired" : "In use")
            // The state column has its own heading, not the province's.
            compare(findChild(view, "sortHeader8").text, "Status")
            compare(findChild(view, "sortHeader4").text, "State")
        }

        function test_detailsNeedsSignIn() {
            screenWorld.setSignedIn(false)
            mouseClick(findChild(view, "detailsLink"))
            verify(!homePageController.longProxyViewModel.isShowStaticIpDetails)
            screenWorld.setSignedIn(true)
        }
    }
}
