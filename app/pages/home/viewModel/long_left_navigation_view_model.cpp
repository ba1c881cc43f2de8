/*
 * Derives both entries' display values from m_selected each time entries is read, so none are
 * stored that could fall out of step. leftNavigationClick changes that index and emits
 * selectionChanged, which notifies both properties.
 */
#include "pages/home/viewModel/long_left_navigation_view_model.h"

#include <QVariantMap>

namespace halden::app {

QVariantList LongLeftNavigationViewModel::entries() const {
    QVariantList out;
    const char* labels[] = {"ProxyList", "Used List"};
    for (int index : {kProxyList, kUsedList}) {
        const bool on = index == m_selected;
        out << QVariantMap{{"index", index},
                           {"label", QString::fromLatin1(labels[index - 1])},
                           {"background", on ? QColor::fromRgba(0xFFF8FAFC) : QColor(Qt::white)},
                           {"iconOpacity", on ? 1.0 : 0.0},
                           {"dotColor", QColor::fromRgba(on ? 0xFF0D86FF : 0xFFDAE6FF)},
                           {"isShown", on}};
    }
    return out;
}

void LongLeftNavigationViewModel::leftNavigationClick(int index) {
    // A click on the entry already selected stops here too, so no signal goes out for it.
    if ((index != kProxyList && index != kUsedList) || index == m_selected) return;
    m_selected = index;
    emit selectionChanged();
}

}  // namespace halden::app
