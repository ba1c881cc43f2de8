#include "pages/home/viewModel/system_proxy_view_model.h"

#include "lang/translation_mgr.h"
#include "utils/logger_utils.h"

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
    if (m_texts) connect(m_texts, &TranslationMgr::localeChanged, this, &SystemProxyViewModel::textsChanged);
}

QString SystemProxyViewModel::tr(const QString& key) const { return m_texts ? m_texts->text(key) : key; }

QString SystemProxyViewModel::unavailableReason() const { return m_proxy ? QString() : tr(m_reason); }

void SystemProxyViewModel::setPort(const QString& port, const QString& bindIp) {
    m_bindIp = bindIp;
    if (m_port == port) return;
    m_port = port;
    emit portChanged();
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
    if (!isNumber || number == 0 || number > 65535 || entry == ports.end() || !entry->isBound()) {
        m_toast.showError(tr(QStringLiteral("Bind an exit to this port first")));
        return;
    }
    if (port == m_port) return;
    const auto fail = [this](const QString& why) {
        Logger::write(QStringLiteral("the system proxy could not be set: %1").arg(why), true);
        m_toast.showError(tr(QStringLiteral("The system proxy could not be changed: %1")).arg(why));
    };

    // The desktop's own values are copied once, before the first change;
    // moving to another port keeps that first copy.
    QString error;
    auto copy = m_saved.load(&error);
    if (copy && copy->kind != m_proxy->kind()) copy.reset();
    const bool firstChange = !copy;
    if (firstChange) {
        const auto values = m_proxy->read(&error);
        if (!values) return fail(error);
        copy = SavedProxySettings::Copy{m_proxy->kind(), 0, *values};
    }
    copy->port = static_cast<quint16>(number);
    if (!m_saved.store(*copy)) return fail(QStringLiteral("%1 cannot be written").arg(m_saved.path()));

    const ProxyOutcome applied = m_proxy->apply(static_cast<quint16>(number));
    if (!applied.ok) {
        // Whatever part was written goes back at once.
        if (firstChange) {
            m_proxy->restore(copy->values);
            m_saved.remove();
            setPort(QString(), QString());
        }
        return fail(applied.error);
    }
    setPort(port, *entry->bindIP);
    m_toast.showSuccess(tr(QStringLiteral("Port %1 is now the system proxy")).arg(port));
}

bool SystemProxyViewModel::putBack(const SavedProxySettings::Copy& copy, QString* error) {
    if (!m_proxy->pointsAt(copy.port)) {
        // Changed by hand since: those values stay.
        Logger::write(QStringLiteral("the system proxy no longer points at port %1; left as it is").arg(copy.port));
        m_saved.remove();
        return true;
    }
    const ProxyOutcome restored = m_proxy->restore(copy.values);
    if (!restored.ok) {
        *error = restored.error;
        return false;
    }
    m_saved.remove();
    return true;
}

void SystemProxyViewModel::turnOff() {
    if (!m_proxy) return;
    QString error;
    const auto copy = m_saved.load(&error);
    if (copy && copy->kind == m_proxy->kind() && !putBack(*copy, &error)) {
        Logger::write(QStringLiteral("the system proxy could not be put back: %1").arg(error), true);
        m_toast.showError(tr(QStringLiteral("The system proxy could not be changed: %1")).arg(error));
        return;
    }
    const bool wasOn = !m_port.isEmpty();
    setPort(QString(), QString());
    if (wasOn) m_toast.showInfo(tr(QStringLiteral("The system proxy is turned off")));
}

void SystemProxyViewModel::restoreSaved() {
    QString error;
    const auto copy = m_saved.load(&error);
    if (!copy) {
        if (!error.isEmpty()) Logger::write(error, true);
        return;
    }
    // A copy of another desktop's values waits for that desktop.
    if (!m_proxy || copy->kind != m_proxy->kind()) return;
    if (!putBack(*copy, &error)) {
        Logger::write(QStringLiteral("the system proxy could not be put back: %1").arg(error), true);
    }
}

void SystemProxyViewModel::portListChanged(const QList<PortForwardModel>& ports) {
    if (m_port.isEmpty()) return;
    const auto entry = std::find_if(ports.begin(), ports.end(), [&](const auto& e) { return e.port == m_port; });
    if (entry != ports.end() && entry->isBound() && *entry->bindIP == m_bindIp) return;
    turnOff();
}

}  // namespace halden::app
