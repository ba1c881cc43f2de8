/*
 * Supplies the used list's eight column keys to the sort in ListSortViewModel. The RecordListModel
 * overload goes through typed and sorts nothing when the list holds another record type; otherwise
 * the typed overload runs sortList with key.
 */
#include "pages/home/viewModel/long_used_list_sort_view_model.h"

namespace halden::app {

ListSortViewModel::SortKey LongUsedListSortViewModel::key(const UsedListModel& used, int column) {
    switch (column) {
    case 1: return firstOctet(used.ip);
    case 2: return pingValue(used.ping);
    case 3: return used.country;
    case 4: return used.state;
    case 5: return used.city;
    case 6: return used.create_time;
    case 7: return used.expire_time;
    // Wrapping the value in the optional makes this the number alternative of SortKey rather than
    // the text one.
    default: return std::optional<qint64>(used.is_expire);
    }
}

void LongUsedListSortViewModel::usedListSort(RecordList<UsedListModel>& list, int column, bool ascending) {
    sortList(list, column, ascending, &LongUsedListSortViewModel::key);
}

void LongUsedListSortViewModel::usedListSort(RecordListModel* list, int column, bool ascending) {
    if (auto* rows = typed<UsedListModel>(list, "usedListSort")) usedListSort(*rows, column, ascending);
}

}  // namespace halden::app
