// The feedback dialog's inputs. Opening the dialog starts from no question
// type and empty fields; sending is the dialog's own workflow.
#pragma once

#include <QObject>

namespace halden::app {

class FeedbackViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(int questionType READ questionType WRITE setQuestionType NOTIFY questionTypeChanged)
    Q_PROPERTY(QString feedbackDescription READ feedbackDescription WRITE setFeedbackDescription NOTIFY
                   feedbackDescriptionChanged)
    Q_PROPERTY(QString feedbackContact READ feedbackContact WRITE setFeedbackContact NOTIFY feedbackContactChanged)
public:
    using QObject::QObject;

    // Question type 0 (none) and both fields empty.
    void reset();

    int questionType() const { return m_questionType; }
    QString feedbackDescription() const { return m_description; }
    QString feedbackContact() const { return m_contact; }
    void setQuestionType(int v);
    void setFeedbackDescription(const QString& v);
    void setFeedbackContact(const QString& v);

signals:
    void questionTypeChanged();
    void feedbackDescriptionChanged();
    void feedbackContactChanged();

private:
    int m_questionType = 0;
    QString m_description;
    QString m_contact;
};

}  // namespace halden::app
