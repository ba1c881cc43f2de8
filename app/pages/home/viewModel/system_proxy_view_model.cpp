/*
 * Points the desktop's proxy at a local port and puts the old settings back, one step at a time.
 * Requests go through `start`, which notes the row as busy and runs the step at once or on the
 * worker; `finish` then takes that row off and updates `m_port` on this object's thread.
 * `turnOffAndWait` goes round `start`: it drains the worker and the posted results, then runs its
 * step directly. `m_port` therefore changes when a step has succeeded, not when it is asked for.
 */
#include "pages/home/viewModel/system_proxy_view_model.h"

#include "lang/translation_mgr.h"
#include "utils/logger_utils.h"

#include <QCoreApplication>
#include <QPointer>

namespace halden::app {

SystemProxyViewModel::SystemProxyViewModel(SystemProxyChoice choice, QString savedPath, ToastLayer& toast,
                                           TranslationMgr* texts, PortList ports, QObject* parent)
    : QObject(parent),
      m_proxy(std::move(choice.proxy)),
      m_reason(std::move(choice.reason)),
      m_saved(std::move(savedPath)),
      m_toast(toast),
      m_texts(texts),
      m_ports(std::move(ports)) {
    m_worker.setMaxThreadCount(1);
    if (m_texts) connect(m_texts, &TranslationMgr::localeChanged, this, &SystemProxyViewModel::textsChanged);
}

SystemProxyViewModel::~SystemProxyViewModel() { m_worker.waitForDone(); }

QString SystemProxyViewModel::tr(const QString& key) const { return m_texts ? m_texts->text(key) : key; }

QString SystemProxyViewModel::unavailableReason() const { return m_proxy ? QString() : tr(m_reason); }

void SystemProxyViewModel::setPort(const QString& port, const QString& bindIp) {
    // Stored before the early return: the same port may come back with another exit, which
    // portListChanged compares against, though the port text stays the same.
    m_bindIp = bindIp;
    if (m_port == port) return;
    m_port = port;
    emit portChanged();
}

void SystemProxyViewModel::start(Step step, quint16 port, const QString& row, const QString& bindIp) {
    m_busyPorts << row;
    if (m_busyPorts.size() == 1) emit busyChanged();
    // The steps own their copies of what they use: the worker shares
    // nothing with this thread but the back-end, which only it calls.
    auto run = [step, port, change = SystemProxySwitch(m_proxy, m_saved)]() mutable {
        return step == Step::Use ? change.use(port) : change.turnOff();
    };
    if (!m_proxy->startsPrograms()) {
        finish(step, bindIp, run());
        return;
    }
    QPointer<SystemProxyViewModel> self(this);
    m_worker.start([self, step, bindIp, run = std::move(run)]() mutable {
        const SystemProxySwitch::Result result = run();
        // Posted to this object's thread; dropped if it is gone by then.
        QMetaObject::invokeMethod(
            self.data(), [self, step, bindIp, result] {
                if (self) self->finish(step, bindIp, result);
            },
            Qt::QueuedConnection);
    });
}

void SystemProxyViewModel::finish(Step step, const QString& bindIp, const SystemProxySwitch::Result& result) {
    const bool wasBusy = !m_busyPorts.isEmpty();
    // The oldest row belongs to this result, since the worker has one thread and results are
    // posted in the order the steps end. The list is empty when turnOffAndWait calls, as its step
    // was not queued.
    const QString row = wasBusy ? m_busyPorts.takeFirst() : QString();
    const auto report = [this](const QString& what, const QString& why) {
        Logger::write(QStringLiteral("the system proxy could not be %1: %2").arg(what, why), true);
        m_toast.showError(tr(QStringLiteral("The system proxy could not be changed: %1")).arg(why));
    };
    switch (step) {
    case Step::Use:
        if (!result.ok) {
            report(QStringLiteral("set"), result.error);
            break;
        }
        setPort(QString::number(result.port), bindIp);
        m_toast.showSuccess(tr(QStringLiteral("Port %1 is now the system proxy")).arg(row));
        break;
    case Step::TurnOff:
        if (!result.ok) {
            report(QStringLiteral("put back"), result.error);
            break;
        }
        if (!m_port.isEmpty()) {
            setPort(QString(), QString());
            m_toast.showInfo(tr(QStringLiteral("The system proxy is turned off")));
        }
        break;
    // A failure is logged without a toast, as the user asked for nothing here, and m_port is left
    // alone.
    case Step::RestoreSaved:
        if (!result.error.isEmpty()) {
            Logger::write(QStringLiteral("the saved system proxy settings were not put back: %1").arg(result.error),
                          true);
        }
        break;
    }
    if (wasBusy && m_busyPorts.isEmpty()) emit busyChanged();
}

void SystemProxyViewModel::useAsSystemProxy(const QString& port) {
    if (!m_proxy) {
        m_toast.showError(unavailableReason());
        return;
    }
    bool isNumber = false;
    const uint number = port.toUInt(&isNumber);
    const QList<PortForwardModel> ports = m_ports ? m_ports() : QList<PortForwardModel>{};
    const auto entry = std::find_if(ports.begin(), ports.end(), [&](const auto& e) { return e.port == port; });
    // The range is checked before the cast to quint16, which would turn 65537 into 1. The lookup
    // result is compared with end() before it is read.
    if (!isNumber || number == 0 || number > 65535 || entry == ports.end() || !entry->isBound()) {
        m_toast.showError(tr(QStringLiteral("Bind an exit to this port first")));
        return;
    }
    // Choosing the current port again does nothing, unless a step is pending: a queued turn-off
    // could clear it, so the request is queued behind it.
    if (port == m_port && !busy()) return;
    start(Step::Use, static_cast<quint16>(number), port, *entry->bindIP);
}

void SystemProxyViewModel::turnOff() {
    if (!m_proxy) return;
    start(Step::TurnOff, 0, m_port, QString());
}

void SystemProxyViewModel::turnOffAndWait() {
    if (!m_proxy) return;
    // Waiting ends the steps, but their `finish` calls are still queued events. They have to be
    // delivered before the last step, or a late result could set `m_port` again after the
    // turn-off.
    m_worker.waitForDone();
    // The results of the steps that just ended, then the last one here.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    finish(Step::TurnOff, QString(), SystemProxySwitch(m_proxy, m_saved).turnOff());
}

void SystemProxyViewModel::restoreSaved() {
    if (!m_proxy) return;
    start(Step::RestoreSaved, 0, QString(), QString());
}

void SystemProxyViewModel::portListChanged(const QList<PortForwardModel>& ports) {
    if (m_port.isEmpty()) return;
    const auto entry = std::find_if(ports.begin(), ports.end(), [&](const auto& e) { return e.port == m_port; });
    if (entry != ports.end() && entry->isBound() && *entry->bindIP == m_bindIp) return;
    // m_port stays set until the step finishes, so another list change may queue a second
    // turn-off; once the first has succeeded, that one ends without a message.
    turnOff();
}

}  // namespace halden::app
