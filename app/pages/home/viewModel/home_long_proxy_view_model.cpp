/*
 * Drives the static-exit mode, from loading its lists to binding one exit to a local port.
 * Requests check the sign-in first, then go to the repository, and their replies replace the
 * members that the screens read through signals. A context-menu press stores its row and the port
 * items. The later port choice reads them back and goes through setPortSession to the engine,
 * whose answer ends in onBound. So showIpMenu has to run before choosePopupMenuItem, and the offer
 * type must be set before a load, because the request takes its code from it.
 */
#include "pages/home/viewModel/home_long_proxy_view_model.h"

#include "common/config.h"
#include "http/request_repository.h"
#include "lang/translation_mgr.h"
#include "utils/crypto_utils.h"

#include <QPointer>
#include <QRegularExpression>
#include <QVariantMap>

#include <algorithm>
#include <limits>

namespace halden::app {

namespace {

// This entry heads the country list at index 0. getStaticListRequest leaves that index out, so the
// text "ALL" is not sent as a country code.
StaticCountryListModel allEntry() {
    const QString all = QStringLiteral("ALL");
    return {all, all, all};
}

}  // namespace

HomeLongProxyViewModel::HomeLongProxyViewModel(RequestRepository& request, AppConfig& config,
                                               PortBindings& ports, const TranslationMgr& texts,
                                               const HomeHooks& hooks, QObject* parent)
    : QObject(parent), m_request(request), m_config(config), m_ports(ports), m_texts(texts), m_hooks(hooks) {
    // An open port sub-menu follows a language switch like every other text.
    connect(&m_texts, &TranslationMgr::localeChanged, this, [this] {
        // The items hold finished, translated text, so they must be built again. An empty list has
        // nothing to translate.
        if (m_popupMenuItems.isEmpty()) return;
        m_popupMenuItems = getPopupMenuItems();
        emit popupMenuItemsChanged();
    });
}

QString HomeLongProxyViewModel::text(const QString& key) const { return m_texts.text(key); }

// --- state ---

void HomeLongProxyViewModel::setStaticType(int type) {
    // Only the choice changes here. The static list keeps the former offer's rows until a load
    // such as the one in chooseStaticType replaces them.
    if (type == m_staticType) return;
    m_staticType = type;
    emit staticTypeChanged();
    emit staticIpInfoChanged();  // the remaining count and packages follow the offer
}

void HomeLongProxyViewModel::setCountryIndex(int index) {
    if (index == m_countryIndex) return;
    m_countryIndex = index;
    emit countryIndexChanged();
}

void HomeLongProxyViewModel::setShowStaticIpDetails(bool show) {
    if (show == m_isShowStaticIpDetails) return;
    m_isShowStaticIpDetails = show;
    emit isShowStaticIpDetailsChanged();
}

QVariantList HomeLongProxyViewModel::staticCountryListData() const {
    QVariantList out;
    for (const auto& c : m_staticCountryList) {
        out << QVariantMap{{"country", c.country}, {"code", c.code}, {"name", c.name}};
    }
    return out;
}

int HomeLongProxyViewModel::remainingCount() const {
    // An absent count reads as 0. The clamp keeps the narrowing cast in range: 3000000000 becomes
    // 2147483647 instead of wrapping to a negative number, which choosePopupMenuItem would take
    // for used up.
    const auto& count = m_staticType == kUsa ? m_staticIpInfo.us_ip : m_staticIpInfo.all_ip;
    return static_cast<int>(std::clamp<qint64>(count.value_or(0), std::numeric_limits<int>::min(),
                                               std::numeric_limits<int>::max()));
}

QVariantList HomeLongProxyViewModel::staticPackages() const {
    QVariantList out;
    const auto& packages = m_staticType == kUsa ? m_staticIpInfo.us : m_staticIpInfo.all;
    // value_or returns a list of its own, which the loop keeps alive, so an absent package list
    // simply gives no rows.
    for (const auto& p : packages.value_or(QList<StaticIpInfoListModel>{})) {
        out << QVariantMap{{"id", p.id}, {"pak_name", p.pak_name}, {"balance", p.balance}, {"is_top", p.is_top}};
    }
    return out;
}

void HomeLongProxyViewModel::setStaticList(QList<LineModel> list) {
    // The rows are replaced and the sort cleared before the signal, so a listener finds both
    // already in their new state.
    m_staticList.reset(std::move(list));
    m_proxySort.clearSort();
    emit staticListLoaded();
}

void HomeLongProxyViewModel::setUsedList(QList<UsedListModel> list) {
    m_usedList.reset(std::move(list));
    m_usedSort.clearSort();
    emit usedListLoaded();
}

// --- requests ---

bool HomeLongProxyViewModel::signedIn() {
    if (m_config.getIsLogin()) return true;
    m_hooks.callShowLoginPage();
    return false;
}

void HomeLongProxyViewModel::initialize() {
    // The four replies may land in any order, and each fills its own member. When nobody is signed
    // in, each call would invoke the sign-in hook again.
    getStaticListRequest(false);
    getStaticUsedListRequest(false);
    getStaticCountryListRequest();
    getStaticIpInfoRequest(false);
}

void HomeLongProxyViewModel::getStaticListRequest(bool isLoading) {
    if (!signedIn()) return;
    QString country;
    // The country stays empty for the USA offer, for the "ALL" entry at index 0 and for an index
    // outside the loaded list: with 3 entries, index 3 fails the last test. The index survives a
    // switch to the USA offer and counts again afterwards.
    if (m_staticType != kUsa && m_countryIndex >= 1 && m_countryIndex < m_staticCountryList.size()) {
        country = m_staticCountryList[m_countryIndex].code;
    }
    // The pointer turns null when the view model is destroyed, so a late reply is dropped instead
    // of reaching a dead object.
    QPointer<HomeLongProxyViewModel> self(this);
    // The service's own pings are kept as sent.
    m_request.staticListRequest(offerCode(), country, isLoading, [self](const QList<LineModel>& list) {
        if (self) self->setStaticList(list);
    });
}

void HomeLongProxyViewModel::getStaticUsedListRequest(bool isLoading) {
    if (!signedIn()) return;
    QPointer<HomeLongProxyViewModel> self(this);
    m_request.staticUsedRequest(isLoading, [self](const QList<UsedListModel>& list) {
        if (!self) return;
        QList<UsedListModel> reversed(list.rbegin(), list.rend());
        self->setUsedList(std::move(reversed));
    });
}

void HomeLongProxyViewModel::getStaticCountryListRequest() {
    if (!signedIn()) return;
    QPointer<HomeLongProxyViewModel> self(this);
    m_request.countryListRequest([self](const QList<StaticCountryListModel>& list) {
        if (!self) return;
        self->m_staticCountryList = list;
        // The entry goes in before the signal, so index 0 means "ALL" whenever a listener looks,
        // and reply entry n sits at index n + 1.
        self->m_staticCountryList.prepend(allEntry());
        emit self->staticCountryListChanged();
    });
}

void HomeLongProxyViewModel::getStaticIpInfoRequest(bool isLoading) {
    if (!signedIn()) return;
    QPointer<HomeLongProxyViewModel> self(this);
    m_request.staticInfoRequest(isLoading, [self](const StaticIpInfoModel& info) {
        if (!self) return;
        self->m_staticIpInfo = info;
        emit self->staticIpInfoChanged();
    });
}

void HomeLongProxyViewModel::putStaticRequest(const QString& ip, std::function<void()> done) {
    if (!signedIn()) {
        // Nothing reported; a bind waiting for it goes on.
        if (done) done();
        return;
    }
    // The page is read when the report is sent, not when the bind began, so changing page in
    // between changes this value.
    const qint64 useType = m_navigation.isShown(LongLeftNavigationViewModel::kProxyList) ? 1 : 2;
    // The outcome is not examined, so `done` runs whatever it holds. Only `done` is captured,
    // which leaves it to the caller to guard its own object, as onBound does.
    m_request.putStaticRequest(ip, offerCode(), useType, [done = std::move(done)](Outcome<Json>) {
        if (done) done();
    });
}

void HomeLongProxyViewModel::userSetStaticRequest(qint64 id) {
    if (!signedIn()) return;
    QPointer<HomeLongProxyViewModel> self(this);
    m_request.userSetStaticRequest(id, [self](Outcome<Json>) {
        if (self) self->getStaticIpInfoRequest(false);
    });
}

void HomeLongProxyViewModel::chooseStaticType(int type) {
    // The type comes first because the request reads it. Choosing the current type again emits
    // nothing but still reloads the list.
    setStaticType(type);
    getStaticListRequest(m_navigation.isShown(LongLeftNavigationViewModel::kProxyList));
}

void HomeLongProxyViewModel::chooseCountry(int index) {
    setCountryIndex(index);
    getStaticListRequest(true);
}

void HomeLongProxyViewModel::showStaticIpDetails() {
    if (!m_config.getIsLogin()) {
        m_hooks.callShowLoginPage();
        return;
    }
    setShowStaticIpDetails(true);
    m_hooks.callCloseAllPopupView();
}

// --- context menu ---

void HomeLongProxyViewModel::pressRow(int source, int row, int buttons, QPointF position) {
    if (source == FromStaticList && row >= 0 && row < m_staticList.count()) {
        showIpMenu(buttons, position, source, m_staticList.at(row), std::nullopt);
    } else if (source == FromUsedList && row >= 0 && row < m_usedList.count()) {
        if (m_usedList.at(row).is_expire != 0) {
            m_request.request().toast().showError(text(QStringLiteral("Line expired")));
            return;
        }
        showIpMenu(buttons, position, source, std::nullopt, m_usedList.at(row));
    }
}

void HomeLongProxyViewModel::showIpMenu(int buttons, QPointF position, int source,
                                        const std::optional<LineModel>& lineModel,
                                        const std::optional<UsedListModel>& usedListModel) {
    // The whole button mask is compared: left and right held together give 1 + 2 = 3, which is not
    // 2, so no menu opens.
    if (buttons != Qt::RightButton) return;
    m_menuSource = source;
    // Copies of the row are kept rather than its index, since a reload while the menu is open may
    // move or remove it.
    m_menuLine = lineModel;
    m_menuUsed = usedListModel;
    m_popupMenuItems = getPopupMenuItems();
    emit popupMenuItemsChanged();
    m_hooks.callCloseAllPopupView();
    emit ipMenuRequested(position);
}

QVariantList HomeLongProxyViewModel::getPopupMenuItems() const {
    QVariantList items;
    const QString freeText = text(QStringLiteral("(free)"));
    const QString usedText = text(QStringLiteral("(used)"));
    for (const auto& entry : m_ports.entries()) {
        const bool used = entry.isBound();
        // The bare port travels beside the label, so choosing an item does not have to take the
        // translated text apart.
        items << QVariantMap{{"port", entry.port}, {"text", entry.port + (used ? usedText : freeText)}, {"isUsed", used}};
    }
    return items;
}

void HomeLongProxyViewModel::choosePopupMenuItem(int index) {
    // Emitted before the checks, so the menus close even when the index is bad or the count is
    // used up.
    emit ipMenuClosed();
    if (index < 0 || index >= m_popupMenuItems.size()) return;
    // The count comes from the last summary reply and is 0 until one has arrived.
    if (remainingCount() < 1) {
        m_request.request().toast().showInfo(text(QStringLiteral("Your IP number has been used up, please renew.")));
        return;
    }
    const QString port = m_popupMenuItems[index].toMap().value("port").toString();
    setPortSession(port, m_menuSource, true, m_menuLine, m_menuUsed);
}

// --- binding ---

void HomeLongProxyViewModel::setPortSession(const QString& port, int source, bool isLoading,
                                            const std::optional<LineModel>& lineModel,
                                            const std::optional<UsedListModel>& usedListModel,
                                            std::function<void(bool)> done) {
    // A row is passed on only when it matches its source, so at most one of the two reaches the
    // binding.
    const bool fromLine = source == FromStaticList && lineModel;
    const bool fromUsed = source == FromUsedList && usedListModel;
    PortBinding binding = PortBinding::fixed(port, fromLine ? lineModel : std::nullopt,
                                             fromUsed ? usedListModel : std::nullopt);
    if (isLoading) m_request.request().toast().showLoading();
    QPointer<HomeLongProxyViewModel> self(this);
    m_ports.bind(binding, [self, binding, isLoading, done](BindResult result) {
        // If the view model is gone by the time the engine answers, `done` is not called at all.
        if (self) self->onBound(result, binding, isLoading, done);
    });
}

void HomeLongProxyViewModel::onBound(const BindResult& result, const PortBinding& binding, bool isLoading,
                                     std::function<void(bool)> done) {
    ToastLayer& toast = m_request.request().toast();
    // Dismissed first, so that the message shown below is not the one taken away.
    if (isLoading) toast.dismiss();
    if (result.outcome == BindOutcome::Unreachable) {
        if (isLoading) m_request.logOperateRequest(operate::ExtractIpFailed);
        toast.showError(result.message);
        if (done) done(false);
        return;
    }
    if (!result.bound()) {
        if (isLoading) {
            // An unreadable reply is a failed bind too, never a success.
            toast.showInfo(result.unreadable ? text(QStringLiteral("Data parsing error!")) : result.message);
            m_request.logOperateRequest(operate::ExtractIpFailed);
        }
        if (done) done(false);
        return;
    }
    // A binding of type 0 ends here as a success, without a message, a log entry or a report to
    // the service.
    if (binding.type == 0) {
        if (done) done(true);
        return;
    }
    if (isLoading) toast.showSuccess(text(QStringLiteral("Extract Ip Success")));
    m_request.logOperateRequest(operate::ExtractIpSuccess);
    const bool fromLine = binding.type == 4;
    if (fromLine) getStaticListRequest(false);
    QPointer<HomeLongProxyViewModel> self(this);
    // The used list and the summary are requested only after the report is answered, because an
    // earlier load could miss the exit just taken. `done` does not wait for those two loads. A row
    // from the used list reloads nothing.
    putStaticRequest(binding.ip, [self, fromLine, done] {
        if (!self) return;
        if (fromLine) {
            self->getStaticUsedListRequest(false);
            self->getStaticIpInfoRequest(false);
        }
        if (done) done(true);
    });
}

}  // namespace halden::app
