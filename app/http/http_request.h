// The request layer of the App: every HTTP call of the user interface goes
// through `HttpRequest` (one request with the common headers; transport
// failures become a `NetError`), and the calls to the two remote services go
// through `Request` (request.h) on top of it.
//
// Asynchronous style, used throughout the layer and the service catalogue:
// Qt's own event-driven style, i.e. callbacks. Every call takes optional
// handlers (a response or success handler and an error or failure handler)
// and an optional `Done<T>` continuation that receives the call's result as
// an `Outcome<T>`: a value, no value, or the error that ended the call.
// Reasons: QNetworkReply, the keychain jobs and the secure store are all
// callback based, Qt 6.4 has no coroutine integration (a hand-written
// awaitable over QNetworkReply would be one more thing to get right about
// lifetimes on a single GUI thread), and the callers of the service calls
// want optional success and failure handlers rather than exceptions anyway:
// most of them react to one outcome only. `Done` stands where a caller
// would "await" the result; nothing is ever thrown through the event loop:
// an error that would propagate to an awaiting caller reaches its `Done` as
// an exception_ptr, and is logged when nobody waits for it.
#pragma once

#include "common/config.h"
#include "http/http_exception.h"
#include "model/enums.h"
#include "model/json_record.h"

#include <QByteArray>
#include <QList>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <variant>

namespace halden::app {

class EngineLink;
class TranslationMgr;

// One form parameter; a parameter without a value is written as its key
// alone.
struct Param {
    QString key;
    std::optional<QString> value;
};
using Params = QList<Param>;

// "k=v&k2=v2" in the list's order, each part encoded as a URL query
// component (space as "+").
QByteArray encodeForm(const Params& params);

// A reply body: none (an empty successful reply), decoded JSON (the reply
// said it is JSON), or text.
using ResponseBody = std::variant<std::monostate, Json, QString>;

// The result of an asynchronous call, for the caller waiting on it.
template <class T>
struct Outcome {
    std::optional<T> value;   // none when the call gave no value
    std::exception_ptr error; // set when the call ended with an error

    bool failed() const { return error != nullptr; }
};
template <class T>
using Done = std::function<void(Outcome<T>)>;

// Runs `done` with `outcome`, or logs an error nobody waits for.
template <class T>
void finish(const Done<T>& done, Outcome<T> outcome, const QString& what);
QString describe(const std::exception_ptr& error);
void logUnawaitedError(const QString& what, const std::exception_ptr& error);

// The error that ends an awaited call that got no value: a failed request
// (transport failure or refusal, the toast has been shown) or a reply
// without the expected payload.
class RequestFailed : public std::runtime_error {
public:
    explicit RequestFailed(const QString& path)
        : std::runtime_error("request " + path.toStdString() + " gave no result") {}
};

// Base addresses of the two remote services (https, or http on loopback).
// The engine's control API is reached through its EngineLink instead.
struct ServiceBases {
    QString account;
    QString resource;

    // From the build-time settings and their HALDEN_* overrides.
    static ServiceBases fromConfig();
};

// The App's rule for every address it fetches: https, or plain http to
// this machine only.
bool allowedUrl(const QUrl& url);

// One request in flight; `cancel` ends it with 1005.
class HttpCall : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void cancel();

private:
    friend class HttpRequest;
    QPointer<QNetworkReply> m_reply;
    bool m_cancelled = false;
    bool m_timedOut = false;
    bool m_redirectRefused = false;
    bool m_tooLarge = false;
    QUrl m_hop;  // the address of the current hop
};

class HttpRequest : public QObject {
    Q_OBJECT
public:
    using ResponseHandler = std::function<void(const ResponseBody&)>;
    using ErrorHandler = std::function<void(int code, const QString& message)>;

    static constexpr std::chrono::milliseconds kDefaultTimeout{20000};
    // Every call ends within this, however slowly its reply comes.
    static constexpr std::chrono::milliseconds kDefaultDeadline{60000};
    // A reply body beyond this ends the call as a failure (the engine's
    // own limit).
    static constexpr qint64 kMaxReplyBytes = 4 * 1024 * 1024;

    // Where the header values come from besides the stores.
    struct HeaderSources {
        std::function<QString()> machineId;  // the system GUID
        QString buildNumber;
        QLocale systemLocale;
        static HeaderSources current();
    };

    HttpRequest(AppConfig& config, const TranslationMgr* texts, QObject* parent = nullptr);

    // Connect and receive limit (inactivity), 20 s unless set.
    void setTimeout(std::chrono::milliseconds limit) { m_timeout = limit; }
    // The whole call's limit, 60 s unless set; ends it as a time-out.
    void setDeadline(std::chrono::milliseconds limit) { m_deadline = limit; }
    void setHeaderSources(HeaderSources sources) { m_sources = std::move(sources); }

    // Sends `method` to base + path with the form body and the common
    // headers. A response (any HTTP status) goes to `onResponse`, then its
    // body to `done`; a transport failure goes to `onError` as a NetError,
    // then `done` gets no value. An exception thrown by `onResponse` ends
    // the call and reaches `done` as its error. Returns the call, valid
    // until it completes.
    HttpCall* request(Method method, const QString& path, const Params& params, const QString& base,
                      ResponseHandler onResponse, ErrorHandler onError, Done<ResponseBody> done = {});
    // The same as a POST to the engine's control API: to the port the
    // engine holds, naming its key (header X-Halden-Key), which no other
    // request carries. While the link has no port the call fails at once
    // (9999, "The proxy engine is not running") and nothing is sent.
    HttpCall* engineRequest(const EngineLink& link, const QString& path, const Params& params,
                            ResponseHandler onResponse, ErrorHandler onError, Done<ResponseBody> done = {});

    // The common headers, in their order, once the secure items are in
    // memory (see AppConfig::loadSecureItems).
    void commonHeaders(std::function<void(QList<QPair<QByteArray, QByteArray>>)> done);
    // The common headers now, from the memory copies of the secure items
    // and the preferences: a plain read, no store round trip.
    QList<QPair<QByteArray, QByteArray>> commonHeaders() const;

    // The locale's language subtag in canonical form ("iw" → "he").
    static QString languageSubtag(const QLocale& locale);
    QString translate(const QString& key) const;

private:
    // Sends `target` (its address, and the key header of an engine call)
    // once the secure items are in memory, with the common headers.
    HttpCall* start(Method method, const QNetworkRequest& target, const Params& params, ResponseHandler onResponse,
                    ErrorHandler onError, Done<ResponseBody> done);
    void send(HttpCall* call, Method method, QNetworkRequest req, const QByteArray& body,
              const QList<QPair<QByteArray, QByteArray>>& headers, ResponseHandler onResponse, ErrorHandler onError,
              Done<ResponseBody> done);
    // Ends `call` with `cause` on the next turn of the event loop.
    HttpCall* failSoon(HttpCall* call, HttpError::Cause cause, ErrorHandler onError, Done<ResponseBody> done);
    void fail(HttpCall* call, HttpError::Cause cause, const ErrorHandler& onError, const Done<ResponseBody>& done);

    AppConfig& m_config;
    const TranslationMgr* m_texts;
    QNetworkAccessManager m_nam;
    std::chrono::milliseconds m_timeout = kDefaultTimeout;
    std::chrono::milliseconds m_deadline = kDefaultDeadline;
    HeaderSources m_sources;
};

template <class T>
void finish(const Done<T>& done, Outcome<T> outcome, const QString& what) {
    if (done) {
        // A continuation is the caller's code: what it throws is logged,
        // never thrown through the event loop.
        try {
            done(std::move(outcome));
        } catch (...) {
            logUnawaitedError(what, std::current_exception());
        }
    } else if (outcome.error) {
        logUnawaitedError(what, outcome.error);
    }
}

}  // namespace halden::app
