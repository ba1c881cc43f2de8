/*
 * Orders and filters the connection list for the table, reading Connection entries straight from
 * the source model rather than through its roles. Qt calls lessThan() and filterAcceptsRow() with
 * rows of the source; they read m_column, m_ascending and m_filter, so these are set before sort()
 * or invalidateFilter() is called. Callers of connectionAt() pass rows as shown, which it maps
 * back. The source is held by reference and has to outlive this model.
 */
#include "pages/connections/connection_sort_filter_model.h"

namespace halden::app {

namespace {

// -1, 0 or 1 as a is before, level with or after b.
template <class T>
int order(const T& a, const T& b) {
    // Built on < alone, because the difference of two qint64 values may not fit the int returned.
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Figures compare as numbers, not as the texts shown. Hosts that differ only in case fall to the
// port: example.com with 80 comes before Example.com with 443. Callers may use only the sign of
// the result.
int compare(const Connection& a, const Connection& b, int column) {
    switch (column) {
        case ConnectionListModel::TimeColumn: return order(a.start, b.start);
        case ConnectionListModel::PortColumn: return order(a.port, b.port);
        case ConnectionListModel::DestinationColumn: {
            const int byHost = a.host.compare(b.host, Qt::CaseInsensitive);
            return byHost != 0 ? byHost : order(a.targetPort, b.targetPort);
        }
        case ConnectionListModel::ProtocolColumn: return a.protocol.compare(b.protocol, Qt::CaseInsensitive);
        case ConnectionListModel::UpColumn: return order(a.up, b.up);
        case ConnectionListModel::DownColumn: return order(a.down, b.down);
        case ConnectionListModel::DurationColumn: return order(a.durationMs, b.durationMs);
        case ConnectionListModel::ResultColumn:
            return ConnectionListModel::resultText(a).compare(ConnectionListModel::resultText(b), Qt::CaseInsensitive);
        default: return 0;
    }
}

bool descendingFirst(int column) {
    return column == ConnectionListModel::TimeColumn || column == ConnectionListModel::UpColumn ||
           column == ConnectionListModel::DownColumn || column == ConnectionListModel::DurationColumn;
}

}  // namespace

ConnectionSortFilterModel::ConnectionSortFilterModel(ConnectionListModel& source, QObject* parent)
    : QSortFilterProxyModel(parent), m_source(source) {
    setSourceModel(&source);
    setDynamicSortFilter(true);
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
        connect(this, signal, this, &ConnectionSortFilterModel::countChanged);
    }
    connect(this, &QAbstractItemModel::modelReset, this, &ConnectionSortFilterModel::countChanged);
    connect(this, &QAbstractItemModel::layoutChanged, this, &ConnectionSortFilterModel::countChanged);
    applySort();
}

void ConnectionSortFilterModel::setFilterText(const QString& text) {
    if (text == m_filter) return;
    m_filter = text;
    invalidateFilter();
    emit filterTextChanged();
    emit countChanged();
}

void ConnectionSortFilterModel::sortBy(int column) {
    if (column < 0 || column >= ConnectionListModel::ColumnCount) return;
    if (column == m_column) {
        m_ascending = !m_ascending;
    } else {
        m_column = column;
        m_ascending = !descendingFirst(column);
    }
    applySort();
    emit sortChanged();
}

void ConnectionSortFilterModel::applySort() {
    // The proxy sorts its one column by lessThan(), which reads the column
    // chosen here; the direction is Qt's.
    sort(0, m_ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

// The pointer leads into the source's own list, so it must not be kept across a change of that
// list. A row out of range gives null.
const Connection* ConnectionSortFilterModel::connectionAt(int row) const {
    const QModelIndex source = mapToSource(index(row, 0));
    return source.isValid() ? &m_source.at(source.row()) : nullptr;
}

// For a descending sort Qt passes the two rows swapped, so the id test is swapped too: with ids 7
// and 9 level, it asks whether 9 is less than 7, gets true from 9 > 7, and puts 7 first.
bool ConnectionSortFilterModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const Connection& a = m_source.at(left.row());
    const Connection& b = m_source.at(right.row());
    const int c = compare(a, b, m_column);
    // Level rows keep the engine's order whichever way the column runs.
    if (c == 0) return m_ascending ? a.id < b.id : a.id > b.id;
    return c < 0;
}

// Blank text accepts every row. The client has no column among the cells, so it is tested on its
// own, and first, which can save building the cells.
bool ConnectionSortFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
    const QString wanted = m_filter.trimmed();
    if (wanted.isEmpty()) return true;
    const Connection& c = m_source.at(sourceRow);
    if (c.client.contains(wanted, Qt::CaseInsensitive)) return true;
    const QStringList cells = ConnectionListModel::cells(c);
    return std::any_of(cells.cbegin(), cells.cend(),
                       [&](const QString& cell) { return cell.contains(wanted, Qt::CaseInsensitive); });
}

}  // namespace halden::app
