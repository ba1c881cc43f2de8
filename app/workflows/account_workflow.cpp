/*
 * Takes a user through sign-in and sign-out. restoreSignIn fills the account and password fields
 * from the stored record and calls login, which sends those fields to the service; the record that
 * comes back goes to completeSignIn, which saves it, publishes it through the signals and starts
 * or restarts the proxy. logout clears the stored record, the signed-in flag and the copy in
 * memory. Replies can arrive after this object is gone, so the callbacks hold a QPointer and stop
 * when it is null.
 */
#include "workflows/account_workflow.h"

#include "http/request_repository.h"
#include "ports/port_bindings.h"
#include "utils/crypto_utils.h"

#include <QPointer>

namespace halden::app {

namespace {
const QString kStoreUnavailable = QStringLiteral(
    "Your sign-in cannot be remembered on this computer (no secure storage is available). You will need to sign in "
    "again next time.");
}  // namespace

AccountWorkflow::AccountWorkflow(const WorkflowContext& context, StartUpWorkflow& startUp, ListsWorkflow& lists,
                                 Hooks hooks, QObject* parent)
    : QObject(parent), m_ctx(context), m_startUp(startUp), m_lists(lists), m_hooks(std::move(hooks)) {}

void AccountWorkflow::restoreSignIn(std::function<void()> then) {
    QPointer<AccountWorkflow> self(this);
    m_ctx.config.getLoginModel([self, then](std::optional<LoginModel> stored) {
        if (!self) return;
        if (!stored) {
            self->setIsLogin(false);
            self->m_ctx.config.saveIsLogin(false);
            if (self->m_ctx.showLoginPage) self->m_ctx.showLoginPage();
        } else {
            self->setLoginModel(*stored);
            const auto& info = stored->info;
            self->setAccountText(info ? info->username : QString());
            self->setPasswordText(info ? CryptoUtils::tolvaneDecrypto(info->pwd) : QString());
            // login reads the account and password fields, so both are filled first. The flag set
            // next follows the saved one and does not depend on login's result, and neither does
            // `then`.
            self->login({});
            self->setIsLogin(self->m_ctx.config.getIsLogin());
        }
        if (then) then();
    });
}

void AccountWorkflow::login(std::function<void()> success) {
    QPointer<AccountWorkflow> self(this);
    m_ctx.repository().login(m_accountText, m_passwordText, [self, success](const LoginModel& record) {
        if (self) self->completeSignIn(record, success);
    });
}

void AccountWorkflow::completeSignIn(const LoginModel& record, std::function<void()> success) {
    QPointer<AccountWorkflow> self(this);
    // The record is in the store before anything reads it from there.
    m_ctx.config.saveLoginModel(record, [self, record, success](bool stored) {
        if (!self) return;
        // The record stays in memory for this run; only the next start
        // will not find it.
        if (!stored && !self->m_storeWarningShown) {
            // Told once per run: signing in again after a logout does not repeat it.
            self->m_storeWarningShown = true;
            self->m_ctx.toast.showInfo(self->m_ctx.tr(kStoreUnavailable));
        }
        self->setLoginModel(record);
        self->m_ctx.config.saveIsLogin(true);
        self->setIsLogin(true);
        // The record and the flag are already published here, so `success` finds a signed-in
        // state; the lists load after it.
        if (success) success();
        self->updateUserData();
        if (!self->m_startUp.isEngineStarted()) {
            self->m_startUp.startProxy();
        } else {
            self->m_startUp.restartProxyOnNewCredentials();
        }
    });
}

void AccountWorkflow::logout() {
    if (m_hooks.turnOffSystemProxy) m_hooks.turnOffSystemProxy();
    m_ctx.repository().logout();
    m_ctx.config.saveIsLogin(false);
    setIsLogin(false);
    m_lists.setIpsNumber(0);
    m_ctx.config.saveLoginModel(std::nullopt);
    setLoginModel(LoginModel{});
    // Nothing of the account stays behind for the next person at the
    // machine: its password, and the engine relaying with it.
    setPasswordText(QString());
    // A password revealed by this user would otherwise leave the field readable while the next one
    // is typed.
    setIsPasswordHidden(true);
    m_ctx.ports.signOut(m_startUp.isEngineStarted());
}

void AccountWorkflow::updateUserData() {
    m_lists.loadAll();
    if (m_hooks.loadLongTerm) m_hooks.loadLongTerm();
}

void AccountWorkflow::setLoginModel(const LoginModel& m) {
    // Not compared with the old record, so the signal goes out on each call. The setters below
    // stay silent for an equal value, which also ends the echo of a two-way binding.
    m_loginModel = m;
    emit loginModelChanged();
}

void AccountWorkflow::setIsLogin(bool v) {
    if (m_isLogin == v) return;
    m_isLogin = v;
    emit isLoginChanged();
}

void AccountWorkflow::setIsPasswordHidden(bool v) {
    if (m_isPasswordHidden == v) return;
    m_isPasswordHidden = v;
    emit isPasswordHiddenChanged();
}

void AccountWorkflow::setAccountText(const QString& v) {
    if (m_accountText == v) return;
    m_accountText = v;
    emit accountTextChanged();
}

void AccountWorkflow::setPasswordText(const QString& v) {
    if (m_passwordText == v) return;
    m_passwordText = v;
    emit passwordTextChanged();
}

}  // namespace halden::app
