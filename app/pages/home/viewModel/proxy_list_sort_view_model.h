// Sort state and sort of the exit list (LineModel): 1 first part of "ip" as a number, 2 "ping", 3 "country",
// 4 "state", 5 "city", 6 "postal", 7 "isp".
#pragma once

#include "model/line_model.h"
#include "pages/home/viewModel/list_sort_view_model.h"

namespace halden::app {

using LineListModel = RecordList<LineModel>;

class ProxyListSortViewModel : public ListSortViewModel {
    Q_OBJECT
public:
    explicit ProxyListSortViewModel(QObject* parent = nullptr) : ListSortViewModel(7, parent) {}
    void proxyListSort(LineListModel& list, int column, bool ascending);
    // For the header: `list` must be the exit list.
    Q_INVOKABLE void proxyListSort(halden::app::RecordListModel* list, int column, bool ascending);
    static SortKey key(const LineModel& line, int column);
};

}  // namespace halden::app
