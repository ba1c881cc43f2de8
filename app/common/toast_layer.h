// The application-wide toast and loading overlay. Requests and workflows ask
// it to show a spinner or a short success, error or info message; the
// screens draw what it holds (`loading`, `message`, `kind`). The most recent
// requests made of it are also kept in `history` (at most
// `kHistoryLimit`, oldest dropped first, newest last), so that tests and
// diagnostics can see exactly what the user was shown lately without the
// record growing for the life of the process.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace halden::app {

class ToastLayer : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QString kind READ kind NOTIFY changed)
public:
    enum class Kind { None, Success, Error, Info };
    Q_ENUM(Kind)

    struct Entry {
        enum class What { ShowLoading, Dismiss, Success, Error, Info } what;
        QString text;
        bool operator==(const Entry&) const = default;
    };

    static constexpr qsizetype kHistoryLimit = 200;

    explicit ToastLayer(QObject* parent = nullptr) : QObject(parent) {}

    // The spinner without text. Not counted: one dismiss hides it, whoever
    // showed it.
    Q_INVOKABLE void showLoading();
    Q_INVOKABLE void dismiss();
    Q_INVOKABLE void showSuccess(const QString& text);
    Q_INVOKABLE void showError(const QString& text);
    Q_INVOKABLE void showInfo(const QString& text);

    bool loading() const { return m_loading; }
    QString message() const { return m_message; }
    QString kind() const;
    const QList<Entry>& history() const { return m_history; }
    // The toasts shown (not the spinner), as "error: text" and the like.
    QStringList toasts() const;
    void clearHistory() { m_history.clear(); }

signals:
    void changed();
    // Each success, error or info message as it is asked for, also when the
    // same text comes twice in a row; the overlay shows it for 2 seconds.
    void toastShown(const QString& kind, const QString& text);

private:
    void toast(Entry::What what, Kind kind, const QString& text);
    void record(Entry entry);

    bool m_loading = false;
    QString m_message;
    Kind m_kind = Kind::None;
    QList<Entry> m_history;
};

}  // namespace halden::app
