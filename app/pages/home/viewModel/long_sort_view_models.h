// Sort state of the two static lists: per column an ascending mark, a
// descending mark and a hover flag (columns numbered from 1), and the
// in-place sorts of the lists.
//
// Ping: the service's own value is kept. A row without one (or with one
// that is not a number) shows "–" and sorts after every row that has one,
// in both directions; the IP column treats a first part that is not a
// number the same way.
#pragma once

#include "pages/home/model/line_model.h"
#include "pages/home/model/used_list_model.h"

#include <QObject>
#include <QVariantList>

#include <optional>

namespace halden::app {

// The display text of a ping: the value as sent, "–" when there is none.
QString pingText(const std::optional<QString>& ping);

// One row's value in a sortable column: a number, a text, or absent
// (absent values go last whatever the direction).
struct SortKey {
    std::optional<qint64> number;
    std::optional<QString> text;

    static SortKey ofNumber(std::optional<qint64> n) { return {n, std::nullopt}; }
    static SortKey ofText(const QString& t) { return {std::nullopt, t}; }
    // The integer value of the text before the first "." of an address.
    static SortKey ofIpFirstPart(const QString& ip);
    // The integer value of a ping; absent when none or not a number.
    static SortKey ofPing(const std::optional<QString>& ping);
    bool present() const { return number.has_value() || text.has_value(); }
};

class ColumnSortViewModel : public QObject {
    Q_OBJECT
    // Per column (index 0 is column 1).
    Q_PROPERTY(QVariantList ascending READ ascending NOTIFY marksChanged)
    Q_PROPERTY(QVariantList descending READ descending NOTIFY marksChanged)
    Q_PROPERTY(QVariantList hover READ hover NOTIFY hoverChanged)
    Q_PROPERTY(int columnCount READ columnCount CONSTANT)
public:
    ColumnSortViewModel(int columns, QObject* parent);

    int columnCount() const { return static_cast<int>(m_ascending.size()); }
    QVariantList ascending() const;
    QVariantList descending() const;
    QVariantList hover() const;
    Q_INVOKABLE bool isAscending(int column) const;
    Q_INVOKABLE bool isDescending(int column) const;
    Q_INVOKABLE bool isHover(int column) const;
    Q_INVOKABLE void setHover(int column, bool hover);
    // Every ascending and descending mark false; hover flags stay.
    Q_INVOKABLE void clearSort();

signals:
    void marksChanged();
    void hoverChanged();

protected:
    // Sorts `list` in place by `key` (smaller first when ascending), and
    // marks `column`; a list of fewer than two rows is left as it is, marks
    // included. False for a column out of range.
    template <class T, class Key>
    bool sortBy(QList<T>& list, int column, bool ascending, Key key);

private:
    void mark(int column, bool ascending);
    bool valid(int column) const { return column >= 1 && column <= columnCount(); }

    QList<bool> m_ascending, m_descending, m_hover;
};

class LongProxyListSortViewModel : public ColumnSortViewModel {
    Q_OBJECT
public:
    explicit LongProxyListSortViewModel(QObject* parent = nullptr) : ColumnSortViewModel(5, parent) {}
    // Columns: 1 IP, 2 ping, 3 country, 4 state, 5 city.
    bool proxyListSort(QList<LineModel>& list, int column, bool ascending);
};

class LongUsedListSortViewModel : public ColumnSortViewModel {
    Q_OBJECT
public:
    explicit LongUsedListSortViewModel(QObject* parent = nullptr) : ColumnSortViewModel(8, parent) {}
    // Columns 1..5 as the static list, 6 extract time, 7 expire time,
    // 8 state (expired or not).
    bool usedListSort(QList<UsedListModel>& list, int column, bool ascending);
};

bool operator<(const SortKey& a, const SortKey& b);

template <class T, class Key>
bool ColumnSortViewModel::sortBy(QList<T>& list, int column, bool ascending, Key key) {
    if (!valid(column)) return false;
    if (list.size() < 2) return true;
    mark(column, ascending);
    std::stable_sort(list.begin(), list.end(), [&](const T& a, const T& b) {
        const SortKey ka = key(a), kb = key(b);
        if (ka.present() != kb.present()) return ka.present();  // absent last, both ways
        return ascending ? ka < kb : kb < ka;
    });
    return true;
}

}  // namespace halden::app
