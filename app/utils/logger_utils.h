// Console log lines of the App: "** <text>. isError: [true|false]".
#pragma once

#include <QString>

namespace halden::app {

class Logger {
public:
    static QString format(const QString& text, bool isError);
    static void write(const QString& text, bool isError = false);
};

}  // namespace halden::app
