// One copy of the App per user session. The first copy holds a lock file in
// the user's runtime folder and listens on a local socket beside it; a later
// start (from the menu while the first sits in the tray, or autostart plus a
// start by hand) asks it to raise its window and ends before it touches the
// engine, the ports or the desktop's proxy. A lock left by a crash (its
// process is gone) is taken over.
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

namespace halden::host {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QString folder = defaultFolder(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // $XDG_RUNTIME_DIR/HaldenRelay; without a usable XDG_RUNTIME_DIR, a
    // folder of this user's in the temporary folder.
    static QString defaultFolder();

    enum class Role {
        // This is the one copy: it listens for later starts.
        First,
        // Another copy runs and was asked to raise its window.
        Second,
        // Another copy holds the lock but did not answer.
        Unanswered,
    };
    // Takes the lock or hands over to the copy that holds it. A folder that
    // is not a private one of this user's is refused: then this copy runs
    // without the guard (First, with the reason in `error`).
    Role claim(QString* error = nullptr);

    QString socketPath() const;
    QString lockPath() const;

signals:
    // A later start asked for the window.
    void raiseRequested();

private:
    bool askFirstToRaise();
    void answer();

    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_server;
};

}  // namespace halden::host
