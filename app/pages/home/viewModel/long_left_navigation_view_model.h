// The two pages of the long-term mode ("ProxyList", "Used List") and the
// display values of their entries in the left panel.
#pragma once

#include <QColor>
#include <QObject>
#include <QVariantList>

namespace halden::app {

class LongLeftNavigationViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY selectionChanged)
    // One map per entry, in order: index, label (a text key), background,
    // iconOpacity, dotColor, isShown.
    Q_PROPERTY(QVariantList entries READ entries NOTIFY selectionChanged)
public:
    static constexpr int kProxyList = 1;
    static constexpr int kUsedList = 2;

    explicit LongLeftNavigationViewModel(QObject* parent = nullptr) : QObject(parent) {}

    int selectedIndex() const { return m_selected; }
    QVariantList entries() const;
    // Whether the page of entry `index` is the one shown.
    Q_INVOKABLE bool isShown(int index) const { return m_selected == index; }
    // Selects entry 1 or 2; any other index changes nothing.
    Q_INVOKABLE void leftNavigationClick(int index);

signals:
    void selectionChanged();

private:
    int m_selected = kProxyList;
};

}  // namespace halden::app
