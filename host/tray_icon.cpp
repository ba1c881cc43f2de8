/*
 * Ties one view model to a native tray icon and its context menu. Data comes in through
 * menuItems() and systemProxyPort(), and the user's choices go back through trigger(), both from
 * menu entries and from a plain click on the icon. The menu is emptied and filled again each time
 * it is about to show, while a change in the model refreshes just the icon. clearMenu() and
 * fillMenu() work on the menu they are given and keep no state of their own.
 */
#include "tray_icon.h"

#include "pages/home/viewModel/tray_view_model.h"

#include <QImageReader>
#include <QPixmap>

namespace halden::host {

TrayIcon::TrayIcon(app::TrayViewModel& model, QObject* parent) : QObject(parent), m_model(model) {
    m_icon.setContextMenu(&m_menu);
    m_icon.setToolTip(QStringLiteral("HaldenRelay"));
    // The menu is built when it is about to show; a change meanwhile only
    // touches the icon.
    connect(&m_menu, &QMenu::aboutToShow, this, &TrayIcon::rebuild);
    connect(&m_model, &app::TrayViewModel::menuItemsChanged, this, &TrayIcon::updateIcon);
    connect(&m_model, &app::TrayViewModel::trayMessageRequested, this,
            [this](const QString& title, const QString& text) {
                m_icon.showMessage(title, text, QSystemTrayIcon::Information, 8000);
            });
    // A click on the icon shows or hides the window (the menu opens with
    // the context button).
    connect(&m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) m_model.trigger(QStringLiteral("toggleWindow"));
    });
    // This first build also sets the icon by way of updateIcon(), so it has to come before show():
    // a QSystemTrayIcon without an icon has nothing to display.
    rebuild();
    m_model.setTrayAvailable(QSystemTrayIcon::isSystemTrayAvailable());
    if (m_model.trayAvailable()) m_icon.show();
}

void TrayIcon::rebuild() {
    clearMenu(m_menu);
    fillMenu(m_menu, m_model.menuItems(),
             [this](const QString& action, const QString& port) { m_model.trigger(action, port); });
    updateIcon();
}

void TrayIcon::updateIcon() {
    const bool systemProxy = !m_model.systemProxyPort().isEmpty();
    // m_iconShown is empty until the first call, so that call sets an icon in either state. Later
    // calls with the same state stop here and spare the SVG rendering.
    if (m_iconShown && *m_iconShown == systemProxy) return;
    m_iconShown = systemProxy;
    m_icon.setIcon(icon(systemProxy));
}

void TrayIcon::clearMenu(QMenu& menu) {
    // clear() drops the actions only: the sub-menus are children of the
    // menu and go with it.
    menu.clear();
    // Direct children only: a nested sub-menu is deleted by its own parent, so a recursive search
    // would list it as well and delete it twice.
    qDeleteAll(menu.findChildren<QMenu*>(Qt::FindDirectChildrenOnly));
}

void TrayIcon::fillMenu(QMenu& menu, const QVariantList& items, const Trigger& trigger) {
    for (const QVariant& value : items) {
        const QVariantMap item = value.toMap();
        if (item.value(QStringLiteral("separator")).toBool()) {
            menu.addSeparator();
            continue;
        }
        const QString text = item.value(QStringLiteral("text")).toString();
        const QVariantList children = item.value(QStringLiteral("children")).toList();
        QAction* action = nullptr;
        // An entry with children opens a sub-menu and its own "action" is not read; an empty list
        // makes it a plain entry.
        if (!children.isEmpty()) {
            QMenu* sub = menu.addMenu(text);
            fillMenu(*sub, children, trigger);
            action = sub->menuAction();
        } else {
            action = menu.addAction(text);
            const QString name = item.value(QStringLiteral("action")).toString();
            const QString port = item.value(QStringLiteral("port")).toString();
            if (!name.isEmpty()) {
                // The lambda holds copies because the click comes long after this loop, when the
                // caller's function object may be gone.
                QObject::connect(action, &QAction::triggered, &menu, [trigger, name, port] { trigger(name, port); });
            }
        }
        // An entry without the "enabled" key counts as enabled.
        action->setEnabled(item.value(QStringLiteral("enabled"), true).toBool());
    }
}

QIcon TrayIcon::icon(bool systemProxy) {
    const QString path = systemProxy ? QStringLiteral(":/HaldenApp/images/tray_icon_proxy.svg")
                                     : QStringLiteral(":/HaldenApp/images/tray_icon.svg");
    QIcon result;
    // Each size is rendered from the SVG itself instead of being scaled from one bitmap. A size
    // that fails to load is left out, so an unreadable resource gives an empty icon.
    for (int size : {16, 22, 24, 32, 48, 64}) {
        QImageReader reader(path);
        reader.setScaledSize(QSize(size, size));
        const QImage image = reader.read();
        if (!image.isNull()) result.addPixmap(QPixmap::fromImage(image));
    }
    return result;
}

}  // namespace halden::host
