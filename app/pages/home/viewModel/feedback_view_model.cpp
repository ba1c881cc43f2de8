/*
 * Checks the feedback fields, sends them through the request repository and confirms success with
 * a toast. The fields are filled through the properties and read by feedback, whose success
 * callback emits closeFeedbackView once the toast duration has passed. Sending leaves the fields
 * filled until reset is called.
 */
#include "pages/home/viewModel/feedback_view_model.h"

#include "http/request_repository.h"
#include "lang/translation_mgr.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>

namespace halden::app {

FeedbackViewModel::FeedbackViewModel(RequestRepository& request, const TranslationMgr& texts, QObject* parent)
    : QObject(parent), m_request(request), m_texts(texts) {}

QString FeedbackViewModel::category(int questionType) {
    switch (questionType) {
    case 1: return QStringLiteral("Technical failure");
    case 2: return QStringLiteral("Consultation for use");
    case 3: return QStringLiteral("Optimization recommendations");
    case 4: return QStringLiteral("Others");
    default: return {};
    }
}

QString FeedbackViewModel::supportEmail(const QString& configured) {
    return configured.isEmpty() ? kBuiltInSupportEmail : configured;
}

// Writing through setProperty emits the NOTIFY signals; assigning the members directly would leave
// bindings showing old values.
void FeedbackViewModel::reset() {
    setProperty("questionType", 0);
    setProperty("feedbackDescription", QString());
    setProperty("feedbackContact", QString());
}

void FeedbackViewModel::feedback() {
    ToastLayer& toast = m_request.request().toast();
    // The initial type 0 has an empty category, so it stops here and nothing is sent.
    if (category(m_questionType).isEmpty()) {
        toast.showInfo(m_texts.text(QStringLiteral("Please select the question type")));
        return;
    }
    if (m_feedbackDescription.isEmpty()) {
        toast.showInfo(m_texts.text(QStringLiteral("\"Detailed description\" Can not be empty!")));
        return;
    }
    // If this object is destroyed before the callback runs, the QPointer is null and the callback
    // returns.
    QPointer<FeedbackViewModel> self(this);
    m_request.feedbackRequest(category(m_questionType), m_feedbackDescription, m_feedbackContact, [self] {
        if (!self) return;
        self->m_request.request().toast().showInfo(self->m_texts.text(QStringLiteral("Feedback success")));
        // With self as context, Qt drops the timer callback if the object dies first.
        QTimer::singleShot(self->m_toastDuration, self, [self] { emit self->closeFeedbackView(); });
    });
}

void FeedbackViewModel::copyEmail(const QString& text) {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
    m_request.request().toast().showSuccess(m_texts.text(QStringLiteral("Copy success!")));
}

}  // namespace halden::app
