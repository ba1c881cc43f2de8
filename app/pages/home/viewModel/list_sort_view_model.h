// The sort state of one list's header: per sortable column an ascending
// mark, a descending mark and a hover flag. At most one column carries a
// mark, and then exactly one of its two. Columns are numbered from 1; the
// lists below hold column c at index c - 1.
//
// A sort reorders the list in place (stable) by the column's value and
// marks the column; a list of fewer than two rows is left alone and keeps
// its marks. Numbers that are missing or unreadable (an exit without a
// ping, an address whose first part is no number) sort after every row
// that has one, in both directions. Texts compare by character codes.
#pragma once

#include "pages/common/record_list_model.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>
#include <variant>

namespace halden::app {

class ListSortViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(int columnCount READ columnCount CONSTANT)
    Q_PROPERTY(QList<bool> ascendingMarks READ ascendingMarks NOTIFY marksChanged)
    Q_PROPERTY(QList<bool> descendingMarks READ descendingMarks NOTIFY marksChanged)
    Q_PROPERTY(QList<bool> hoverFlags READ hoverFlags NOTIFY hoverFlagsChanged)
public:
    // A column's sort value: a number (none = missing or unreadable) or a text.
    using SortKey = std::variant<std::optional<qint64>, QString>;

    int columnCount() const { return static_cast<int>(m_ascending.size()); }
    const QList<bool>& ascendingMarks() const { return m_ascending; }
    const QList<bool>& descendingMarks() const { return m_descending; }
    const QList<bool>& hoverFlags() const { return m_hover; }

    // 1-based; false for a column that does not exist.
    Q_INVOKABLE bool isAscending(int column) const;
    Q_INVOKABLE bool isDescending(int column) const;
    Q_INVOKABLE bool isHover(int column) const;
    Q_INVOKABLE void setHover(int column, bool hover);

    // Clears every ascending and descending mark; hover flags stay.
    Q_INVOKABLE void clearSort();

    // Orders rows by their keys (stable) and returns order[newRow] = oldRow.
    static std::vector<int> sortOrder(const std::vector<SortKey>& keys, bool ascending);
    // The first dot-separated part of an address as a number.
    static std::optional<qint64> firstOctet(const QString& ip);
    // A ping text as a number; none when absent or not a number.
    static std::optional<qint64> pingValue(const std::optional<QString>& ping);

signals:
    void marksChanged();
    void hoverFlagsChanged();

protected:
    ListSortViewModel(int columns, QObject* parent);

    // Sorts `list` by the key `keyOf(record, column)` and marks the column.
    template <class R, class KeyOf>
    void sortList(RecordList<R>& list, int column, bool ascending, KeyOf keyOf) {
        if (column < 1 || column > columnCount() || list.count() < 2) return;
        std::vector<SortKey> keys;
        keys.reserve(static_cast<std::size_t>(list.count()));
        for (const R& record : list.records()) keys.push_back(keyOf(record, column));
        list.sortByOrder(sortOrder(keys, ascending));
        mark(column, ascending);
    }

    // The typed list behind a model QML hands over, or null (with a warning).
    template <class R>
    static RecordList<R>* typed(RecordListModel* list, const char* operation) {
        auto* records = dynamic_cast<RecordList<R>*>(list);
        if (!records) warnWrongList(operation);
        return records;
    }

private:
    void mark(int column, bool ascending);
    static void warnWrongList(const char* operation);

    QList<bool> m_ascending;
    QList<bool> m_descending;
    QList<bool> m_hover;
};

}  // namespace halden::app
