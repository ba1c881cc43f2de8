// Binding exits to ports from the rows of the ISP pages: the row menu and
// its port sub-menu, the one bind path (a line, today or favourite row; the
// static exits of the long-term mode bind through PortBindings the same
// way), freeing one port or all, copying the addresses, and adding to or
// removing from the favourites.
#pragma once

#include "model/enums.h"
#include "model/favorite_list_model.h"
#include "model/line_model.h"
#include "model/today_list_model.h"
#include "ports/port_bindings.h"
#include "workflows/lists_workflow.h"
#include "workflows/workflow_context.h"

#include <QObject>
#include <QVariantList>

#include <functional>
#include <optional>

namespace halden::app {

class BindingWorkflow : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // Closes the location drop-downs and the personal centre.
        std::function<void()> closePopups;
        // The machine's address as the window shows it.
        std::function<QString()> deviceIp;
    };

    BindingWorkflow(const WorkflowContext& context, ListsWorkflow& lists, Hooks hooks, QObject* parent = nullptr);

    // --- the row menu ---
    // For a mouse press of exactly the secondary button: fills the entries
    // and the port sub-menu and asks for the menu at (x, y); the first given
    // of today, favourite, line decides the entries.
    void showIpMenu(double x, double y, Qt::MouseButtons buttons, bool fromMouse,
                    const std::optional<LineModel>& lineModel, const std::optional<TodayListModel>& todayListModel,
                    const std::optional<FavoriteListModel>& favoriteListModel);
    // "forward" (opens the sub-menu), "favorite", "unfavorite" or
    // "forwardAll" (forwardAllChosen).
    void ipMenuAction(const QString& action);
    // A port picked in the sub-menu: checks the remaining IPs, then binds.
    void choosePopupMenuPort(const QString& port);
    // One item per port of the port list: {"port", "text", "used"}.
    QVariantList popupMenuItemsNow() const;
    QVariantList ipMenuItems() const { return m_ipMenuItems; }
    QVariantList popupMenuItems() const { return m_popupMenuItems; }
    std::optional<LineModel> menuLine() const { return m_menuLine; }

    // --- the one bind path ---
    // Binds the first given record's exit to `port` (type `other`: a
    // replay-like bind that records nothing). With `isLoading` a spinner
    // and the outcome's message; a transport failure is told unless
    // `quietTransport` (a forward-all run tells its first one itself).
    void bind(const QString& port, SetPortType type, const std::optional<LineModel>& line,
              const std::optional<TodayListModel>& today, const std::optional<FavoriteListModel>& favorite,
              bool isLoading, bool quietTransport, std::function<void(BindResult)> done);

    // What follows a bind the engine took: the messages, today's list and
    // the service's report (also for a dead exit's replacement, quietly).
    void afterBound(const PortBinding& binding, SetPortType type, const QString& code, bool isLoading);

    // --- freeing and copying ---
    void freePort(const QString& port);
    void freeAllPort();
    void copyPort(const QString& port);
    void copyText(const QString& text);
    void copyAll();

    void collectRequest(qint64 collect, const QString& ip, std::function<void(const std::optional<Json>&)> result);

signals:
    void ipMenuChanged();
    // The row menu at (x, y), entries 30 high.
    void ipMenuRequested(double x, double y);
    // The port sub-menu beside the "Forward Port To Proxy" entry.
    void popupMenuRequested();
    void ipMenuCloseRequested();
    // "Forward ALL Port" was chosen for this line.
    void forwardAllChosen(const LineModel& line);

private:
    // The spinner around a free, and the transport's message when the
    // engine did not answer.
    void freeWith(const std::function<void(std::function<void(QString)>)>& call);
    RequestRepository& repository() const { return m_ctx.repository(); }

    const WorkflowContext& m_ctx;
    ListsWorkflow& m_lists;
    Hooks m_hooks;
    // The row whose menu is open.
    std::optional<LineModel> m_menuLine;
    std::optional<TodayListModel> m_menuToday;
    std::optional<FavoriteListModel> m_menuFavorite;
    QVariantList m_ipMenuItems;
    QVariantList m_popupMenuItems;
};

}  // namespace halden::app
