#include "utils/logger_utils.h"

#include <cstdio>

namespace halden::app {

QString Logger::format(const QString& text, bool isError) {
    return QStringLiteral("** %1. isError: [%2]").arg(text, isError ? u"true" : u"false");
}

void Logger::write(const QString& text, bool isError) {
    const QByteArray line = format(text, isError).toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
}

}  // namespace halden::app
