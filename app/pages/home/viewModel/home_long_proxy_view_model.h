// The long-term (static) proxy mode: the static list, the used list, the
// static countries, the package summary and its details overlay, the two
// sort models and the page navigation, and binding a static exit to a
// local port through the engine's static route.
#pragma once

#include "http/http_request.h"
#include "pages/common/record_list_model.h"
#include "model/line_model.h"
#include "model/static_country_list_model.h"
#include "model/static_ip_info_model.h"
#include "model/used_list_model.h"
#include "pages/home/viewModel/home_hooks.h"
#include "ports/port_bindings.h"
#include "pages/home/viewModel/long_left_navigation_view_model.h"
#include "pages/home/viewModel/long_proxy_list_sort_view_model.h"
#include "pages/home/viewModel/long_used_list_sort_view_model.h"

#include <QObject>
#include <QPointF>
#include <QVariantList>

#include <optional>

namespace halden::app {

class AppConfig;
class PortBindings;
class RequestRepository;
class TranslationMgr;

class HomeLongProxyViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(int staticType READ staticType WRITE setStaticType NOTIFY staticTypeChanged)
    Q_PROPERTY(int countryIndex READ countryIndex WRITE setCountryIndex NOTIFY countryIndexChanged)
    // The static list as last loaded, and the used list in reverse order of
    // the reply; the service's pings are kept ("pingText" shows "–" for a
    // row without one).
    Q_PROPERTY(halden::app::RecordListModel* staticList READ staticListModel CONSTANT)
    Q_PROPERTY(halden::app::RecordListModel* usedList READ usedListModel CONSTANT)
    Q_PROPERTY(QVariantList staticCountryList READ staticCountryListData NOTIFY staticCountryListChanged)
    Q_PROPERTY(bool isShowStaticIpDetails READ isShowStaticIpDetails WRITE setShowStaticIpDetails NOTIFY
                   isShowStaticIpDetailsChanged)
    // The current remaining count: "us_ip" for the USA offer, "all_ip"
    // otherwise, 0 when absent.
    Q_PROPERTY(int remainingCount READ remainingCount NOTIFY staticIpInfoChanged)
    // The packages of the current offer, for the details overlay: maps of
    // id, pak_name, balance, is_top.
    Q_PROPERTY(QVariantList staticPackages READ staticPackages NOTIFY staticIpInfoChanged)
    Q_PROPERTY(LongLeftNavigationViewModel* longLeftNavigationViewModel READ longLeftNavigationViewModel CONSTANT)
    Q_PROPERTY(LongProxyListSortViewModel* longProxyListSortViewModel READ longProxyListSortViewModel CONSTANT)
    Q_PROPERTY(LongUsedListSortViewModel* longUsedListSortViewModel READ longUsedListSortViewModel CONSTANT)
    // The port sub-menu of the last context menu: maps of port, text, isUsed.
    Q_PROPERTY(QVariantList popupMenuItems READ popupMenuItems NOTIFY popupMenuItemsChanged)
public:
    enum Source { FromStaticList = 1, FromUsedList = 2 };
    static constexpr int kUsa = 1;
    static constexpr int kAllCountries = 2;

    HomeLongProxyViewModel(RequestRepository& request, AppConfig& config, PortBindings& ports,
                           const TranslationMgr& texts, const HomeHooks& hooks, QObject* parent = nullptr);

    int staticType() const { return m_staticType; }
    void setStaticType(int type);
    int countryIndex() const { return m_countryIndex; }
    void setCountryIndex(int index);
    bool isShowStaticIpDetails() const { return m_isShowStaticIpDetails; }
    void setShowStaticIpDetails(bool show);

    const QList<LineModel>& staticList() const { return m_staticList.records(); }
    const QList<UsedListModel>& usedList() const { return m_usedList.records(); }
    RecordList<LineModel>* staticListModel() { return &m_staticList; }
    RecordList<UsedListModel>* usedListModel() { return &m_usedList; }
    const QList<StaticCountryListModel>& staticCountryList() const { return m_staticCountryList; }
    QVariantList staticCountryListData() const;
    const StaticIpInfoModel& staticIpInfo() const { return m_staticIpInfo; }
    int remainingCount() const;
    QVariantList staticPackages() const;
    QVariantList popupMenuItems() const { return m_popupMenuItems; }

    LongLeftNavigationViewModel* longLeftNavigationViewModel() { return &m_navigation; }
    LongProxyListSortViewModel* longProxyListSortViewModel() { return &m_proxySort; }
    LongUsedListSortViewModel* longUsedListSortViewModel() { return &m_usedSort; }

    // After sign-in: the four loads, none awaited, without the overlay.
    Q_INVOKABLE void initialize();
    Q_INVOKABLE void getStaticListRequest(bool isLoading = false);
    Q_INVOKABLE void getStaticUsedListRequest(bool isLoading = false);
    Q_INVOKABLE void getStaticCountryListRequest();
    Q_INVOKABLE void getStaticIpInfoRequest(bool isLoading = false);
    // Reports a taken static exit; `done` runs when the reply arrived.
    void putStaticRequest(const QString& ip, std::function<void()> done = {});
    // Chooses the package exits are taken from, then reloads the summary.
    Q_INVOKABLE void userSetStaticRequest(qint64 id);

    // The offer and country choices of the screens.
    Q_INVOKABLE void chooseStaticType(int type);
    Q_INVOKABLE void chooseCountry(int index);
    // The "Details" link and the overlay's close icon.
    Q_INVOKABLE void showStaticIpDetails();
    Q_INVOKABLE void closeStaticIpDetails() { setShowStaticIpDetails(false); }

    // A pointer press on a row (`row` of the list of `source`). Only a
    // press whose button set is exactly the secondary button opens the
    // context menu; any press on an expired used-list row shows "Line
    // expired" instead.
    Q_INVOKABLE void pressRow(int source, int row, int buttons, QPointF position);
    void showIpMenu(int buttons, QPointF position, int source, const std::optional<LineModel>& lineModel,
                    const std::optional<UsedListModel>& usedListModel);
    // One item per entry of the controller's port list: port + "(free)"
    // or "(used)", translated.
    QVariantList getPopupMenuItems() const;
    // The choice of a sub-menu item: closes the menus; binds the row's exit
    // to that port unless the remaining count is used up.
    Q_INVOKABLE void choosePopupMenuItem(int index);

    // Binds a static exit to `port`; `done` gets true when the engine
    // answered code 0 (after the follow-up steps that are awaited).
    void setPortSession(const QString& port, int source, bool isLoading = false,
                        const std::optional<LineModel>& lineModel = std::nullopt,
                        const std::optional<UsedListModel>& usedListModel = std::nullopt,
                        std::function<void(bool)> done = {});

    // Replaces the lists (as a load does), for callers that already hold
    // them.
    void setStaticList(QList<LineModel> list);
    void setUsedList(QList<UsedListModel> list);

signals:
    void staticTypeChanged();
    void countryIndexChanged();
    // A load replaced the list.
    void staticListLoaded();
    void usedListLoaded();
    void staticCountryListChanged();
    void staticIpInfoChanged();
    void isShowStaticIpDetailsChanged();
    void popupMenuItemsChanged();
    // Open the context menu with its single entry at `position`.
    void ipMenuRequested(QPointF position);
    // Close the sub-menu and the context menu.
    void ipMenuClosed();

private:
    // The sign-in check of every request: false (and the sign-in dialog)
    // when nobody is signed in.
    bool signedIn();
    QString offerCode() const { return m_staticType == kUsa ? QStringLiteral("us") : QStringLiteral("all"); }
    // What follows the engine's answer to a bind: the messages, the lists
    // and the service's record of the static exit.
    void onBound(const BindResult& result, const PortBinding& binding, bool isLoading, std::function<void(bool)> done);
    QString text(const QString& key) const;

    RequestRepository& m_request;
    AppConfig& m_config;
    PortBindings& m_ports;
    const TranslationMgr& m_texts;
    const HomeHooks& m_hooks;

    int m_staticType = kUsa;
    int m_countryIndex = 0;
    bool m_isShowStaticIpDetails = false;
    RecordList<LineModel> m_staticList;
    RecordList<UsedListModel> m_usedList;
    QList<StaticCountryListModel> m_staticCountryList;
    StaticIpInfoModel m_staticIpInfo;
    LongLeftNavigationViewModel m_navigation;
    LongProxyListSortViewModel m_proxySort;
    LongUsedListSortViewModel m_usedSort;

    // The row of the open context menu.
    QVariantList m_popupMenuItems;
    int m_menuSource = 0;
    std::optional<LineModel> m_menuLine;
    std::optional<UsedListModel> m_menuUsed;
};

}  // namespace halden::app
