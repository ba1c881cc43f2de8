// The feedback dialog: its tab, question type and fields, sending the
// feedback, and copying the support address.
#pragma once

#include <QObject>
#include <QString>

#include <chrono>

namespace halden::app {

class RequestRepository;
class TranslationMgr;

class FeedbackViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(int feedbackTab MEMBER m_feedbackTab NOTIFY feedbackTabChanged)
    Q_PROPERTY(int questionType MEMBER m_questionType NOTIFY questionTypeChanged)
    Q_PROPERTY(QString feedbackDescription MEMBER m_feedbackDescription NOTIFY feedbackDescriptionChanged)
    Q_PROPERTY(QString feedbackContact MEMBER m_feedbackContact NOTIFY feedbackContactChanged)
    Q_PROPERTY(bool isHelpCenterHover MEMBER m_isHelpCenterHover NOTIFY isHelpCenterHoverChanged)
    Q_PROPERTY(bool isChatHover MEMBER m_isChatHover NOTIFY isChatHoverChanged)
public:
    // The address shown and copied when the configuration carries none.
    static inline const QString kBuiltInSupportEmail = QStringLiteral("support@haldenrelay.example");
    // How long a toast stays up; the dialog closes after the success toast.
    static constexpr std::chrono::milliseconds kToastDuration{2000};

    FeedbackViewModel(RequestRepository& request, const TranslationMgr& texts, QObject* parent = nullptr);

    // The "cate" sent for a question type (1..4), never translated; empty
    // for any other value.
    static QString category(int questionType);
    // The configuration's address, or the built-in one when it has none.
    Q_INVOKABLE static QString supportEmail(const QString& configured);

    // The dialog opens with no question type and empty fields; the tab is
    // kept.
    Q_INVOKABLE void reset();
    Q_INVOKABLE void feedback();
    Q_INVOKABLE void copyEmail(const QString& text);

    void setToastDuration(std::chrono::milliseconds d) { m_toastDuration = d; }

signals:
    void feedbackTabChanged();
    void questionTypeChanged();
    void feedbackDescriptionChanged();
    void feedbackContactChanged();
    void isHelpCenterHoverChanged();
    void isChatHoverChanged();
    // The feedback was sent and its toast has gone: close the dialog.
    void closeFeedbackView();

private:
    RequestRepository& m_request;
    const TranslationMgr& m_texts;
    std::chrono::milliseconds m_toastDuration = kToastDuration;
    int m_feedbackTab = 1;
    int m_questionType = 0;
    QString m_feedbackDescription;
    QString m_feedbackContact;
    bool m_isHelpCenterHover = false;
    bool m_isChatHover = false;
};

}  // namespace halden::app
