// The Connections table as it is shown: the connection list sorted by one
// column (stable: equal rows keep the engine's order) and filtered by a text
// that any cell or the client's address may contain (case does not count).
// The sort and the filter are this model's state; the view only asks.
#pragma once

#include "pages/connections/connection_list_model.h"

#include <QSortFilterProxyModel>

namespace halden::app {

class ConnectionSortFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
    Q_PROPERTY(int sortColumn READ sortColumnNumber NOTIFY sortChanged)
    Q_PROPERTY(bool ascending READ ascending NOTIFY sortChanged)
    Q_PROPERTY(QString filterText READ filterText WRITE setFilterText NOTIFY filterTextChanged)
    // Rows shown (after the filter).
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    explicit ConnectionSortFilterModel(ConnectionListModel& source, QObject* parent = nullptr);

    int sortColumnNumber() const { return m_column; }
    bool ascending() const { return m_ascending; }
    QString filterText() const { return m_filter; }
    void setFilterText(const QString& text);
    int count() const { return rowCount(); }

    // Sorts by `column` (ConnectionListModel::Column); the column already
    // sorted by turns round. A new column starts with the newest, largest
    // or longest first for time and figures, A to Z for texts.
    Q_INVOKABLE void sortBy(int column);

    // The connection shown in `row`, or null.
    const Connection* connectionAt(int row) const;

signals:
    void sortChanged();
    void filterTextChanged();
    void countChanged();

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    void applySort();

    ConnectionListModel& m_source;
    int m_column = ConnectionListModel::TimeColumn;
    bool m_ascending = false;
    QString m_filter;
};

}  // namespace halden::app
