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

QString Logger::format(const QString& text, bool isError) {
    return QStringLiteral("** %1. isError: [%2]").arg(text, isError ? u"true" : u"false");
}

void Logger::write(const QString& text, bool isError) {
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
