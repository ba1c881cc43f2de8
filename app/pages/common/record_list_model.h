// One list model for every record type of app/model, so a list of
// any size reaches QML as a QAbstractListModel (a few delegates, no object
// per row).
//
// `RecordListModel` is the untyped face QML sees: its roles are the
// record's JSON keys in field order (a record field gives its JSON value:
// text, number, bool, null for an absent optional, a list/map for nested
// records), followed by display roles:
//   - "pingText" (records with a "ping"): the ping the service sent, or
//     "–" when it sent none.
// `RecordList<R>` holds the records themselves and is what C++ works with:
//   - reset(list)    replaces everything with one model reset;
//   - append(list)   adds rows at the end (beginInsertRows), e.g. load-more;
//   - prepend(...)   adds rows at the top;
//   - sortBy(...)    stable in-place sort, announced as one layout change;
//   - records()/at() typed read access.
// `count` follows every change.
#pragma once

#include "model/json_record.h"

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <functional>
#include <numeric>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace halden::app {

// The text shown for a ping the service did not send.
inline const QString kNoPingText = QStringLiteral("\u2013");

// A JSON value as the QVariant QML reads (objects as maps, arrays as lists).
QVariant jsonToVariant(const Json& value);

class RecordListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    int count() const { return rowCount(); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The row as a map of role name to value (empty when out of range).
    Q_INVOKABLE QVariantMap get(int row) const;
    // The role number of a role name, or -1.
    int role(const QByteArray& name) const;

signals:
    void countChanged();

protected:
    RecordListModel(QList<QByteArray> roles, QObject* parent);

    virtual int size() const = 0;
    // Value of role number `roleIndex` (0-based, in roleNames order) of a row.
    virtual QVariant value(int row, int roleIndex) const = 0;

    // Bracket a change of the row count (emits countChanged when it changed).
    class CountGuard {
    public:
        explicit CountGuard(RecordListModel& model) : m_model(model), m_before(model.size()) {}
        ~CountGuard() {
            if (m_model.size() != m_before) emit m_model.countChanged();
        }

    private:
        RecordListModel& m_model;
        int m_before;
    };

    // Reorders rows by `order` (order[newRow] = oldRow), keeping
    // persistent indexes on their records; `apply` does the move itself.
    void reorder(const std::vector<int>& order, const std::function<void()>& apply);

private:
    QList<QByteArray> m_roles;
};

namespace detail {

template <class R>
concept HasPing = requires(const R& r) {
    { r.ping } -> std::convertible_to<std::optional<QString>>;
};

struct KeyCollector {
    QList<QByteArray>& keys;
    template <class T>
    void operator()(const char* key, const T&) {
        keys.push_back(QByteArray(key));
    }
};

template <class T>
QVariant fieldVariant(const T& field) {
    if constexpr (IsOptional<T>::value) {
        return field ? fieldVariant(*field) : QVariant::fromValue(nullptr);
    } else if constexpr (std::is_same_v<T, QString> || std::is_same_v<T, bool> || std::is_same_v<T, double>) {
        return QVariant(field);
    } else if constexpr (std::is_same_v<T, qint64>) {
        return QVariant(static_cast<qlonglong>(field));
    } else {
        return jsonToVariant(Writer::writeValue(field));
    }
}

struct FieldPicker {
    int wanted;
    int at = 0;
    QVariant result;
    template <class T>
    void operator()(const char*, const T& field) {
        if (at++ == wanted) result = fieldVariant(field);
    }
};

}  // namespace detail

template <class R>
class RecordList : public RecordListModel {
public:
    using Less = std::function<bool(const R&, const R&)>;

    explicit RecordList(QObject* parent = nullptr) : RecordListModel(roleList(), parent) {}

    const QList<R>& records() const { return m_records; }
    const R& at(int row) const { return m_records.at(row); }
    bool isEmpty() const { return m_records.isEmpty(); }

    void reset(QList<R> records) {
        CountGuard guard(*this);
        beginResetModel();
        m_records = std::move(records);
        endResetModel();
    }
    void clear() { reset({}); }

    void append(const QList<R>& records) {
        if (records.isEmpty()) return;
        CountGuard guard(*this);
        const int first = static_cast<int>(m_records.size());
        beginInsertRows({}, first, first + static_cast<int>(records.size()) - 1);
        m_records.append(records);
        endInsertRows();
    }

    // Puts `records` at the top, in their order.
    void prepend(const QList<R>& records) {
        if (records.isEmpty()) return;
        CountGuard guard(*this);
        beginInsertRows({}, 0, static_cast<int>(records.size()) - 1);
        m_records = records + m_records;
        endInsertRows();
    }
    void prepend(const R& record) { prepend(QList<R>{record}); }

    // Replaces one row in place.
    void replace(int row, R record) {
        if (row < 0 || row >= m_records.size()) return;
        m_records[row] = std::move(record);
        emit dataChanged(index(row), index(row));
    }

    // Stable sort: rows that compare equal keep their order.
    void sortBy(const Less& less) {
        std::vector<int> order(static_cast<std::size_t>(m_records.size()));
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return less(m_records.at(a), m_records.at(b)); });
        sortByOrder(order);
    }

    // Reorders by precomputed order: order[newRow] = oldRow.
    void sortByOrder(const std::vector<int>& order) {
        reorder(order, [&] {
            QList<R> sorted;
            sorted.reserve(m_records.size());
            for (int old : order) sorted.push_back(std::move(m_records[old]));
            m_records = std::move(sorted);
        });
    }

protected:
    int size() const override { return static_cast<int>(m_records.size()); }

    QVariant value(int row, int roleIndex) const override {
        const R& record = m_records.at(row);
        if (roleIndex < fieldCount()) {
            detail::FieldPicker picker{roleIndex, 0, {}};
            R::fields(record, picker);
            return picker.result;
        }
        if constexpr (detail::HasPing<R>) {
            if (roleIndex == fieldCount()) return record.ping ? *record.ping : kNoPingText;
        }
        return {};
    }

private:
    static QList<QByteArray> fieldKeys() {
        QList<QByteArray> keys;
        detail::KeyCollector collector{keys};
        const R blank{};
        R::fields(blank, collector);
        return keys;
    }
    static int fieldCount() {
        static const int n = static_cast<int>(fieldKeys().size());
        return n;
    }
    static QList<QByteArray> roleList() {
        QList<QByteArray> roles = fieldKeys();
        if constexpr (detail::HasPing<R>) roles.push_back(QByteArrayLiteral("pingText"));
        return roles;
    }

    QList<R> m_records;
};

}  // namespace halden::app
