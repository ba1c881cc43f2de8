/*
 * Turns log messages into single console lines on stdout. write escapes and formats the text in
 * the calling thread and queues only the printing, so lines from several threads come out whole,
 * in the order they were queued. Once installFrameworkLogging has run, Qt's messages take the same
 * path through frameworkMessage.
 */
#include "utils/logger_utils.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <cstdio>

namespace halden::app {

namespace {

void writeNow(const QByteArray& line) {
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
}

void frameworkMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    Logger::write(message, type != QtDebugMsg && type != QtInfoMsg);
}

}  // namespace

QString Logger::escapeControls(const QString& text) {
    // As the engine's log does: a value from outside can neither start a
    // line of its own nor hide part of one.
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x20 && u != 0x7f) {
            out.append(c);
        } else if (u == u'\n') {
            out.append(QLatin1String("\\n"));
        } else if (u == u'\r') {
            out.append(QLatin1String("\\r"));
        } else if (u == u'\t') {
            out.append(QLatin1String("\\t"));
        } else {
            // Only codes below 0x20 and 0x7f get here, so two digits are enough: 7 becomes \x07.
            out.append(QStringLiteral("\\x%1").arg(static_cast<int>(u), 2, 16, QLatin1Char('0')));
        }
    }
    return out;
}

QString Logger::format(const QString& text, bool isError) {
    return QStringLiteral("** %1. isError: [%2]").arg(escapeControls(text), isError ? u"true" : u"false");
}

void Logger::write(const QString& text, bool isError) {
    // The line break is added after escaping, so it is the only one in the line.
    QByteArray line = format(text, isError).toUtf8() + '\n';
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        writeNow(line);
        return;
    }
    QMetaObject::invokeMethod(app, [line = std::move(line)] { writeNow(line); }, Qt::QueuedConnection);
}

void Logger::installFrameworkLogging() { qInstallMessageHandler(frameworkMessage); }

}  // namespace halden::app
