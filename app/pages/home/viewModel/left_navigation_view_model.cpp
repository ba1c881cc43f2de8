/*
 * Keeps one selection among the navigation entries and turns it into display values. The
 * constructor and leftNavigationClick both refill m_entries through entryFor, which gives one
 * entry the selected look and the rest the unselected one. entriesData then copies the array into
 * a list of maps for the entries property.
 */
#include "pages/home/viewModel/left_navigation_view_model.h"

namespace halden::app {

namespace {
const QColor kSelectedBackground{0xF8, 0xFA, 0xFC};
const QColor kUnselectedBackground{Qt::white};
const QColor kSelectedDot{0x0D, 0x86, 0xFF};
const QColor kUnselectedDot{0xDA, 0xE6, 0xFF};

NavigationEntry entryFor(bool selected) {
    return selected ? NavigationEntry{kSelectedBackground, 1.0, kSelectedDot, true}
                    : NavigationEntry{kUnselectedBackground, 0.0, kUnselectedDot, false};
}
}  // namespace

LeftNavigationViewModel::LeftNavigationViewModel(QObject* parent) : QObject(parent) {
    for (int i = 1; i <= kEntries; ++i) m_entries[static_cast<size_t>(i - 1)] = entryFor(i == 1);
}

void LeftNavigationViewModel::leftNavigationClick(int index) {
    if (index < 1 || index > kEntries) return;
    // Refilling every slot clears the old selection without remembering it: a click on 3 marks
    // slot 2 and resets the others.
    for (int i = 1; i <= kEntries; ++i) m_entries[static_cast<size_t>(i - 1)] = entryFor(i == index);
    emit entriesChanged();
}

QVariantList LeftNavigationViewModel::entriesData() const {
    QVariantList out;
    for (const auto& e : m_entries) {
        out.push_back(QVariantMap{{QStringLiteral("backgroundColor"), e.backgroundColor},
                                  {QStringLiteral("iconOpacity"), e.iconOpacity},
                                  {QStringLiteral("dotColor"), e.dotColor},
                                  {QStringLiteral("isShow"), e.isShow}});
    }
    return out;
}

}  // namespace halden::app
