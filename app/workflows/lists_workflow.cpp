/*
 * Fetches the lists, the remaining IP count and the local address through the repository and puts
 * the answers into members of this object. Answers arrive in callbacks that hold a QPointer, so a
 * late one leaves a destroyed workflow alone. A list fetched anew replaces the old one and clears
 * its sort. Today's list also goes to storage and decides which rotating ports are freed.
 * m_isLineListLoading doubles as the gate for loading more lines, together with m_isLoadingMore.
 */
#include "workflows/lists_workflow.h"

#include "http/request_repository.h"
#include "pages/home/viewModel/favorite_list_sort_view_model.h"
#include "pages/home/viewModel/home_search_view_model.h"
#include "pages/home/viewModel/proxy_list_sort_view_model.h"
#include "pages/home/viewModel/today_list_sort_view_model.h"
#include "ports/port_bindings.h"
#include "utils/crypto_utils.h"

#include <QPointer>

#include <algorithm>

namespace halden::app {

namespace {

// A bind time: whole seconds since the epoch, as decimal text.
std::optional<qint64> bindTimeOf(const TodayListModel& entry) {
    // Text that is empty or not a number gives no value rather than 0, because the callers differ:
    // sorting counts it as 0, while the 24-hour filter and the expiry keep such an entry.
    bool ok = false;
    const qint64 t = entry.bind_time.trimmed().toLongLong(&ok);
    if (!ok) return std::nullopt;
    return t;
}

// The latest bind time first; entries of the same second (or without a
// readable time) keep their order.
QList<TodayListModel> newestFirst(QList<TodayListModel> entries) {
    // Strictly greater, as a sort comparator must never put equal items before each other. Times
    // 100, 300, unreadable, 200 come out as 300, 200, 100, unreadable.
    std::stable_sort(entries.begin(), entries.end(), [](const TodayListModel& a, const TodayListModel& b) {
        return bindTimeOf(a).value_or(0) > bindTimeOf(b).value_or(0);
    });
    return entries;
}

// The service's list (oldest first), newest first.
QList<TodayListModel> newestFirstOfService(const QList<TodayListModel>& received) {
    // Reversing first settles ties: of two entries bound in the same second, the one the service
    // listed later ends up on top.
    return newestFirst(QList<TodayListModel>(received.crbegin(), received.crend()));
}

}  // namespace

// The context and the search model are held by reference, so both must outlive this object. The
// record lists and sort models are its children and go with it.
ListsWorkflow::ListsWorkflow(const WorkflowContext& context, HomeSearchViewModel& search,
                             std::function<bool()> expiryPaused, QObject* parent)
    : QObject(parent),
      m_ctx(context),
      m_search(search),
      m_expiryPaused(std::move(expiryPaused)),
      m_lineList(new RecordList<LineModel>(this)),
      m_todayList(new RecordList<TodayListModel>(this)),
      m_favoriteList(new RecordList<FavoriteListModel>(this)),
      m_proxySort(new ProxyListSortViewModel(this)),
      m_todaySort(new TodayListSortViewModel(this)),
      m_favoriteSort(new FavoriteListSortViewModel(this)) {}

void ListsWorkflow::setIsLineListLoading(bool v) {
    if (m_isLineListLoading == v) return;
    m_isLineListLoading = v;
    emit isLineListLoadingChanged();
}

void ListsWorkflow::setLineListScrollOffset(double v) {
    if (m_lineListScrollOffset == v) return;
    m_lineListScrollOffset = v;
    emit lineListScrollOffsetChanged();
}

// Capping makes positions past the header strip look alike: a report of 250 is stored as 104, and
// a following 300 emits no change signal.
void ListsWorkflow::setLineListScrollPosition(double offset) {
    setLineListScrollOffset(offset > kMaxScrollOffset ? kMaxScrollOffset : offset);
}

void ListsWorkflow::setIpsNumber(int v) {
    if (m_ipsNumber == v) return;
    m_ipsNumber = v;
    emit ipsNumberChanged();
}

void ListsWorkflow::loadStoredToday() {
    auto today = m_ctx.storage.getTodayList();
    if (!today) return;
    removeMoreThan24(*today);
    // A list stored oldest first (as earlier versions did) is shown the
    // same way.
    m_todayList->reset(newestFirst(*today));
}

void ListsWorkflow::loadAll() {
    getIpsNumber(false, true, {});
    getLineListRequest(LineListArgs{false, true, kPageSize, {}}, {});
    getTodayListRequest(false, {});
    getCollectListRequest(false, {});
}

std::optional<LineFilters> ListsWorkflow::lineLoadStarts(const Done<QList<LineModel>>& done) {
    // Lifts the gate that a short page may have left closed, so that load-more can work again.
    setIsLineListLoading(false);
    const LineFilters filters = m_search.searchFilters();
    if (m_ctx.requireSignIn()) return filters;
    // A caller waiting gets an empty page.
    if (done) done(Outcome<QList<LineModel>>{QList<LineModel>{}, nullptr});
    return std::nullopt;
}

// Loads a first page and replaces the list. With `isExtract`, or on failure, the shown list, its
// sort and `successBlock` are left alone and the outcome goes to `done` as it came.
void ListsWorkflow::getLineListRequest(const LineListArgs& args, Done<QList<LineModel>> done) {
    const auto filters = lineLoadStarts(done);
    if (!filters) return;
    QPointer<ListsWorkflow> self(this);
    repository().getLineListRequest(
        *filters, args.num, args.isLoading, {}, {}, [self, args, done](Outcome<QList<LineModel>> outcome) {
            if (!self || outcome.failed() || args.isExtract) {
                if (done) done(std::move(outcome));
                return;
            }
            // The service's own "ping" is kept as it came (none stays none).
            const QList<LineModel> lines = outcome.value.value_or(QList<LineModel>{});
            // Fewer lines than a full page means nothing more to fetch, so the flag is set
            // although no load is running: after 37 lines lineListEndReached returns at once,
            // after 100 it may ask for more.
            if (lines.size() < kPageSize) {
                self->setIsLineListLoading(true);
                // The stored offset goes to 0 before `successBlock` runs, so a loud refresh does
                // not then ask for a scroll to 104 as well.
                if (self->m_lineListScrollOffset > 0) {
                    self->setLineListScrollOffset(0);
                    emit self->lineListScrollToTopRequested();
                }
            }
            self->m_lineList->reset(lines);
            self->m_proxySort->clearSort();
            if (args.successBlock) args.successBlock(lines);
            if (done) done(Outcome<QList<LineModel>>{lines, nullptr});
        });
}

void ListsWorkflow::loadMoreLineListRequest(Done<QList<LineModel>> done) {
    const auto filters = lineLoadStarts(done);
    if (!filters) return;
    QPointer<ListsWorkflow> self(this);
    repository().getLineListRequest(*filters, kPageSize, true, {}, {}, [self, done](Outcome<QList<LineModel>> outcome) {
        if (self && outcome.value) self->m_lineList->append(*outcome.value);
        if (done) done(std::move(outcome));
    });
}

// Two flags are needed: lineLoadStarts clears m_isLineListLoading as the load begins, so
// m_isLoadingMore is what stops a second end-of-list event from fetching again before the answer.
void ListsWorkflow::lineListEndReached() {
    if (m_isLineListLoading || m_isLoadingMore) return;
    m_isLoadingMore = true;
    setIsLineListLoading(true);
    QPointer<ListsWorkflow> self(this);
    // When nobody is signed in, this callback runs before the call returns, with an empty page.
    // Without that answer m_isLoadingMore would stay set and block further loading.
    loadMoreLineListRequest([self](Outcome<QList<LineModel>>) {
        if (!self) return;
        self->m_isLoadingMore = false;
        self->setIsLineListLoading(false);
    });
}

// Storage gets the whole received list; the screen, the expiry and `success` get the part within
// 24 hours, the last two in the service's order.
void ListsWorkflow::getTodayListRequest(bool isLoading, std::function<void(const QList<TodayListModel>&)> success) {
    if (!m_ctx.requireSignIn()) return;
    QPointer<ListsWorkflow> self(this);
    repository().getTodayListRequest(isLoading, [self, success](const QList<TodayListModel>& received) {
        if (!self) return;
        // The service lists the oldest first; stored and shown newest first.
        self->m_ctx.storage.updateTodayList(newestFirstOfService(received));
        QList<TodayListModel> entries = received;
        self->removeMoreThan24(entries);
        self->m_todayList->reset(newestFirstOfService(entries));
        self->expireBindings(entries);
        self->m_todaySort->clearSort();
        if (success) success(entries);
    });
}

void ListsWorkflow::getCollectListRequest(bool isLoading,
                                          std::function<void(const QList<FavoriteListModel>&)> success) {
    if (!m_ctx.requireSignIn()) return;
    QPointer<ListsWorkflow> self(this);
    repository().getCollectListRequest(isLoading, [self, success](const QList<FavoriteListModel>& list) {
        if (!self) return;
        self->m_favoriteList->reset(list);
        self->m_favoriteSort->clearSort();
        if (success) success(list);
    });
}

void ListsWorkflow::searchLineList() {
    const LineFilters filters = m_search.searchFilters();
    // Empty fields are logged as "all": a search for country US alone is logged as US-all-all.
    auto orAll = [](const QString& text) { return text.isEmpty() ? QStringLiteral("all") : text; };
    repository().logOperateRequest(QStringLiteral("click_search"),
                                   orAll(filters.country) + u'-' + orAll(filters.state) + u'-' + orAll(filters.city));
    QPointer<ListsWorkflow> self(this);
    LineListArgs args;
    args.isLoading = true;
    // Runs only after a successful load, so a failed request does not show the message about an
    // empty list.
    args.successBlock = [self](const QList<LineModel>& lines) {
        if (!self) return;
        if (!lines.isEmpty()) {
            self->m_ctx.toast.showSuccess(self->m_ctx.tr(QStringLiteral("ProxyList search success")));
        } else {
            self->m_ctx.toast.showInfo(self->m_ctx.tr(
                QStringLiteral("Proxy list is empty, please check if the search criteria you enter are correct")));
        }
    };
    getLineListRequest(args, {});
}

void ListsWorkflow::refresh(List list, bool loud) {
    QPointer<ListsWorkflow> self(this);
    auto told = [self, loud](const char* message) {
        if (self && loud) self->m_ctx.toast.showSuccess(self->m_ctx.tr(QString::fromUtf8(message)));
    };
    switch (list) {
    case List::Lines: {
        LineListArgs args;
        args.isLoading = loud;
        args.successBlock = [self, told, loud](const QList<LineModel>&) {
            told("Proxylist refreshed successfully");
            // The offset is capped at 104, so reaching it means the header strip is out of view;
            // the scroll goes back to the start of the lines without bringing the strip back.
            if (self && loud && self->m_lineListScrollOffset >= kMaxScrollOffset) {
                emit self->lineListScrollRequested(kMaxScrollOffset);
            }
        };
        getLineListRequest(args, {});
        break;
    }
    case List::Today:
        getTodayListRequest(loud, [told](const QList<TodayListModel>&) { told("Todaylist refreshed successfully"); });
        break;
    case List::Favorites:
        getCollectListRequest(loud, [told](const QList<FavoriteListModel>&) {
            told("Succeeded in obtaining the favorites list.");
        });
        break;
    }
}

// Without a sign-in the caller gets 0 with no error, and the count on display stays as it was.
void ListsWorkflow::getIpsNumber(bool isLoading, bool isShowSuccessLoading, Done<qint64> done) {
    if (!m_ctx.requireSignIn()) {
        if (done) done(Outcome<qint64>{0, nullptr});
        return;
    }
    QPointer<ListsWorkflow> self(this);
    repository().getIpsNumberRequest(
        isLoading,
        [self, isLoading, isShowSuccessLoading](qint64 count) {
            if (!self) return;
            self->setIpsNumber(static_cast<int>(count));
            if (isLoading && isShowSuccessLoading) {
                self->m_ctx.toast.showSuccess(
                    self->m_ctx.tr(QStringLiteral("The number of remaining IPs was successfully obtained")));
            }
        },
        {}, std::move(done));
}

void ListsWorkflow::checkIp(bool isLoading) {
    QPointer<ListsWorkflow> self(this);
    repository().checkIpRequest(
        isLoading,
        [self, isLoading](const QString& ip) {
            if (!self) return;
            if (isLoading) {
                self->m_ctx.toast.showSuccess(
                    self->m_ctx.tr(QStringLiteral("The local IP address is refreshed successfully")));
            }
            if (self->m_localIp != ip) {
                self->m_localIp = ip;
                emit self->localIpChanged();
            }
            if (self->m_isCheckIpFailed) {
                self->m_isCheckIpFailed = false;
                emit self->isCheckIpFailedChanged();
            }
        },
        [self](int code, const QString&) {
            // Only code -1 marks the check as failed; other codes change nothing, and the last
            // known address stays in place either way.
            if (self && code == -1 && !self->m_isCheckIpFailed) {
                self->m_isCheckIpFailed = true;
                emit self->isCheckIpFailedChanged();
            }
        });
}

void ListsWorkflow::prependToday(const TodayListModel& entry) {
    m_ctx.storage.addTodayList(entry);
    m_todayList->prepend(entry);
}

// An age of exactly 86400 seconds stays and 86401 goes. Entries without a readable time stay too,
// as their age is unknown.
void ListsWorkflow::removeMoreThan24(QList<TodayListModel>& entries) const {
    const qint64 now = m_ctx.options.now();
    entries.removeIf([now](const TodayListModel& entry) {
        const auto bound = bindTimeOf(entry);
        return bound && now - *bound > kTodayWindow;
    });
}

// Builds the list of exits to spare and leaves the freeing to the port bindings, which get the
// same lifetime. An age of 21599 seconds spares an exit, 21600 does not. Without an
// `m_expiryPaused` callback the expiry always runs.
void ListsWorkflow::expireBindings(const QList<TodayListModel>& entries) {
    if (m_expiryPaused && m_expiryPaused()) return;
    const qint64 now = m_ctx.options.now();
    QStringList recentIps;
    for (const auto& entry : entries) {
        const auto bound = bindTimeOf(entry);
        // An unreadable bind time cannot prove a binding old: it keeps it.
        if (!bound || now - *bound < kBindLifetime) recentIps << CryptoUtils::tolvaneDecrypto(entry.ip);
    }
    m_ctx.ports.expireRotating(recentIps, kBindLifetime);
}

// Worked out from the clock at each call, so a row can turn unusable as time passes without a new
// list. A row out of range is not usable.
bool ListsWorkflow::todayRowUsable(int row) {
    if (row < 0 || row >= m_todayList->count()) return false;
    TodayListModel record = m_todayList->at(row);
    bool boundOk = false;
    const qint64 bindTime = record.bind_time.toLongLong(&boundOk);
    const bool usable = record.online == u"1" && boundOk && m_ctx.options.now() - bindTime < kBindLifetime;
    // Replaced only when the value differs, so repeated calls do not touch the model each time.
    if (record.usable != usable) {
        record.usable = usable;
        m_todayList->replace(row, record);
    }
    return usable;
}

}  // namespace halden::app
