/*
 * Builds the tray menu from the bound ports and the system proxy's state, and carries out the
 * entry chosen from it. `menuItems` computes the list afresh on each read and keeps no copy;
 * signals from the port bindings, the system proxy and the translations are passed on as
 * `menuItemsChanged`. `trigger` takes the action and port of an entry, calls the proxy or the copy
 * hook itself, and turns window, connections and quit requests into signals. Closing and tray
 * messages depend on state given through the setters.
 */
#include "pages/home/viewModel/tray_view_model.h"

#include "lang/translation_mgr.h"

#include <QVariantMap>

namespace halden::app {

namespace {

// Fills in all six keys whatever the kind of entry, so a reader of the menu can count on them. By
// default an entry is enabled and has no action and no port.
QVariantMap entry(const QString& text, const QString& action = {}, const QString& port = {}, bool enabled = true) {
    return {{QStringLiteral("text"), text},       {QStringLiteral("action"), action},
            {QStringLiteral("port"), port},       {QStringLiteral("enabled"), enabled},
            {QStringLiteral("separator"), false},
            {QStringLiteral("children"), QVariantList{}}};
}

QVariantMap separator() {
    // An entry without text whose `separator` value is then replaced; the other keys stay present.
    QVariantMap item = entry(QString());
    item.insert(QStringLiteral("separator"), true);
    return item;
}

}  // namespace

// The setting is read once here and is off when nothing was stored; later changes go through
// setKeepInTray.
TrayViewModel::TrayViewModel(PreferenceStore& preferences, PortBindings& ports,
                             SystemProxyViewModel& systemProxy, TranslationMgr* texts, Actions actions,
                             QObject* parent)
    : QObject(parent),
      m_preferences(preferences),
      m_ports(ports),
      m_systemProxy(systemProxy),
      m_texts(texts),
      m_actions(std::move(actions)),
      m_keepInTray(preferences.getBool(prefkeys::KeepInTray).value_or(false)) {
    // The host builds the menu from `menuItems` when it is about to show;
    // these only say that what it would show has changed.
    connect(&m_ports, &PortBindings::portBound, this, &TrayViewModel::menuItemsChanged);
    connect(&m_ports, &PortBindings::portFreed, this, &TrayViewModel::menuItemsChanged);
    connect(&m_ports, &PortBindings::portInactive, this, &TrayViewModel::menuItemsChanged);
    connect(&m_ports, &PortBindings::listReset, this, &TrayViewModel::menuItemsChanged);
    connect(&m_systemProxy, &SystemProxyViewModel::portChanged, this, &TrayViewModel::menuItemsChanged);
    if (m_texts) connect(m_texts, &TranslationMgr::localeChanged, this, &TrayViewModel::menuItemsChanged);
}

QString TrayViewModel::tr(const QString& key) const { return m_texts ? m_texts->text(key) : key; }

QVariantList TrayViewModel::menuItems() const {
    QVariantList items;
    items << entry(m_windowShown ? tr(QStringLiteral("Hide window")) : tr(QStringLiteral("Show window")),
                   QStringLiteral("toggleWindow"));
    items << entry(tr(QStringLiteral("Connections")), QStringLiteral("connections"));
    items << separator();

    const QString proxyPort = m_systemProxy.port();
    bool anyBound = false;
    for (const auto& port : m_ports.boundEntries()) {
        anyBound = true;
        const bool isProxy = port.port == proxyPort;
        QString text = port.port + QStringLiteral("  ") + *port.bindIP;
        // The city is optional: without one the text goes on after the exit with no stray comma.
        if (port.city && !port.city->isEmpty()) text += QStringLiteral(", ") + *port.city;
        if (isProxy) text += QStringLiteral(" \u2013 ") + tr(QStringLiteral("System proxy"));
        QVariantMap item = entry(text, {}, port.port);
        QVariantList children{entry(tr(QStringLiteral("Copy")), QStringLiteral("copy"), port.port),
                              entry(tr(QStringLiteral("Connections")), QStringLiteral("connections"), port.port)};
        // The current proxy port gets no such entry; "Turn off" further down is its counterpart.
        // On other ports the entry is shown but disabled when no back-end is available.
        if (!isProxy) {
            QVariantMap use = entry(tr(QStringLiteral("Use as system proxy")), QStringLiteral("useAsSystemProxy"),
                                    port.port, m_systemProxy.available());
            children << use;
        }
        item.insert(QStringLiteral("children"), children);
        items << item;
    }
    // A disabled line keeps this section from being empty, which would leave two separators next
    // to each other.
    if (!anyBound) items << entry(tr(QStringLiteral("No port is bound")), {}, {}, false);

    if (!proxyPort.isEmpty()) {
        items << separator();
        items << entry(tr(QStringLiteral("System proxy: port %1")).arg(proxyPort), {}, proxyPort, false);
        items << entry(tr(QStringLiteral("Turn off")), QStringLiteral("turnOffSystemProxy"), proxyPort);
    }
    items << separator();
    items << entry(tr(QStringLiteral("Quit")), QStringLiteral("quit"));
    return items;
}

void TrayViewModel::setKeepInTray(bool on) {
    // An unchanged value neither writes the preference nor emits, which also stops a two-way
    // binding from looping.
    if (m_keepInTray == on) return;
    m_keepInTray = on;
    m_preferences.setBool(prefkeys::KeepInTray, on);
    emit keepInTrayChanged();
}

void TrayViewModel::setWindowShown(bool shown) {
    if (m_windowShown == shown) return;
    m_windowShown = shown;
    emit menuItemsChanged();
}

void TrayViewModel::setTrayAvailable(bool available) {
    if (m_trayAvailable == available) return;
    m_trayAvailable = available;
    emit trayAvailableChanged();
}

// Labels and sub-menus have an empty action, which matches no branch and so does nothing; the same
// goes for an unknown one.
void TrayViewModel::trigger(const QString& action, const QString& port) {
    if (action == QLatin1String("toggleWindow")) {
        // Just a request goes out; m_windowShown changes when setWindowShown is called.
        if (m_windowShown) {
            emit hideWindowRequested();
        } else {
            emit showWindowRequested();
        }
    } else if (action == QLatin1String("copy")) {
        if (m_actions.copyPort) m_actions.copyPort(port);
    } else if (action == QLatin1String("useAsSystemProxy")) {
        m_systemProxy.useAsSystemProxy(port);
    } else if (action == QLatin1String("turnOffSystemProxy")) {
        m_systemProxy.turnOff();
    } else if (action == QLatin1String("connections")) {
        // Every port's connections, or the one port's from its sub-menu.
        emit connectionsRequested(port.toInt());
        // Sent after the request for the view, so that the view is asked for before the window. An
        // entry without a port gave 0 above, as an empty text converts to 0.
        emit showWindowRequested();
    } else if (action == QLatin1String("quit")) {
        emit quitRequested();
    }
}

bool TrayViewModel::closeHidesWindow() {
    if (!m_keepInTray || !m_trayAvailable) return false;
    // The notice is marked as shown before it is asked for, so later closes skip it; an unset mark
    // counts as not shown.
    if (!m_preferences.getBool(prefkeys::TrayNoticeShown).value_or(false)) {
        m_preferences.setBool(prefkeys::TrayNoticeShown, true);
        emit trayMessageRequested(tr(QStringLiteral("Halden S5 Proxy")),
                                  tr(QStringLiteral("HaldenRelay keeps running in the tray and your ports keep "
                                                    "relaying. Quit it from the tray menu.")));
    }
    return true;
}

void TrayViewModel::tellWhileHidden(const QString& text) {
    if (!m_windowShown && m_trayAvailable) emit trayMessageRequested(tr(QStringLiteral("Halden S5 Proxy")), text);
}

}  // namespace halden::app
