// Window management of the App's main window over QWindow.
#pragma once

#include <QSize>
#include <QWindow>

namespace halden::app {

class WindowUtil {
public:
    static inline const QSize mainSize{1250, 810};
    static inline const QSize loginSize{400, 354};

    explicit WindowUtil(QWindow* window) : m_window(window) {}

    void setSize(const QSize& size);
    void setMinimumSize(const QSize& size);
    // Centres the window on its screen's available area.
    void center();
    void showAndFocus();
    // Size and minimum size `size`, centred, then shown with focus.
    void setWindowSize(const QSize& size);

private:
    QWindow* m_window;
};

}  // namespace halden::app
