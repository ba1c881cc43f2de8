// Sort state and sort of the static list (LineModel): 1 first part of "ip"
// as a number, 2 "ping", 3 "country", 4 "state", 5 "city".
#pragma once

#include "model/line_model.h"
#include "pages/home/viewModel/list_sort_view_model.h"

namespace halden::app {

class LongProxyListSortViewModel : public ListSortViewModel {
    Q_OBJECT
public:
    explicit LongProxyListSortViewModel(QObject* parent = nullptr) : ListSortViewModel(5, parent) {}
    void proxyListSort(RecordList<LineModel>& list, int column, bool ascending);
    // For the header: `list` must be the static list.
    Q_INVOKABLE void proxyListSort(halden::app::RecordListModel* list, int column, bool ascending);
    static SortKey key(const LineModel& line, int column);
};

}  // namespace halden::app
