#include "pages/home/viewModel/feedback_view_model.h"

namespace halden::app {

void FeedbackViewModel::reset() {
    setQuestionType(0);
    setFeedbackDescription(QString());
    setFeedbackContact(QString());
}

void FeedbackViewModel::setQuestionType(int v) {
    if (v == m_questionType) return;
    m_questionType = v;
    emit questionTypeChanged();
}

void FeedbackViewModel::setFeedbackDescription(const QString& v) {
    if (v == m_description) return;
    m_description = v;
    emit feedbackDescriptionChanged();
}

void FeedbackViewModel::setFeedbackContact(const QString& v) {
    if (v == m_contact) return;
    m_contact = v;
    emit feedbackContactChanged();
}

}  // namespace halden::app
