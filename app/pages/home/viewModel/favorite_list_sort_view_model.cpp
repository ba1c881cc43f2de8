/*
 * Sorts the favourites by column number: the pointer overload obtains the typed list and hands it
 * to the reference overload, which passes key to sortList.
 */
#include "pages/home/viewModel/favorite_list_sort_view_model.h"

namespace halden::app {

// Column 8 has no case of its own: it and any unlisted number reach default and sort by online.
ListSortViewModel::SortKey FavoriteListSortViewModel::key(const FavoriteListModel& entry, int column) {
    switch (column) {
    case 1: return firstOctet(entry.ip);
    case 2: return pingValue(entry.ping);
    case 3: return entry.country;
    case 4: return entry.state;
    case 5: return entry.city;
    case 6: return entry.postal;
    case 7: return entry.isp;
    default: return entry.online;
    }
}

void FavoriteListSortViewModel::favoriteListSort(FavoriteListListModel& list, int column, bool ascending) {
    sortList(list, column, ascending, &FavoriteListSortViewModel::key);
}

void FavoriteListSortViewModel::favoriteListSort(RecordListModel* list, int column, bool ascending) {
    if (auto* entries = typed<FavoriteListModel>(list, "favoriteListSort")) favoriteListSort(*entries, column, ascending);
}

}  // namespace halden::app
