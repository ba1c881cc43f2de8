/*
 * Builds sort keys for the two static lists and keeps the marks of their headers. Each list class
 * passes sortBy a function from row to SortKey; sortBy checks the column, calls mark, then
 * stable-sorts the rows. As mark comes before the sort, a slot connected directly to marksChanged
 * still sees the old row order.
 */
#include "pages/home/viewModel/long_sort_view_models.h"

namespace halden::app {

QString pingText(const std::optional<QString>& ping) {
    // An empty ping shows the dash, just as an absent one does.
    return ping && !ping->isEmpty() ? *ping : QStringLiteral("–");
}

SortKey SortKey::ofIpFirstPart(const QString& ip) {
    bool ok = false;
    const qint64 n = ip.section(u'.', 0, 0).toLongLong(&ok, 10);
    return ofNumber(ok ? std::optional<qint64>(n) : std::nullopt);
}

SortKey SortKey::ofPing(const std::optional<QString>& ping) {
    if (!ping) return {};
    bool ok = false;
    const qint64 n = ping->toLongLong(&ok, 10);
    return ofNumber(ok ? std::optional<qint64>(n) : std::nullopt);
}

bool operator<(const SortKey& a, const SortKey& b) {
    if (a.number && b.number) return *a.number < *b.number;
    // Text order: code unit by code unit, case-sensitive.
    if (a.text && b.text) return QString::compare(*a.text, *b.text, Qt::CaseSensitive) < 0;
    // Two absent keys end up here and count as equal, so stable_sort keeps those rows in order. A
    // number and a text would count as equal too, but the keys of one column are of one kind.
    return false;
}

ColumnSortViewModel::ColumnSortViewModel(int columns, QObject* parent)
    : QObject(parent), m_ascending(columns, false), m_descending(columns, false), m_hover(columns, false) {}

namespace {
QVariantList asVariants(const QList<bool>& flags) {
    QVariantList out;
    for (bool f : flags) out << f;
    return out;
}
}  // namespace

QVariantList ColumnSortViewModel::ascending() const { return asVariants(m_ascending); }
QVariantList ColumnSortViewModel::descending() const { return asVariants(m_descending); }
QVariantList ColumnSortViewModel::hover() const { return asVariants(m_hover); }
bool ColumnSortViewModel::isAscending(int column) const { return valid(column) && m_ascending[column - 1]; }
bool ColumnSortViewModel::isDescending(int column) const { return valid(column) && m_descending[column - 1]; }
bool ColumnSortViewModel::isHover(int column) const { return valid(column) && m_hover[column - 1]; }

void ColumnSortViewModel::setHover(int column, bool hover) {
    if (!valid(column) || m_hover[column - 1] == hover) return;
    m_hover[column - 1] = hover;
    emit hoverChanged();
}

void ColumnSortViewModel::clearSort() {
    const QList<bool> none(columnCount(), false);
    if (m_ascending == none && m_descending == none) return;
    m_ascending = none;
    m_descending = none;
    emit marksChanged();
}

void ColumnSortViewModel::mark(int column, bool ascending) {
    QList<bool> asc(columnCount(), false), desc(columnCount(), false);
    // The caller must pass a valid column, as sortBy does. Column 3 descending sets desc[2] and
    // leaves asc all false; repeating the same sort changes no mark and emits nothing.
    asc[column - 1] = ascending;
    desc[column - 1] = !ascending;
    if (asc == m_ascending && desc == m_descending) return;
    m_ascending = asc;
    m_descending = desc;
    emit marksChanged();
}

namespace {

// Works for both row types because they name these five fields alike. The default stands for
// column 5.
template <class Row>
SortKey commonKey(const Row& row, int column) {
    switch (column) {
    case 1: return SortKey::ofIpFirstPart(row.ip);
    case 2: return SortKey::ofPing(row.ping);
    case 3: return SortKey::ofText(row.country);
    case 4: return SortKey::ofText(row.state);
    default: return SortKey::ofText(row.city);
    }
}

}  // namespace

bool LongProxyListSortViewModel::proxyListSort(QList<LineModel>& list, int column, bool ascending) {
    return sortBy(list, column, ascending, [column](const LineModel& l) { return commonKey(l, column); });
}

bool LongUsedListSortViewModel::usedListSort(QList<UsedListModel>& list, int column, bool ascending) {
    return sortBy(list, column, ascending, [column](const UsedListModel& u) {
        switch (column) {
        case 6: return SortKey::ofText(u.create_time);
        case 7: return SortKey::ofText(u.expire_time);
        // The flag is compared as a number, so 0 comes before 1 when ascending.
        case 8: return SortKey::ofNumber(u.is_expire);
        default: return commonKey(u, column);
        }
    });
}

}  // namespace halden::app
