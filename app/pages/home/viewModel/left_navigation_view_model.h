// The left navigation of the main window: five entries addressed 1 to 5
// ("ProxyList", "TodayList", "General Setting", "Favorite ProxyList", "API")
// forming one selection, each with four display values; and whether the
// foot of the left panels shows the promotion instead of the help box
// (once the start-up promotion has been closed).
#pragma once

#include <QColor>
#include <QObject>
#include <QVariantList>

#include <array>

namespace halden::app {

struct NavigationEntry {
    QColor backgroundColor;
    double iconOpacity = 0.0;
    QColor dotColor;
    bool isShow = false;
    bool operator==(const NavigationEntry&) const = default;
};

class LeftNavigationViewModel : public QObject {
    Q_OBJECT
    // One map per entry (index 1 first): backgroundColor, iconOpacity,
    // dotColor, isShow.
    Q_PROPERTY(QVariantList entries READ entriesData NOTIFY entriesChanged)
    Q_PROPERTY(bool isShowLeftPopup READ isShowLeftPopup WRITE setIsShowLeftPopup NOTIFY isShowLeftPopupChanged)
public:
    static constexpr int kEntries = 5;

    explicit LeftNavigationViewModel(QObject* parent = nullptr);

    // Selects entry `index` (1..5); any other index changes nothing.
    Q_INVOKABLE void leftNavigationClick(int index);

    const NavigationEntry& entry(int index) const { return m_entries.at(static_cast<size_t>(index - 1)); }
    QVariantList entriesData() const;

    bool isShowLeftPopup() const { return m_isShowLeftPopup; }
    void setIsShowLeftPopup(bool v) {
        if (v == m_isShowLeftPopup) return;
        m_isShowLeftPopup = v;
        emit isShowLeftPopupChanged();
    }

signals:
    void entriesChanged();
    void isShowLeftPopupChanged();

private:
    std::array<NavigationEntry, kEntries> m_entries;
    bool m_isShowLeftPopup = false;
};

}  // namespace halden::app
