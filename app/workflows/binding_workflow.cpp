/*
 * Binds proxy exits to ports and frees them, mostly from a row's menu. showIpMenu keeps the
 * clicked row, and ipMenuAction and choosePopupMenuPort later act on it, so a menu has to be
 * opened before they have anything to work on. A chosen port passes the lists' IP count and
 * reaches bind, which hands a PortBinding to the port list and, on success, has afterBound report
 * it and update today's list. Replies can outlive this object, so the callbacks hold a QPointer.
 */
#include "workflows/binding_workflow.h"

#include "common/macro.h"
#include "http/request_repository.h"
#include "utils/crypto_utils.h"
#include "utils/logger_utils.h"

#include <QPointer>

namespace halden::app {

BindingWorkflow::BindingWorkflow(const WorkflowContext& context, ListsWorkflow& lists, Hooks hooks, QObject* parent)
    : QObject(parent), m_ctx(context), m_lists(lists), m_hooks(std::move(hooks)) {}

// --- the row menu -------------------------------------------------------------

void BindingWorkflow::showIpMenu(double x, double y, Qt::MouseButtons buttons, bool fromMouse,
                                 const std::optional<LineModel>& lineModel,
                                 const std::optional<TodayListModel>& todayListModel,
                                 const std::optional<FavoriteListModel>& favoriteListModel) {
    if (!fromMouse || buttons != Qt::RightButton) return;
    // All three are overwritten, with empty values too, so no row of an earlier menu is left for
    // the actions to find.
    m_menuLine = lineModel;
    m_menuToday = todayListModel;
    m_menuFavorite = favoriteListModel;
    m_popupMenuItems = popupMenuItemsNow();

    // Only the text is translated; the action stays a fixed string because ipMenuAction compares
    // it literally.
    auto item = [this](const QString& key, const QString& action, bool subMenu) {
        return QVariantMap{{QStringLiteral("text"), m_ctx.tr(key)},
                           {QStringLiteral("action"), action},
                           {QStringLiteral("subMenu"), subMenu}};
    };
    const QVariantMap forward = item(QStringLiteral("Forward Port To Proxy"), QStringLiteral("forward"), true);
    QVariantList items;
    if (todayListModel) {
        items = {forward, item(QStringLiteral("Add To Favorites List"), QStringLiteral("favorite"), false)};
    } else if (favoriteListModel && favoriteListModel->online == u"1") {
        items = {forward, item(QStringLiteral("Unfavorite"), QStringLiteral("unfavorite"), false)};
    } else if (favoriteListModel) {
        // A favourite whose `online` is not "1" cannot be forwarded, so removing it is the one
        // entry left.
        items = {item(QStringLiteral("Unfavorite"), QStringLiteral("unfavorite"), false)};
    } else if (lineModel) {
        items = {forward, item(QStringLiteral("Forward ALL Port"), QStringLiteral("forwardAll"), false)};
    }
    m_ipMenuItems = items;
    emit ipMenuChanged();
    if (m_hooks.closePopups) m_hooks.closePopups();
    emit ipMenuRequested(x, y);
}

QVariantList BindingWorkflow::popupMenuItemsNow() const {
    QVariantList items;
    const QString free = m_ctx.tr(QStringLiteral("(free)"));
    const QString used = m_ctx.tr(QStringLiteral("(used)"));
    for (const auto& entry : m_ctx.ports.entries()) {
        const bool bound = entry.isBound();
        // The bare port is kept beside the label: with untranslated texts, a bound port 8001 gives
        // port "8001" and text "8001(used)".
        items.push_back(QVariantMap{{QStringLiteral("port"), entry.port},
                                    {QStringLiteral("text"), entry.port + (bound ? used : free)},
                                    {QStringLiteral("used"), bound}});
    }
    return items;
}

void BindingWorkflow::ipMenuAction(const QString& action) {
    // The row menu stays open here, as the sub-menu belongs beside it; the other actions close it
    // first.
    if (action == u"forward") {
        emit popupMenuRequested();
        return;
    }
    emit ipMenuCloseRequested();
    QPointer<BindingWorkflow> self(this);
    if (action == u"favorite" && m_menuToday) {
        // The first argument is 1 to add and 0 to remove. Missing data is told as an IP that is
        // already a favourite, and the list is fetched again only after an addition.
        collectRequest(1, m_menuToday->ip, [self](const std::optional<Json>& data) {
            if (!self) return;
            if (!data) {
                self->m_ctx.toast.showInfo(self->m_ctx.tr(QStringLiteral("The IP you selected has been favorited")));
            } else {
                self->m_ctx.toast.showSuccess(self->m_ctx.tr(QStringLiteral("IP collection succeeded")));
                self->m_lists.getCollectListRequest(false, {});
            }
        });
    } else if (action == u"unfavorite" && m_menuFavorite) {
        // A favourite's ip is encrypted for the request, while the branch above sends a today
        // row's ip as it stands.
        collectRequest(0, CryptoUtils::tolvaneEncrypto(m_menuFavorite->ip), [self](const std::optional<Json>&) {
            if (!self) return;
            self->m_ctx.toast.showSuccess(self->m_ctx.tr(QStringLiteral("Unfavorite succeeded")));
            self->m_lists.getCollectListRequest(false, {});
        });
    } else if (action == u"forwardAll" && m_menuLine) {
        emit forwardAllChosen(*m_menuLine);
    }
}

void BindingWorkflow::choosePopupMenuPort(const QString& port) {
    emit ipMenuCloseRequested();
    // Copies, because the count can be answered later, when another row's menu may have replaced
    // the members.
    const auto line = m_menuLine;
    const auto today = m_menuToday;
    const auto favorite = m_menuFavorite;
    SetPortType type = SetPortType::other;
    if (favorite) {
        type = SetPortType::fromFavoriteList;
    } else if (today) {
        type = SetPortType::fromTodayList;
    } else if (line) {
        type = SetPortType::formProxyList;
    }
    QPointer<BindingWorkflow> self(this);
    m_lists.getIpsNumber(true, false, [self, port, type, line, today, favorite](Outcome<qint64> outcome) {
        // A failed count ends here, after the request layer's toast.
        if (!self || outcome.failed()) return;
        self->bind(port, type, line, today, favorite, true, false, {});
    });
}

// --- the one bind path --------------------------------------------------------

void BindingWorkflow::bind(const QString& port, SetPortType type, const std::optional<LineModel>& line,
                           const std::optional<TodayListModel>& today,
                           const std::optional<FavoriteListModel>& favorite, bool isLoading, bool quietTransport,
                           std::function<void(BindResult)> done) {
    PortBinding binding = PortBinding::line(port, line, today, favorite);
    binding.type = type == SetPortType::formProxyList      ? 1
                   : type == SetPortType::fromTodayList    ? 2
                   : type == SetPortType::fromFavoriteList ? 3
                                                           : 0;
    // A favourite row on its own leaves the code empty, and afterBound reports it that way.
    const QString code = line ? line->code : today ? today->code : QString();
    ToastLayer& toast = m_ctx.toast;
    // Shown before the call, so the dismiss in the reply cannot come ahead of it.
    if (isLoading) toast.showLoading();
    QPointer<BindingWorkflow> self(this);
    m_ctx.ports.bind(binding, [self, binding, type, code, isLoading, quietTransport, done, &toast](BindResult result) {
        if (self && isLoading) toast.dismiss();
        if (!self) {
            // `done` runs even when this object is gone, so a caller that chains binds is not left
            // waiting; nothing of the object is touched on this path.
            if (done) done(result);
            return;
        }
        if (result.outcome == BindOutcome::Unreachable) {
            if (isLoading) self->repository().logOperateRequest(operate::ExtractIpFailed);
            // Does not depend on isLoading: a bind without a spinner still tells that the engine
            // was unreachable, unless quietTransport is set or the type is `other`. A refusal, in
            // the next branch, is told only with isLoading.
            if (type != SetPortType::other && !quietTransport) toast.showError(result.message);
        } else if (!result.bound()) {
            if (result.unreadable) Logger::write(QStringLiteral("the engine's reply to a binding is unreadable"), true);
            if (isLoading) {
                // A failure the user must be able to tell from a success.
                toast.showInfo(result.unreadable ? self->m_ctx.tr(QStringLiteral("Data parsing error!"))
                                                 : result.message);
                self->repository().logOperateRequest(operate::ExtractIpFailed);
            }
        } else if (type != SetPortType::other) {
            self->afterBound(binding, type, code, isLoading);
        }
        if (done) done(result);
    });
}

// Today's list is brought up to date in two ways. After a today or favourite row it is fetched
// again from the service; after a line row an entry is built here and put in front at once,
// without waiting for the report.
void BindingWorkflow::afterBound(const PortBinding& binding, SetPortType type, const QString& code,
                                 bool isLoading) {
    if (isLoading) {
        m_ctx.toast.showSuccess(m_ctx.tr(QStringLiteral("Extract Ip Success")));
        repository().logOperateRequest(operate::ExtractIpSuccess);
    }
    // One timestamp serves the report and the local entry, so both describe the same bind.
    const QString bindTime = QString::number(m_ctx.options.now());
    const PortSources& from = binding.sources;
    const QString state = from.lineModel    ? from.lineModel->state
                          : from.todayListModel ? from.todayListModel->state
                          : from.favoriteListModel ? from.favoriteListModel->state
                                                   : QString();
    const TodayReport report{binding.sn, binding.server, binding.port, bindTime,    binding.ip,
                             code,       state,          binding.city, binding.area};
    if (type != SetPortType::formProxyList) {
        QPointer<BindingWorkflow> self(this);
        // Fetched from the report's callback, since a list asked for earlier might not hold this
        // bind yet.
        repository().putTodayListRequest(report, [self] {
            if (self) self->m_lists.getTodayListRequest(false, {});
        });
        return;
    }
    if (isLoading) m_lists.getLineListRequest(ListsWorkflow::LineListArgs{}, {});
    repository().putTodayListRequest(report, {});
    // Type formProxyList has to come with a line record in the binding's sources; it is
    // dereferenced without a check.
    const LineModel& line = *from.lineModel;
    TodayListModel entry;
    entry.sn = binding.sn;
    entry.server = binding.server;
    // Encrypted because ipMenuAction passes a today row's ip to collectRequest unchanged.
    entry.ip = CryptoUtils::tolvaneEncrypto(binding.ip);
    entry.bind_time = bindTime;
    entry.country = line.country;
    entry.code = code;
    entry.state = state;
    entry.city = binding.city;
    entry.area = binding.area;
    entry.isp = line.isp.value_or(QString());
    entry.postal = line.postal.value_or(QString());
    entry.online = QStringLiteral("1");
    entry.forward = binding.forward;
    m_lists.prependToday(entry);
}

// --- freeing and copying ------------------------------------------------------

void BindingWorkflow::freeWith(const std::function<void(std::function<void(QString)>)>& call) {
    // `call` starts the free and is given the function to run at its end. An empty string there
    // means success, which shows nothing beyond the spinner going away.
    ToastLayer& toast = m_ctx.toast;
    toast.showLoading();
    QPointer<BindingWorkflow> self(this);
    call([self, &toast](const QString& error) {
        if (!self) return;
        toast.dismiss();
        if (!error.isEmpty()) toast.showError(error);
    });
}

void BindingWorkflow::freePort(const QString& port) {
    freeWith([this, port](auto done) { m_ctx.ports.free(port, done); });
}

void BindingWorkflow::freeAllPort() {
    freeWith([this](auto done) { m_ctx.ports.freeAll(true, done); });
}

// The deviceIp hook has to be set: here and in copyAll it is called without the check that
// closePopups gets.
void BindingWorkflow::copyPort(const QString& port) { copyText(m_hooks.deviceIp() + u':' + port); }

void BindingWorkflow::copyText(const QString& text) {
    m_ctx.options.copyToClipboard(text);
    m_ctx.toast.showSuccess(m_ctx.tr(QStringLiteral("Copy success!")));
}

void BindingWorkflow::copyAll() {
    QString text;
    const QString device = m_hooks.deviceIp();
    // Each bound port gets its own line with a closing newline: 8001 and 8002 give two lines with
    // the same address. With none bound the text is empty.
    for (const auto& entry : m_ctx.ports.storedBound()) text += device + u':' + entry.port + u'\n';
    copyText(text);
}

void BindingWorkflow::collectRequest(qint64 collect, const QString& ip,
                                     std::function<void(const std::optional<Json>&)> result) {
    // Without a sign-in `result` is never called, so a caller cannot count on it to finish its
    // work.
    if (!m_ctx.requireSignIn()) return;
    repository().collectRequest(collect, ip, std::move(result));
}

}  // namespace halden::app
