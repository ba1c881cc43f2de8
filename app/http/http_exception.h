// Transport failures as callers see them: a code and a translated message.
#pragma once

#include <QNetworkReply>
#include <QString>

#include <functional>

namespace halden::app {

struct NetError {
    int code = 0;
    QString message;  // already translated

    static constexpr int kTimeout = 1004;
    static constexpr int kCancelled = 1005;
    static constexpr int kUnknown = 9999;
};

class HttpError {
public:
    // NoEngine: an engine call while the App's engine holds no port.
    enum class Cause { TimedOut, Cancelled, NoEngine, Other };

    // What ended a reply without a response: our own time limit, our own
    // cancellation, or the network error Qt reports.
    static Cause causeOf(QNetworkReply::NetworkError error, bool timedOut, bool cancelled);
    // 1004 "Connection timed out!", 1005 "cancel the request", 9999
    // "The proxy engine is not running" or "Unknown exception", each
    // message looked up through `translate`.
    static NetError handleException(Cause cause, const std::function<QString(const QString&)>& translate);
};

}  // namespace halden::app
