/*
 * Sizes, centres and shows a window it does not own; with a null window each method does nothing,
 * and setWindowSize sizes before centring because center works from the frame's extent.
 */
#include "utils/window_utils.h"

#include <QScreen>

namespace halden::app {

void WindowUtil::setSize(const QSize& size) {
    if (m_window) m_window->resize(size);
}

void WindowUtil::setMinimumSize(const QSize& size) {
    if (m_window) m_window->setMinimumSize(size);
}

void WindowUtil::center() {
    if (!m_window || !m_window->screen()) return;
    const QRect area = m_window->screen()->availableGeometry();
    // The frame takes in the title bar and borders, so they count in the centring.
    QRect frame = m_window->frameGeometry();
    frame.moveCenter(area.center());
    m_window->setFramePosition(frame.topLeft());
}

void WindowUtil::showAndFocus() {
    if (!m_window) return;
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
}

void WindowUtil::setWindowSize(const QSize& size) {
    setSize(size);
    setMinimumSize(size);
    center();
    showAndFocus();
}

}  // namespace halden::app
