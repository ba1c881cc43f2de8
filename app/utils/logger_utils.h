// Console log lines of the App: "** <text>. isError: [true|false]".
#pragma once

#include <QString>

namespace halden::app {

class Logger {
public:
    static QString format(const QString& text, bool isError);
    // Control characters as escapes: "\n", "\r", "\t", else "\xhh".
    static QString escapeControls(const QString& text);
    // Queues the line as a task of the application's thread (written at
    // once when there is no application object).
    static void write(const QString& text, bool isError = false);
    // Qt's own messages (warnings, QML errors) go through `write` too;
    // warnings and worse are errors.
    static void installFrameworkLogging();
};

}  // namespace halden::app
