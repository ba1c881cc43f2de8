// Sort state and sort of the favourites (FavoriteListModel): 1 first part of "ip", 2 "ping", 3 "country",
// 4 "state", 5 "city", 6 "postal", 7 "isp", 8 "online".
#pragma once

#include "model/favorite_list_model.h"
#include "pages/home/viewModel/list_sort_view_model.h"

namespace halden::app {

using FavoriteListListModel = RecordList<FavoriteListModel>;

class FavoriteListSortViewModel : public ListSortViewModel {
    Q_OBJECT
public:
    explicit FavoriteListSortViewModel(QObject* parent = nullptr) : ListSortViewModel(8, parent) {}
    void favoriteListSort(FavoriteListListModel& list, int column, bool ascending);
    Q_INVOKABLE void favoriteListSort(halden::app::RecordListModel* list, int column, bool ascending);
    static SortKey key(const FavoriteListModel& entry, int column);
};

}  // namespace halden::app
