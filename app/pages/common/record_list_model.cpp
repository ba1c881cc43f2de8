/*
 * Serves records to QML by role number, leaving storage to the subclass that supplies size() and
 * value(). Roles are numbered from Qt::UserRole + 1 in the order of m_roles, and data(),
 * roleNames() and role() must agree on that offset. jsonToVariant converts nested values, and
 * reorder wraps a row move in the signals that views need.
 */
#include "pages/common/record_list_model.h"

#include <QJsonDocument>

namespace halden::app {

QVariant jsonToVariant(const Json& value) {
    if (value.is_null()) return QVariant::fromValue(nullptr);
    if (value.is_string()) return QString::fromStdString(value.get_ref<const std::string&>());
    if (value.is_boolean()) return value.get<bool>();
    // Tested before is_number, which also holds for integers and would turn them into doubles.
    if (value.is_number_integer()) return static_cast<qlonglong>(value.get<std::int64_t>());
    if (value.is_number()) return value.get<double>();
    // Arrays and objects: through Qt's own JSON for the nested forms QML reads.
    const QByteArray text = QByteArray::fromStdString(value.dump());
    return QJsonDocument::fromJson(text).toVariant();
}

RecordListModel::RecordListModel(QList<QByteArray> roles, QObject* parent)
    : QAbstractListModel(parent), m_roles(std::move(roles)) {}

int RecordListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : size(); }

QVariant RecordListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= size()) return {};
    // The first role, Qt::UserRole + 1, gives 0; Qt's built-in roles give a negative index and so
    // no value.
    const int roleIndex = role - Qt::UserRole - 1;
    if (roleIndex < 0 || roleIndex >= m_roles.size()) return {};
    return value(index.row(), roleIndex);
}

QHash<int, QByteArray> RecordListModel::roleNames() const {
    QHash<int, QByteArray> names;
    for (int i = 0; i < m_roles.size(); ++i) names.insert(Qt::UserRole + 1 + i, m_roles.at(i));
    return names;
}

int RecordListModel::role(const QByteArray& name) const {
    const auto i = m_roles.indexOf(name);
    return i < 0 ? -1 : Qt::UserRole + 1 + static_cast<int>(i);
}

QVariantMap RecordListModel::get(int row) const {
    QVariantMap map;
    if (row < 0 || row >= size()) return map;
    for (int i = 0; i < m_roles.size(); ++i) map.insert(QString::fromLatin1(m_roles.at(i)), value(row, i));
    return map;
}

// Needs a full permutation of the rows; with fewer than two rows it returns without calling apply.
void RecordListModel::reorder(const std::vector<int>& order, const std::function<void()>& apply) {
    if (order.size() < 2) return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> newRowOf(order.size());
    // Inverts the order: {2, 0, 1} gives newRowOf {1, 2, 0}, so old row 2 moves to the top.
    for (std::size_t row = 0; row < order.size(); ++row) newRowOf[static_cast<std::size_t>(order[row])] = static_cast<int>(row);
    // Taken after the signal above, because listeners may create persistent indexes while handling
    // it.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& old : before) {
        after.push_back(index(newRowOf[static_cast<std::size_t>(old.row())], old.column()));
    }
    apply();
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

}  // namespace halden::app
