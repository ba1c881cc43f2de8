/*
 * Puts the system's own clock, address, clipboard and proxy back-end behind the options a run
 * leaves unset, looks up texts by key, and sends a user who is not signed in to the sign-in
 * dialog.
 */
#include "workflows/workflow_context.h"

#include "common/macro.h"
#include "lang/translation_mgr.h"
#include "utils/platform.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>

namespace halden::app {

HomeOptions HomeOptions::withDefaults() const {
    HomeOptions o = *this;
    // A member already set is kept, so a caller can give a fixed clock.
    if (!o.now) o.now = [] { return QDateTime::currentMSecsSinceEpoch() / 1000; };
    if (!o.deviceIp) o.deviceIp = &getDeviceIP;
    if (!o.machineId) o.machineId = &DeviceInfo::machineId;
    if (!o.copyToClipboard) {
        o.copyToClipboard = [](const QString& text) {
            // Without a QGuiApplication there is no clipboard, and the text is dropped.
            if (qGuiApp != nullptr) QGuiApplication::clipboard()->setText(text);
        };
    }
    if (!o.openUrl) o.openUrl = &UrlLauncher::launch;
    if (o.appVersion.isEmpty()) o.appVersion = PackageInfo::current().version;
    if (!o.systemProxy) o.systemProxy = [] { return chooseSystemProxy(DesktopFacts::current()); };
    if (o.systemProxySavedPath.isEmpty()) o.systemProxySavedPath = SavedProxySettings::defaultPath();
    return o;
}

// Without a text store the key itself is shown.
QString WorkflowContext::tr(const QString& key) const { return texts ? texts->text(key) : key; }

bool WorkflowContext::requireSignIn() const {
    if (config.getIsLogin()) return true;
    if (showLoginPage) showLoginPage();
    return false;
}

}  // namespace halden::app
