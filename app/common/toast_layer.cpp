/*
 * Holds what the overlay draws, a spinner flag plus the latest message and its kind, beside a
 * bounded log of requests. Each request is logged first, then changes the state and signals last,
 * so a directly connected slot already reads the new values.
 */
#include "common/toast_layer.h"

namespace halden::app {

void ToastLayer::showLoading() {
    record({Entry::What::ShowLoading, {}});
    m_loading = true;
    emit changed();
}

void ToastLayer::dismiss() {
    record({Entry::What::Dismiss, {}});
    // Only the spinner goes: the last message and its kind stay readable.
    m_loading = false;
    emit changed();
}

void ToastLayer::showSuccess(const QString& text) { toast(Entry::What::Success, Kind::Success, text); }
void ToastLayer::showError(const QString& text) { toast(Entry::What::Error, Kind::Error, text); }
void ToastLayer::showInfo(const QString& text) { toast(Entry::What::Info, Kind::Info, text); }

void ToastLayer::toast(Entry::What what, Kind kind, const QString& text) {
    record({what, text});
    m_loading = false;  // a message replaces the spinner
    m_message = text;
    m_kind = kind;
    emit changed();
    // The parameter hides the method of the same name, hence this->.
    emit toastShown(this->kind(), text);
}

void ToastLayer::record(Entry entry) {
    // With 200 entries this drops 200 - 200 + 1 = 1, so the append ends at 200 again.
    if (m_history.size() >= kHistoryLimit) m_history.remove(0, m_history.size() - kHistoryLimit + 1);
    m_history.push_back(std::move(entry));
}

QString ToastLayer::kind() const {
    switch (m_kind) {
    case Kind::Success: return QStringLiteral("success");
    case Kind::Error: return QStringLiteral("error");
    case Kind::Info: return QStringLiteral("info");
    // No message so far: the kind reads as an empty string.
    case Kind::None: break;
    }
    return {};
}

QStringList ToastLayer::toasts() const {
    QStringList out;
    for (const auto& e : m_history) {
        switch (e.what) {
        case Entry::What::Success: out << QStringLiteral("success: ") + e.text; break;
        case Entry::What::Error: out << QStringLiteral("error: ") + e.text; break;
        case Entry::What::Info: out << QStringLiteral("info: ") + e.text; break;
        default: break;
        }
    }
    return out;
}

}  // namespace halden::app
