// The lists of the ISP pages and what feeds them: the line list (pages,
// load-more, search, scroll position), today's list (newest first, the
// 24-hour window, the 6-hour expiry of rotating bindings), the favourites,
// the remaining IP count and the local address. One refresh action serves
// the three "Refresh" buttons and the refresh timers.
#pragma once

#include "http/http_request.h"
#include "http/request_repository.h"
#include "model/favorite_list_model.h"
#include "model/line_model.h"
#include "model/today_list_model.h"
#include "pages/common/record_list_model.h"
#include "workflows/workflow_context.h"

#include <QObject>

#include <functional>

namespace halden::app {

class FavoriteListSortViewModel;
class HomeSearchViewModel;
class ProxyListSortViewModel;
class TodayListSortViewModel;

class ListsWorkflow : public QObject {
    Q_OBJECT
public:
    // The scroll offset at which the header strip has scrolled away.
    static constexpr double kMaxScrollOffset = 104.0;
    static constexpr qint64 kBindLifetime = 21600;  // 6 hours
    static constexpr qint64 kTodayWindow = 86400;   // 24 hours
    static constexpr int kPageSize = 100;

    enum class List { Lines, Today, Favorites };

    struct LineListArgs {
        bool isExtract = false;
        bool isLoading = false;
        int num = kPageSize;
        std::function<void(const QList<LineModel>&)> successBlock;
    };

    // `expiryPaused`: while it answers true (a forward-all run), a today
    // list that arrives frees no port.
    ListsWorkflow(const WorkflowContext& context, HomeSearchViewModel& search, std::function<bool()> expiryPaused,
                  QObject* parent = nullptr);

    RecordList<LineModel>* lineList() const { return m_lineList; }
    RecordList<TodayListModel>* todayList() const { return m_todayList; }
    RecordList<FavoriteListModel>* favoriteList() const { return m_favoriteList; }
    ProxyListSortViewModel* proxyListSort() const { return m_proxySort; }
    TodayListSortViewModel* todayListSort() const { return m_todaySort; }
    FavoriteListSortViewModel* favoriteListSort() const { return m_favoriteSort; }

    bool isLineListLoading() const { return m_isLineListLoading; }
    void setIsLineListLoading(bool v);
    double lineListScrollOffset() const { return m_lineListScrollOffset; }
    // The line list's scroll position, as the list reports it.
    void setLineListScrollPosition(double offset);
    int ipsNumber() const { return m_ipsNumber; }
    void setIpsNumber(int v);
    QString localIp() const { return m_localIp; }
    bool isCheckIpFailed() const { return m_isCheckIpFailed; }

    // Today's list as stored by the last run (the 24-hour window applied).
    void loadStoredToday();
    // Everything a signed-in user sees, loaded quietly.
    void loadAll();

    void getLineListRequest(const LineListArgs& args, Done<QList<LineModel>> done);
    void loadMoreLineListRequest(Done<QList<LineModel>> done);
    void lineListEndReached();
    void getTodayListRequest(bool isLoading, std::function<void(const QList<TodayListModel>&)> success);
    void getCollectListRequest(bool isLoading, std::function<void(const QList<FavoriteListModel>&)> success);
    // The search button: logs the search, loads the lines and says whether
    // any came.
    void searchLineList();
    // The one refresh action: a "Refresh" button (`loud`: spinner and
    // message) or a refresh timer's tick (quiet).
    void refresh(List list, bool loud);
    void getIpsNumber(bool isLoading, bool isShowSuccessLoading, Done<qint64> done);
    void checkIp(bool isLoading);

    // A binding from the line list: at the top of today's list, and stored.
    void prependToday(const TodayListModel& entry);
    void removeMoreThan24(QList<TodayListModel>& entries) const;
    // Rotating bindings whose exit is not in `entries` and not bound here
    // in the last 6 hours are freed (not during a forward-all run).
    void expireBindings(const QList<TodayListModel>& entries);
    // Whether today row `row` is usable now (online and bound less than 6
    // hours ago); the row's record keeps the value for sorting.
    bool todayRowUsable(int row);

signals:
    void isLineListLoadingChanged();
    void lineListScrollOffsetChanged();
    void ipsNumberChanged();
    void localIpChanged();
    void isCheckIpFailedChanged();
    // The line list goes back to its top; to this scroll offset.
    void lineListScrollToTopRequested();
    void lineListScrollRequested(double offset);

private:
    void setLineListScrollOffset(double v);
    // The start of a line-list load: the search's filters, or none (the
    // sign-in dialog, and an empty page for `done`) when nobody is signed in.
    std::optional<LineFilters> lineLoadStarts(const Done<QList<LineModel>>& done);
    RequestRepository& repository() const { return m_ctx.repository(); }

    const WorkflowContext& m_ctx;
    HomeSearchViewModel& m_search;
    std::function<bool()> m_expiryPaused;
    RecordList<LineModel>* m_lineList;
    RecordList<TodayListModel>* m_todayList;
    RecordList<FavoriteListModel>* m_favoriteList;
    ProxyListSortViewModel* m_proxySort;
    TodayListSortViewModel* m_todaySort;
    FavoriteListSortViewModel* m_favoriteSort;
    bool m_isLineListLoading = false;
    bool m_isLoadingMore = false;
    double m_lineListScrollOffset = 0.0;
    int m_ipsNumber = 0;
    QString m_localIp = QStringLiteral("----");
    bool m_isCheckIpFailed = false;
};

}  // namespace halden::app
