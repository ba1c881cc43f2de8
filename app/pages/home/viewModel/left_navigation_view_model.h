// The left navigation of the main window; the promotion's side banner is
// shown once the start-up promotion has been closed.
#pragma once

#include <QObject>

namespace halden::app {

class LeftNavigationViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isShowLeftPopup READ isShowLeftPopup WRITE setIsShowLeftPopup NOTIFY isShowLeftPopupChanged)
public:
    using QObject::QObject;

    bool isShowLeftPopup() const { return m_isShowLeftPopup; }
    void setIsShowLeftPopup(bool v) {
        if (v == m_isShowLeftPopup) return;
        m_isShowLeftPopup = v;
        emit isShowLeftPopupChanged();
    }

signals:
    void isShowLeftPopupChanged();

private:
    bool m_isShowLeftPopup = false;
};

}  // namespace halden::app
