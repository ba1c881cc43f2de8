// One bound port as the desktop's proxy ("Use as system proxy").
//
// Before a change the desktop's own values are copied to a file (a crash
// leaves it, and the next start puts them back). They are put back when the
// user turns it off, when that port is freed or bound to another exit, at
// sign-out and at quit. Values the user changed by hand meanwhile are left
// as they are: the copy is only written back while the desktop still points
// at our port (SystemProxySwitch has the rules).
//
// A back-end that starts programs (KDE, macOS: up to dozens of them, each
// allowed seconds) runs on a worker thread, one change after the other in
// the order asked; meanwhile `busy` is set and `busyPort` names the row
// being changed. GNOME's in-process back-end answers at once.
#pragma once

#include "common/toast_layer.h"
#include "model/port_forward_model.h"
#include "utils/system_proxy.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <functional>
#include <memory>

namespace halden::app {

class TranslationMgr;

class SystemProxyViewModel : public QObject {
    Q_OBJECT
    // The port the desktop points at, as text; empty while off.
    Q_PROPERTY(QString port READ port NOTIFY portChanged)
    Q_PROPERTY(bool available READ available CONSTANT)
    // Why the action is disabled (translated); empty when available.
    Q_PROPERTY(QString unavailableReason READ unavailableReason NOTIFY textsChanged)
    // A change is under way; `busyPort` is the port it concerns (empty for
    // the start's restore).
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString busyPort READ busyPort NOTIFY busyChanged)

public:
    using PortList = std::function<QList<PortForwardModel>()>;

    SystemProxyViewModel(SystemProxyChoice choice, QString savedPath, ToastLayer& toast, TranslationMgr* texts,
                         PortList ports, QObject* parent = nullptr);
    // Waits for a change under way (each program it runs has a time limit).
    ~SystemProxyViewModel() override;

    QString port() const { return m_port; }
    bool available() const { return m_proxy != nullptr; }
    QString unavailableReason() const;
    bool busy() const { return !m_busyPorts.isEmpty(); }
    QString busyPort() const { return m_busyPorts.value(0); }
    SystemProxy* backEnd() const { return m_proxy.get(); }

    // Points the desktop at a bound port; a message says how it went.
    Q_INVOKABLE void useAsSystemProxy(const QString& port);
    // Puts the desktop's own values back (nothing when off).
    Q_INVOKABLE void turnOff();
    // At quit: the changes under way finish, then the desktop's own values
    // go back before this returns.
    void turnOffAndWait();
    // At start: a copy a previous run left behind goes back.
    void restoreSaved();
    // The port list changed: off when the port is no longer bound to the
    // exit it had.
    void portListChanged(const QList<PortForwardModel>& ports);
    // A dead exit of `port` was replaced in place: the desktop keeps the
    // port (the local address did not change).
    void exitReplaced(const QString& port, const QString& deadIp, const QString& newIp) {
        if (port == m_port && deadIp == m_bindIp) m_bindIp = newIp;
    }

signals:
    void portChanged();
    void textsChanged();
    void busyChanged();

private:
    enum class Step { Use, TurnOff, RestoreSaved };
    // Runs a step on the worker (or at once for a back-end that starts no
    // programs) and hands its result to `finish` on this thread.
    void start(Step step, quint16 port, const QString& row, const QString& bindIp);
    void finish(Step step, const QString& bindIp, const SystemProxySwitch::Result& result);
    QString tr(const QString& key) const;
    void setPort(const QString& port, const QString& bindIp);

    std::shared_ptr<SystemProxy> m_proxy;
    QString m_reason;
    SavedProxySettings m_saved;
    ToastLayer& m_toast;
    TranslationMgr* m_texts;
    PortList m_ports;
    QString m_port;
    // The exit the port was bound to when it became the proxy.
    QString m_bindIp;
    // The rows of the steps started and not finished, oldest first.
    QStringList m_busyPorts;
    // One thread: steps run one at a time, in the order started. Last
    // member, so that it is waited for before the others go.
    QThreadPool m_worker;
};

}  // namespace halden::app
