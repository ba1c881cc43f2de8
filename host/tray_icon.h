// The tray icon: the App's tray menu (TrayViewModel) drawn as a native menu,
// the icon in the App's style (marked while a port is the system proxy),
// and the App's tray messages as balloons.
#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <QVariantList>

#include <functional>
#include <optional>

namespace halden::app {
class TrayViewModel;
}

namespace halden::host {

class TrayIcon : public QObject {
    Q_OBJECT
public:
    using Trigger = std::function<void(const QString& action, const QString& port)>;

    explicit TrayIcon(app::TrayViewModel& model, QObject* parent = nullptr);

    // Fills `menu` from the menu data: entries with an action call
    // `trigger`, entries with children become sub-menus (children of
    // `menu`, removed by clearMenu).
    static void fillMenu(QMenu& menu, const QVariantList& items, const Trigger& trigger);
    static void clearMenu(QMenu& menu);
    // The tray icon, plain or marked for the system proxy.
    static QIcon icon(bool systemProxy);

    QSystemTrayIcon& trayIcon() { return m_icon; }
    QMenu& menu() { return m_menu; }

    // Builds the menu from the model's data now (it is built again each
    // time it is about to show).
    void rebuild();

private:
    void updateIcon();

    app::TrayViewModel& m_model;
    QMenu m_menu;
    QSystemTrayIcon m_icon;
    std::optional<bool> m_iconShown;
};

}  // namespace halden::host
