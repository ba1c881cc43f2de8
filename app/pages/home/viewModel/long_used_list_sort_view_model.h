// Sort state and sort of the used static list (UsedListModel): columns 1..5
// as the static list, 6 "create_time", 7 "expire_time" (both as text),
// 8 "is_expire".
#pragma once

#include "model/used_list_model.h"
#include "pages/home/viewModel/list_sort_view_model.h"

namespace halden::app {

class LongUsedListSortViewModel : public ListSortViewModel {
    Q_OBJECT
public:
    explicit LongUsedListSortViewModel(QObject* parent = nullptr) : ListSortViewModel(8, parent) {}
    void usedListSort(RecordList<UsedListModel>& list, int column, bool ascending);
    // For the header: `list` must be the used list.
    Q_INVOKABLE void usedListSort(halden::app::RecordListModel* list, int column, bool ascending);
    static SortKey key(const UsedListModel& used, int column);
};

}  // namespace halden::app
