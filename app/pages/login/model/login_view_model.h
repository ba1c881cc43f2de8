// Registration and password reset: the fields of the two dialogs, their
// checks, the calls, and the send-code count-down. Signing in and out is
// the home controller's.
#pragma once

#include "common/periodic_timer.h"
#include "pages/home/viewModel/home_hooks.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace halden::app {

class RequestRepository;
class TranslationMgr;

class LoginViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canSendCode READ canSendCode NOTIFY canSendCodeChanged)
    Q_PROPERTY(QString sendCodeLabel READ sendCodeLabel NOTIFY sendCodeLabelChanged)
    Q_PROPERTY(QString registerEmail MEMBER m_registerEmail NOTIFY registerEmailChanged)
    Q_PROPERTY(QString registerPassword MEMBER m_registerPassword NOTIFY registerPasswordChanged)
    Q_PROPERTY(QString registerConfirm MEMBER m_registerConfirm NOTIFY registerConfirmChanged)
    Q_PROPERTY(QString registerInviteCode MEMBER m_registerInviteCode NOTIFY registerInviteCodeChanged)
    Q_PROPERTY(QString resetEmail MEMBER m_resetEmail NOTIFY resetEmailChanged)
    Q_PROPERTY(QString resetCode MEMBER m_resetCode NOTIFY resetCodeChanged)
    Q_PROPERTY(QString resetPassword MEMBER m_resetPassword NOTIFY resetPasswordChanged)
    Q_PROPERTY(QString resetConfirm MEMBER m_resetConfirm NOTIFY resetConfirmChanged)
public:
    static constexpr int kCountdownSeconds = 60;

    // `timer` drives the count-down (one tick a second); a Qt timer when
    // none is given.
    LoginViewModel(RequestRepository& request, const TranslationMgr& texts, const HomeHooks& hooks,
                   std::unique_ptr<PeriodicTimer> timer = nullptr, QObject* parent = nullptr);
    ~LoginViewModel() override;

    bool canSendCode() const { return m_remaining == 0; }
    QString sendCodeLabel() const;

    // `register` is a reserved word: the registration is `registerAccount`.
    // `success` runs (and `registered` is emitted) once the account exists
    // and the user is signed in.
    void registerAccount(std::function<void()> success);
    Q_INVOKABLE void registerAccount() { registerAccount({}); }
    Q_INVOKABLE void sendCode();
    // `success` runs (and `passwordChanged` is emitted) after the reset;
    // the user is not signed in by it.
    void forgotPassword(std::function<void()> success);
    Q_INVOKABLE void forgotPassword() { forgotPassword({}); }

signals:
    void canSendCodeChanged();
    void sendCodeLabelChanged();
    void registerEmailChanged();
    void registerPasswordChanged();
    void registerConfirmChanged();
    void registerInviteCodeChanged();
    void resetEmailChanged();
    void resetCodeChanged();
    void resetPasswordChanged();
    void resetConfirmChanged();
    void registered();
    void passwordChanged();

private:
    // The first empty field's message, shown as an info toast; false then.
    bool allGiven(std::initializer_list<std::pair<const QString*, const char*>> fields);
    void startCountdown();
    void tick();
    QString text(const char* key) const;

    RequestRepository& m_request;
    const TranslationMgr& m_texts;
    const HomeHooks& m_hooks;
    std::unique_ptr<PeriodicTimer> m_timer;
    int m_remaining = 0;  // seconds left of the count-down, 0 when idle

    QString m_registerEmail, m_registerPassword, m_registerConfirm, m_registerInviteCode;
    QString m_resetEmail, m_resetCode, m_resetPassword, m_resetConfirm;
};

}  // namespace halden::app
