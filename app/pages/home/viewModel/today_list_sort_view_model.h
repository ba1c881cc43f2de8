// Sort state and sort of the today list (TodayListModel): 1 first part of the unscrambled "ip", 2 "ping",
// 3 "country", 4 "city", 5 "postal", 6 "isp", 7 "bind_time" (text), 8 "usable"
// (true 1, anything else 0), 9 "online".
#pragma once

#include "model/today_list_model.h"
#include "pages/home/viewModel/list_sort_view_model.h"

namespace halden::app {

using TodayListListModel = RecordList<TodayListModel>;

class TodayListSortViewModel : public ListSortViewModel {
    Q_OBJECT
public:
    explicit TodayListSortViewModel(QObject* parent = nullptr) : ListSortViewModel(9, parent) {}
    void todayListSort(TodayListListModel& list, int column, bool ascending);
    Q_INVOKABLE void todayListSort(halden::app::RecordListModel* list, int column, bool ascending);
    static SortKey key(const TodayListModel& entry, int column);
};

}  // namespace halden::app
