// A test aid, off unless HALDEN_UI_PROBE names a directory: the end-to-end
// window test drops a file "request" there, and the probe answers with the
// file "reply", one line per visible item of the window that has an object
// name, an accessible name or a text:
//   left top width height <TAB> objectName <TAB> accessible name <TAB> text
// in window coordinates (tabs and line breaks in texts become spaces and
// "\n"; masked fields show their mask). The probe only reads the scene; it
// changes nothing in the App.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

class QQuickWindow;

namespace halden::host {

class UiProbe : public QObject {
public:
    UiProbe(QQuickWindow* window, QString directory, QObject* parent = nullptr);

    // Starts the probe when the environment asks for it.
    static void attachIfRequested(QQuickWindow* window, QObject* parent);

private:
    void poll();

    QQuickWindow* m_window;
    QString m_directory;
    QTimer m_timer;
};

}  // namespace halden::host
