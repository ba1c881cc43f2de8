// One bound port as the desktop's proxy ("Use as system proxy").
//
// Before the first change the desktop's own values are copied to a file (a
// crash leaves it, and the next start puts them back). They are put back when
// the user turns it off, when that port is freed or bound to another exit,
// at sign-out and at quit. Values the user changed by hand meanwhile are left
// as they are: the copy is only written back while the desktop still points
// at our port.
#pragma once

#include "common/toast_layer.h"
#include "model/port_forward_model.h"
#include "utils/system_proxy.h"

#include <QObject>
#include <QString>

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

public:
    using PortList = std::function<QList<PortForwardModel>()>;

    SystemProxyViewModel(SystemProxyChoice choice, QString savedPath, ToastLayer& toast, TranslationMgr* texts,
                         PortList ports, QObject* parent = nullptr);

    QString port() const { return m_port; }
    bool available() const { return m_proxy != nullptr; }
    QString unavailableReason() const;
    SystemProxy* backEnd() const { return m_proxy.get(); }

    // Points the desktop at a bound port; a message says how it went.
    Q_INVOKABLE void useAsSystemProxy(const QString& port);
    // Puts the desktop's own values back (nothing when off).
    Q_INVOKABLE void turnOff();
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

private:
    QString tr(const QString& key) const;
    // Writes the copy back if the desktop still points at `port`; false
    // (the file kept for the next start) when that fails.
    bool putBack(const SavedProxySettings::Copy& copy, QString* error);
    void setPort(const QString& port, const QString& bindIp);

    std::unique_ptr<SystemProxy> m_proxy;
    QString m_reason;
    SavedProxySettings m_saved;
    ToastLayer& m_toast;
    TranslationMgr* m_texts;
    PortList m_ports;
    QString m_port;
    // The exit the port was bound to when it became the proxy.
    QString m_bindIp;
};

}  // namespace halden::app
