/*
 * Supplies the static list's column keys to the sort in ListSortViewModel. The overload taking a
 * RecordListModel checks the list's type through typed, which gives null for another kind, and
 * passes a matching one to the typed overload, which runs sortList with key.
 */
#include "pages/home/viewModel/long_proxy_list_sort_view_model.h"

namespace halden::app {

ListSortViewModel::SortKey LongProxyListSortViewModel::key(const LineModel& line, int column) {
    switch (column) {
    case 1: return firstOctet(line.ip);
    case 2: return pingValue(line.ping);
    case 3: return line.country;
    case 4: return line.state;
    default: return line.city;
    }
}

void LongProxyListSortViewModel::proxyListSort(RecordList<LineModel>& list, int column, bool ascending) {
    sortList(list, column, ascending, &LongProxyListSortViewModel::key);
}

void LongProxyListSortViewModel::proxyListSort(RecordListModel* list, int column, bool ascending) {
    if (auto* lines = typed<LineModel>(list, "proxyListSort")) proxyListSort(*lines, column, ascending);
}

}  // namespace halden::app
