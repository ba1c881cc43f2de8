/*
 * Runs the register and password-reset forms: empty fields are caught first with a toast, then the
 * request goes out and the rest happens in its callback. Sending a reset code also starts a
 * count-down whose seconds replace the "send" label. `m_remaining` holds that state, and the timer
 * lowers it through `tick` until it reaches 0. The callbacks hold this object by QPointer, since a
 * reply may come after it is gone.
 */
#include "pages/login/model/login_view_model.h"

#include "http/request_repository.h"
#include "lang/translation_mgr.h"

namespace halden::app {

LoginViewModel::LoginViewModel(RequestRepository& request, const TranslationMgr& texts, const HomeHooks& hooks,
                               std::unique_ptr<PeriodicTimer> timer, QObject* parent)
    : QObject(parent),
      m_request(request),
      m_texts(texts),
      m_hooks(hooks),
      m_timer(timer ? std::move(timer) : std::make_unique<QtPeriodicTimer>()) {
    // "send" follows the interface language.
    connect(&m_texts, &TranslationMgr::localeChanged, this, &LoginViewModel::sendCodeLabelChanged);
}

LoginViewModel::~LoginViewModel() = default;

QString LoginViewModel::text(const char* key) const { return m_texts.text(QString::fromUtf8(key)); }

QString LoginViewModel::sendCodeLabel() const {
    return m_remaining > 0 ? QStringLiteral("%1s").arg(m_remaining) : text("send");
}

bool LoginViewModel::allGiven(std::initializer_list<std::pair<const QString*, const char*>> fields) {
    // Stops at the first empty field, so one message shows at a time and the order of the list
    // decides which. Nothing but emptiness is checked.
    for (const auto& [value, message] : fields) {
        if (value->isEmpty()) {
            m_request.request().toast().showInfo(text(message));
            return false;
        }
    }
    return true;
}

void LoginViewModel::registerAccount(std::function<void()> success) {
    if (!allGiven({{&m_registerEmail, "Please enter email address"},
                   {&m_registerPassword, "Please enter password"},
                   {&m_registerConfirm, "Please enter confirmPassword"}})) {
        return;
    }
    QPointer<LoginViewModel> self(this);
    // The invite code is passed on unchecked, so it may be empty.
    m_request.userRegister(m_registerEmail, m_registerPassword, m_registerConfirm, m_registerInviteCode,
                           [self, success = std::move(success)](const LoginModel& record) {
                               if (!self) return;
                               // `self` is checked again after `success`, which may have closed
                               // the page and this object with it. With a signedIn hook,
                               // `registered` waits until the hook calls `done`.
                               auto done = [self, success] {
                                   if (success) success();
                                   if (self) emit self->registered();
                               };
                               if (self->m_hooks.signedIn) {
                                   self->m_hooks.signedIn(record, done);
                               } else {
                                   done();
                               }
                           });
}

void LoginViewModel::sendCode() {
    if (!canSendCode()) return;  // a tap during the count-down does nothing
    if (!allGiven({{&m_resetEmail, "Please enter email address"}})) return;
    QPointer<LoginViewModel> self(this);
    m_request.userSendCode(m_resetEmail, [self] {
        if (!self) return;
        self->m_request.request().toast().showSuccess(self->text("Send successfully"));
        // Started from the reply and not from the tap, so no seconds run while the request is
        // under way.
        self->startCountdown();
    });
}

void LoginViewModel::forgotPassword(std::function<void()> success) {
    if (!allGiven({{&m_resetEmail, "Please enter email address"},
                   {&m_resetCode, "Please enter code"},
                   {&m_resetPassword, "Please enter password"},
                   {&m_resetConfirm, "Please enter confirmPassword"}})) {
        return;
    }
    QPointer<LoginViewModel> self(this);
    m_request.userForget(m_resetEmail, m_resetPassword, m_resetConfirm, m_resetCode,
                         [self, success = std::move(success)](const LoginModel&) {
                             if (!self) return;
                             self->m_request.request().toast().showSuccess(
                                 self->text("Password changed successfully"));
                             if (success) success();
                             emit self->passwordChanged();
                         });
}

void LoginViewModel::startCountdown() {
    m_remaining = kCountdownSeconds;
    emit canSendCodeChanged();
    emit sendCodeLabelChanged();
    m_timer->start(std::chrono::seconds(1), [this] { tick(); });
}

void LoginViewModel::tick() {
    // A tick arriving at 0 is ignored, so the count does not go below it.
    if (m_remaining <= 0) return;
    // From 2, a tick leaves 1 and the label "1s"; the next leaves 0, stops the timer and brings
    // "send" back.
    if (--m_remaining < 1) {
        m_timer->stop();
        emit canSendCodeChanged();
    }
    emit sendCodeLabelChanged();
}

}  // namespace halden::app
