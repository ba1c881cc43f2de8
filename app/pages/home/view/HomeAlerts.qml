import QtQuick
import QtQuick.Controls
import HaldenApp

// The place that opens the account dialogs, the other dialogs and the
// forward-all dialogs when the home controller asks for them, each with its
// close rule. Only one account dialog is open at a time: their links close
// the current one first.
//
// A dialog's view is loaded by its address when the dialog first opens (the
// window's first frame shows none of them, so their types are not even
// loaded before) and kept afterwards, so what the user typed survives a
// close. Every view takes the home controller and says `done`.
Item {
    id: alerts
    property QtObject home: null
    anchors.fill: parent

    component Alert: Popup {
        id: alert
        property bool closeOnPressOutside: true
        // The view (a file beside this one, or an address relative to it),
        // and the text of a "Tips" view.
        property url view
        property string tipText: ""
        readonly property Item shown: content.item
        modal: true
        anchors.centerIn: Overlay.overlay
        padding: 0
        closePolicy: closeOnPressOutside ? (Popup.CloseOnEscape | Popup.CloseOnPressOutside) : Popup.NoAutoClose
        Overlay.modal: Rectangle { color: "#4C000000" }
        background: null
        contentItem: Loader {
            id: content
            // The view gets its values as it is made, then follows them.
            onLoaded: {
                if (alert.tipText !== "") item.text = Qt.binding(function() { return alert.tipText })
                else item.home = Qt.binding(function() { return alerts.home })
            }
        }
        Connections {
            target: alert
            function onAboutToShow() {
                if (content.source.toString() !== "") return  // built at an earlier opening
                content.setSource(alert.view, alert.tipText !== "" ? { text: alert.tipText } : { home: alerts.home })
            }
        }
        Connections {
            target: content.item
            ignoreUnknownSignals: true
            function onDone() { alert.close() }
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
        view: "../../login/view/LoginPage.qml"
    }
    Alert {
        id: registerPopup
        objectName: "registerPopup"
        closeOnPressOutside: false
        view: "../../login/view/RegisterPage.qml"
    }
    Alert {
        id: forgotPopup
        objectName: "forgotPasswordPopup"
        closeOnPressOutside: false
        view: "../../login/view/ForgotPasswordPage.qml"
    }

    // Dialogs of the personal centre and the top bar.
    Alert {
        id: feedbackPopup
        objectName: "feedbackPopup"
        view: "HomeFeedbackView.qml"
    }
    Alert {
        id: cdkPopup
        objectName: "cdkPopup"
        view: "HomeCdkView.qml"
    }
    Alert {
        id: rebatePopup
        objectName: "rebateLevelPopup"
        view: "HomeRebateLevelView.qml"
    }
    Alert {
        id: languagePopup
        objectName: "languageSelectPopup"
        view: "HomeLanguageSelectView.qml"
    }
    // However the promotion closes, the left panels then show its image.
    Alert {
        id: promotionPopup
        objectName: "promotionPopup"
        Overlay.modal: Rectangle { color: "transparent" }
        view: "HomePopupView.qml"
        onClosed: alerts.home.popupViewClosed()
    }

    // The forward-all run. Declining or dismissing the insufficient-IP
    // dialog ends the run; the extracting dialog only closes with the run.
    Alert {
        id: confirmPopup
        objectName: "openAllPortConfirmPopup"
        view: "HomeTipsView.qml"
        tipText: qsTr("Do you open the port by default?")
        Connections {
            target: confirmPopup.shown
            function onYes() { confirmPopup.close(); alerts.home.startForwardAllPort() }
            function onNo() { confirmPopup.close() }
        }
    }
    Alert {
        id: insufficientPopup
        objectName: "openAllPortIpInsufficientPopup"
        property bool continued: false
        onAboutToShow: continued = false
        onClosed: if (!continued) alerts.home.declineForwardAllPort()
        view: "HomeTipsView.qml"
        tipText: qsTr("The number of IP addresses is insufficient under current conditions.") + "\n\n"
                 + qsTr("Do you want to continue?")
        Connections {
            target: insufficientPopup.shown
            function onYes() {
                insufficientPopup.continued = true
                insufficientPopup.close()
                alerts.home.continueForwardAllPort()
            }
            function onNo() { insufficientPopup.close() }
        }
    }
    Alert {
        id: extractingPopup
        objectName: "extractingAllPortPopup"
        closeOnPressOutside: false
        view: "HomeExtractingAllPortView.qml"
        Connections {
            target: extractingPopup.shown
            function onCancelled() { alerts.home.cancelForwardAllPort() }
        }
    }
    Alert {
        id: succeedPopup
        objectName: "extractAllPortSucceedPopup"
        view: "HomeExtractAllPortSucceedView.qml"
    }
    Alert {
        id: rechargePopup
        objectName: "openAllPortRechargePopup"
        view: "HomeOpenAllPortRechargeView.qml"
    }
}
