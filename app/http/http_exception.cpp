/*
 * Sorts a failed call into a cause, then turns that cause into the code and message callers
 * receive. causeOf never yields NoEngine; that cause has to be passed in by the caller.
 */
#include "http/http_exception.h"

namespace halden::app {

HttpError::Cause HttpError::causeOf(QNetworkReply::NetworkError error, bool timedOut, bool cancelled) {
    // Qt reports an abort, including one from our own timer, as
    // OperationCanceledError: our flags tell which it was.
    if (timedOut || error == QNetworkReply::TimeoutError) return Cause::TimedOut;
    // Reached only when no time-out was found, so a call both timed out and cancelled counts as
    // timed out.
    if (cancelled || error == QNetworkReply::OperationCanceledError) return Cause::Cancelled;
    return Cause::Other;
}

NetError HttpError::handleException(Cause cause, const std::function<QString(const QString&)>& translate) {
    auto text = [&](const char* key) {
        const QString k = QString::fromUtf8(key);
        // Without a translator the English key itself is the message.
        return translate ? translate(k) : k;
    };
    switch (cause) {
    case Cause::TimedOut: return {NetError::kTimeout, text("Connection timed out!")};
    case Cause::Cancelled: return {NetError::kCancelled, text("cancel the request")};
    // Shares code 9999 with Other, so only the message tells them apart.
    case Cause::NoEngine: return {NetError::kUnknown, text("The proxy engine is not running")};
    case Cause::Other: break;
    }
    return {NetError::kUnknown, text("Unknown exception")};
}

}  // namespace halden::app
