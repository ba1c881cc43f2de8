/*
 * Gives a today-list row its sort key for a column number and leaves the ordering to the base
 * class's `sortList`; a list from the header goes through `typed` first.
 */
#include "pages/home/viewModel/today_list_sort_view_model.h"

#include "utils/crypto_utils.h"

namespace halden::app {

ListSortViewModel::SortKey TodayListSortViewModel::key(const TodayListModel& entry, int column) {
    switch (column) {
    // The ip is held scrambled, so its first octet can be read only after decoding.
    case 1: return firstOctet(CryptoUtils::tolvaneDecrypto(entry.ip));
    case 2: return pingValue(entry.ping);
    case 3: return entry.country;
    case 4: return entry.city;
    case 5: return entry.postal;
    case 6: return entry.isp;
    case 7: return entry.bind_time;
    case 8: return std::optional<qint64>(entry.usable.value_or(false) ? 1 : 0);
    // Column 9, and any other number outside 1 to 8.
    default: return entry.online;
    }
}

void TodayListSortViewModel::todayListSort(TodayListListModel& list, int column, bool ascending) {
    sortList(list, column, ascending, &TodayListSortViewModel::key);
}

void TodayListSortViewModel::todayListSort(RecordListModel* list, int column, bool ascending) {
    if (auto* entries = typed<TodayListModel>(list, "todayListSort")) todayListSort(*entries, column, ascending);
}

}  // namespace halden::app
