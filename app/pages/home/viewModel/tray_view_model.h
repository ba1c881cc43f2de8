// The tray icon's menu, as data, and what closing the window does.
//
// `menuItems` lists the entries top to bottom; each is a map with "text",
// "action" (empty for a label or a sub-menu), "port", "enabled",
// "separator" and "children" (a sub-menu, the same kind of list). A bound
// port is a sub-menu named by port, exit and city, with "Copy" and "Use as
// system proxy"; the system-proxy port is named so and has "Turn off". The host
// draws it as a native menu and hands the chosen entry back to `trigger`.
//
// With "Keep running in the tray" on and a tray to live in, closing the
// window only hides it: the ports keep relaying. The first time, a tray
// message says so.
#pragma once

#include "common/config.h"
#include "ports/port_bindings.h"
#include "pages/home/viewModel/system_proxy_view_model.h"

#include <QObject>
#include <QVariantList>

namespace halden::app {

class TranslationMgr;

namespace prefkeys {
inline const QString KeepInTray = QStringLiteral("KeepInTray");
inline const QString TrayNoticeShown = QStringLiteral("TrayNoticeShown");
}  // namespace prefkeys

class TrayViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList menuItems READ menuItems NOTIFY menuItemsChanged)
    Q_PROPERTY(bool keepInTray READ keepInTray WRITE setKeepInTray NOTIFY keepInTrayChanged)
    Q_PROPERTY(bool windowShown READ windowShown WRITE setWindowShown NOTIFY menuItemsChanged)
    Q_PROPERTY(bool trayAvailable READ trayAvailable WRITE setTrayAvailable NOTIFY trayAvailableChanged)

public:
    struct Actions {
        std::function<void(const QString& port)> copyPort;
    };

    TrayViewModel(PreferenceStore& preferences, PortBindings& ports, SystemProxyViewModel& systemProxy,
                  TranslationMgr* texts, Actions actions, QObject* parent = nullptr);

    QVariantList menuItems() const;
    bool keepInTray() const { return m_keepInTray; }
    void setKeepInTray(bool on);
    Q_INVOKABLE void toggleKeepInTray() { setKeepInTray(!m_keepInTray); }
    bool windowShown() const { return m_windowShown; }
    void setWindowShown(bool shown);
    bool trayAvailable() const { return m_trayAvailable; }
    QString systemProxyPort() const { return m_systemProxy.port(); }
    void setTrayAvailable(bool available);

    // An entry of the menu: "toggleWindow", "connections", "copy",
    // "useAsSystemProxy", "turnOffSystemProxy" or "quit".
    Q_INVOKABLE void trigger(const QString& action, const QString& port = {});

    // The window is being closed: true when it should only hide (the
    // setting is on and there is a tray to bring it back from). The first
    // such close asks for the tray message.
    bool closeHidesWindow();
    // A message for the user while the window is hidden: a tray balloon
    // (none while the window shows, where the toast tells it).
    void tellWhileHidden(const QString& text);

signals:
    void menuItemsChanged();
    void keepInTrayChanged();
    void trayAvailableChanged();
    void showWindowRequested();
    void hideWindowRequested();
    void quitRequested();
    // The Connections view, of one port or (0) of every port.
    void connectionsRequested(int port);
    // A balloon from the tray icon.
    void trayMessageRequested(const QString& title, const QString& text);

private:
    QString tr(const QString& key) const;

    PreferenceStore& m_preferences;
    PortBindings& m_ports;
    SystemProxyViewModel& m_systemProxy;
    TranslationMgr* m_texts;
    Actions m_actions;
    bool m_keepInTray = false;
    bool m_windowShown = true;
    bool m_trayAvailable = false;
};

}  // namespace halden::app
