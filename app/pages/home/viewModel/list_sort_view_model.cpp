/*
 * Holds a header's sort marks and works out row orders for the classes that derive from it.
 * sortList turns each record into a key, has sortOrder compute the new order, applies it to the
 * list and only then calls mark, so marksChanged goes out after the reorder. firstOctet and
 * pingValue produce number keys, with an empty optional standing for text that does not convert.
 */
#include "pages/home/viewModel/list_sort_view_model.h"

#include <QDebug>

namespace halden::app {

ListSortViewModel::ListSortViewModel(int columns, QObject* parent)
    : QObject(parent), m_ascending(columns, false), m_descending(columns, false), m_hover(columns, false) {}

bool ListSortViewModel::isAscending(int column) const {
    return column >= 1 && column <= columnCount() && m_ascending.at(column - 1);
}

bool ListSortViewModel::isDescending(int column) const {
    return column >= 1 && column <= columnCount() && m_descending.at(column - 1);
}

bool ListSortViewModel::isHover(int column) const {
    return column >= 1 && column <= columnCount() && m_hover.at(column - 1);
}

void ListSortViewModel::setHover(int column, bool hover) {
    if (column < 1 || column > columnCount() || m_hover.at(column - 1) == hover) return;
    m_hover[column - 1] = hover;
    emit hoverFlagsChanged();
}

void ListSortViewModel::clearSort() {
    if (!m_ascending.contains(true) && !m_descending.contains(true)) return;
    m_ascending.fill(false);
    m_descending.fill(false);
    emit marksChanged();
}

void ListSortViewModel::mark(int column, bool ascending) {
    // The column is not checked here; sortList has done so before the call. Column 2 ascending out
    // of 5 sets up[1] alone, and descending sets down[1] alone.
    QList<bool> up(columnCount(), false);
    QList<bool> down(columnCount(), false);
    up[column - 1] = ascending;
    down[column - 1] = !ascending;
    if (up == m_ascending && down == m_descending) return;
    m_ascending = std::move(up);
    m_descending = std::move(down);
    emit marksChanged();
}

void ListSortViewModel::warnWrongList(const char* operation) {
    qWarning() << operation << "was given a list of another kind; nothing sorted";
}

namespace {

// -1, 0, 1; a missing number comes after every present one whatever the
// direction, so this is applied after the direction is.
int compareKeys(const ListSortViewModel::SortKey& a, const ListSortViewModel::SortKey& b) {
    // Both keys must hold the same alternative, or std::get throws. sortOrder has already dealt
    // with missing numbers, so two numbers compared here are both present.
    if (const auto* x = std::get_if<std::optional<qint64>>(&a)) {
        const auto& y = std::get<std::optional<qint64>>(b);
        return *x < *y ? -1 : (*y < *x ? 1 : 0);
    }
    const int c = std::get<QString>(a).compare(std::get<QString>(b));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool isMissing(const ListSortViewModel::SortKey& key) {
    const auto* n = std::get_if<std::optional<qint64>>(&key);
    return n && !n->has_value();
}

}  // namespace

// Keys 30, none, 10 give the order 2, 0, 1 ascending and 0, 2, 1 descending.
std::vector<int> ListSortViewModel::sortOrder(const std::vector<SortKey>& keys, bool ascending) {
    std::vector<int> order(keys.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const SortKey& ka = keys[static_cast<std::size_t>(a)];
        const SortKey& kb = keys[static_cast<std::size_t>(b)];
        const bool ma = isMissing(ka), mb = isMissing(kb);
        // Two missing keys count as equal, so stable_sort leaves those rows in their present
        // order.
        if (ma || mb) return !ma && mb;
        const int c = compareKeys(ka, kb);
        // Testing c > 0 rather than reversing an ascending result keeps equal rows in list order
        // both ways.
        return ascending ? c < 0 : c > 0;
    });
    return order;
}

std::optional<qint64> ListSortViewModel::firstOctet(const QString& ip) {
    bool ok = false;
    const qint64 n = ip.section(QLatin1Char('.'), 0, 0).toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

std::optional<qint64> ListSortViewModel::pingValue(const std::optional<QString>& ping) {
    if (!ping) return std::nullopt;
    bool ok = false;
    const qint64 n = ping->toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

}  // namespace halden::app
