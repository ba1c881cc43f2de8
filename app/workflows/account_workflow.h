// The account: the sign-in fields, signing in (the dialog, a registration
// and the stored sign-in at start share one tail), signing out, and the
// user's data loaded after a sign-in.
#pragma once

#include "model/login_model.h"
#include "workflows/lists_workflow.h"
#include "workflows/start_up_workflow.h"
#include "workflows/workflow_context.h"

#include <QObject>

#include <functional>

namespace halden::app {

class AccountWorkflow : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // The long-term mode's data, loaded after a sign-in.
        std::function<void()> loadLongTerm;
        // The desktop's own proxy settings back (before sign-out).
        std::function<void()> turnOffSystemProxy;
    };

    AccountWorkflow(const WorkflowContext& context, StartUpWorkflow& startUp, ListsWorkflow& lists, Hooks hooks,
                    QObject* parent = nullptr);

    // At start: the stored record signs in again (or the sign-in dialog
    // opens); `then` runs after either.
    void restoreSignIn(std::function<void()> then);
    // Signs in with the account and password fields; `success` runs after
    // the record is stored.
    void login(std::function<void()> success);
    // A sign-in (or a registration) succeeded: store and publish the user,
    // call `success`, refresh the user's data, start the engine unless this
    // run has started it (or give it the new credentials).
    void completeSignIn(const LoginModel& record, std::function<void()> success);
    // Signs out: the record goes, the sign-in dialog forgets the password,
    // and the ports are freed, in the engine too (it keeps running).
    void logout();
    void updateUserData();

    const LoginModel& loginModel() const { return m_loginModel; }
    bool isLogin() const { return m_isLogin; }
    bool isPasswordHidden() const { return m_isPasswordHidden; }
    QString accountText() const { return m_accountText; }
    QString passwordText() const { return m_passwordText; }
    void setIsPasswordHidden(bool v);
    void setAccountText(const QString& v);
    void setPasswordText(const QString& v);

signals:
    void loginModelChanged();
    void isLoginChanged();
    void isPasswordHiddenChanged();
    void accountTextChanged();
    void passwordTextChanged();

private:
    void setLoginModel(const LoginModel& m);
    void setIsLogin(bool v);

    const WorkflowContext& m_ctx;
    StartUpWorkflow& m_startUp;
    ListsWorkflow& m_lists;
    Hooks m_hooks;
    LoginModel m_loginModel;
    bool m_isLogin = false;
    bool m_isPasswordHidden = true;
    QString m_accountText;
    QString m_passwordText;
    bool m_storeWarningShown = false;
};

}  // namespace halden::app
