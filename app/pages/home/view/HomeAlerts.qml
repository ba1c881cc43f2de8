import QtQuick
import QtQuick.Controls
import HaldenApp

// The place that opens the account dialogs, the other dialogs and the
// forward-all dialogs when the home controller asks for them, each with its
// close rule. Only one account dialog is open at a time: their links close
// the current one first. A dialog's content is built when it first opens
// (the window's first frame shows none of them) and kept afterwards, so
// what the user typed survives a close.
Item {
    id: alerts
    property QtObject home: null
    anchors.fill: parent

    component Alert: Popup {
        id: alert
        property bool closeOnPressOutside: true
        property Component content: null
        property bool built: false
        modal: true
        anchors.centerIn: Overlay.overlay
        padding: 0
        closePolicy: closeOnPressOutside ? (Popup.CloseOnEscape | Popup.CloseOnPressOutside) : Popup.NoAutoClose
        Overlay.modal: Rectangle { color: "#4C000000" }
        background: null
        contentItem: Loader {
            active: alert.built
            sourceComponent: alert.content
        }
        Connections {
            target: alert
            function onAboutToShow() { alert.built = true }
        }
    }

    function closeAccountDialogs() {
        loginPopup.close()
        registerPopup.close()
        forgotPopup.close()
    }

    Connections {
        target: alerts.home
        ignoreUnknownSignals: true
        function onLoginPageRequested() { alerts.closeAccountDialogs(); loginPopup.open() }
        function onRegisterPageRequested() { alerts.closeAccountDialogs(); registerPopup.open() }
        function onForgotPasswordPageRequested() { alerts.closeAccountDialogs(); forgotPopup.open() }
        function onFeedbackViewRequested() { feedbackPopup.open() }
        function onCdkViewRequested() { cdkPopup.open() }
        function onCdkViewCloseRequested() { cdkPopup.close() }
        function onRebateLevelViewRequested() { rebatePopup.open() }
        function onLanguageSelectViewRequested() { languagePopup.open() }
        function onPopupViewRequested() { promotionPopup.open() }
        function onOpenAllPortConfirmRequested() { confirmPopup.open() }
        function onOpenAllPortIpInsufficientRequested() { insufficientPopup.open() }
        function onExtractingAllPortRequested() { extractingPopup.open() }
        function onExtractingAllPortCloseRequested() { extractingPopup.close() }
        function onExtractAllPortSucceedRequested() { succeedPopup.open() }
        function onOpenAllPortRechargeRequested() { rechargePopup.open() }
    }

    // Account dialogs: a click outside closes the sign-in dialog only.
    Alert {
        id: loginPopup
        objectName: "loginPopup"
        content: Component { LoginPage { home: alerts.home; onDone: loginPopup.close() } }
    }
    Alert {
        id: registerPopup
        objectName: "registerPopup"
        closeOnPressOutside: false
        content: Component { RegisterPage { home: alerts.home; onDone: registerPopup.close() } }
    }
    Alert {
        id: forgotPopup
        objectName: "forgotPasswordPopup"
        closeOnPressOutside: false
        content: Component { ForgotPasswordPage { home: alerts.home; onDone: forgotPopup.close() } }
    }

    // Dialogs of the personal centre and the top bar.
    Alert {
        id: feedbackPopup
        objectName: "feedbackPopup"
        content: Component { HomeFeedbackView { home: alerts.home; onDone: feedbackPopup.close() } }
    }
    Alert {
        id: cdkPopup
        objectName: "cdkPopup"
        content: Component { HomeCdkView { home: alerts.home; onDone: cdkPopup.close() } }
    }
    Alert {
        id: rebatePopup
        objectName: "rebateLevelPopup"
        content: Component { HomeRebateLevelView { home: alerts.home; onDone: rebatePopup.close() } }
    }
    Alert {
        id: languagePopup
        objectName: "languageSelectPopup"
        content: Component { HomeLanguageSelectView { home: alerts.home; onDone: languagePopup.close() } }
    }
    // However the promotion closes, the left panels then show its image.
    Alert {
        id: promotionPopup
        objectName: "promotionPopup"
        Overlay.modal: Rectangle { color: "transparent" }
        content: Component { HomePopupView { home: alerts.home; onDone: promotionPopup.close() } }
        onClosed: alerts.home.popupViewClosed()
    }

    // The forward-all run. Declining or dismissing the insufficient-IP
    // dialog ends the run; the extracting dialog only closes with the run.
    Alert {
        id: confirmPopup
        objectName: "openAllPortConfirmPopup"
        content: Component {
            HomeTipsView {
                text: qsTr("Do you open the port by default?")
                onYes: { confirmPopup.close(); alerts.home.startForwardAllPort() }
                onNo: confirmPopup.close()
            }
        }
    }
    Alert {
        id: insufficientPopup
        objectName: "openAllPortIpInsufficientPopup"
        property bool continued: false
        onAboutToShow: continued = false
        onClosed: if (!continued) alerts.home.declineForwardAllPort()
        content: Component {
            HomeTipsView {
                text: qsTr("The number of IP addresses is insufficient under current conditions.") + "\n\n"
                      + qsTr("Do you want to continue?")
                onYes: { insufficientPopup.continued = true; insufficientPopup.close(); alerts.home.continueForwardAllPort() }
                onNo: insufficientPopup.close()
            }
        }
    }
    Alert {
        id: extractingPopup
        objectName: "extractingAllPortPopup"
        closeOnPressOutside: false
        content: Component { HomeExtractingAllPortView { home: alerts.home; onCancelled: alerts.home.cancelForwardAllPort() } }
    }
    Alert {
        id: succeedPopup
        objectName: "extractAllPortSucceedPopup"
        content: Component { HomeExtractAllPortSucceedView { home: alerts.home; onDone: succeedPopup.close() } }
    }
    Alert {
        id: rechargePopup
        objectName: "openAllPortRechargePopup"
        content: Component { HomeOpenAllPortRechargeView { home: alerts.home; onDone: rechargePopup.close() } }
    }
}
