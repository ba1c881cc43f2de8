/*
 * Turns a column number into the value an exit row is sorted by and hands that rule to the base
 * class's `sortList`. A list coming from the header passes through `typed` first.
 */
#include "pages/home/viewModel/proxy_list_sort_view_model.h"

namespace halden::app {

ListSortViewModel::SortKey ProxyListSortViewModel::key(const LineModel& line, int column) {
    switch (column) {
    case 1: return firstOctet(line.ip);
    case 2: return pingValue(line.ping);
    case 3: return line.country;
    case 4: return line.state;
    case 5: return line.city;
    // A row without a postal code or isp gets an empty text as its key.
    case 6: return line.postal.value_or(QString());
    default: return line.isp.value_or(QString());
    }
}

void ProxyListSortViewModel::proxyListSort(LineListModel& list, int column, bool ascending) {
    sortList(list, column, ascending, &ProxyListSortViewModel::key);
}

void ProxyListSortViewModel::proxyListSort(RecordListModel* list, int column, bool ascending) {
    if (auto* lines = typed<LineModel>(list, "proxyListSort")) proxyListSort(*lines, column, ascending);
}

}  // namespace halden::app
