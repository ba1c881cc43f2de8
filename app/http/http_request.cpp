#include "http/http_request.h"

#include "http/engine_link.h"
#include "lang/translation_mgr.h"
#include "utils/logger_utils.h"
#include "utils/platform.h"
#include "util/config.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace halden::app {

namespace {

bool unreserved(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

QByteArray encodeComponent(const QString& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    QByteArray out;
    for (char c : text.toUtf8()) {
        if (unreserved(c)) {
            out += c;
        } else if (c == ' ') {
            out += '+';
        } else {
            const auto b = static_cast<unsigned char>(c);
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
    }
    return out;
}

// A redirect goes on only to an address a request may go to in the first
// place, and never from https down to plain http: each hop carries the same
// headers (session, user name) as the first.
bool allowedRedirect(const QUrl& from, const QUrl& to) {
    if (!allowedUrl(to)) return false;
    return from.scheme() != QLatin1String("https") || to.scheme() == QLatin1String("https");
}

// Whether the server answered: every HTTP status is an answer whose body is
// passed on. Qt reports many statuses as errors as well (400 and 418 as
// ProtocolInvalidOperationError, 407 as ProxyAuthenticationRequiredError,
// 5xx as server errors), so the error alone cannot tell; what rules an
// answer out is a status missing, or a connection that failed or was cut
// short (the network-layer errors below 100, a garbled reply), or a
// redirect that was not followed (refused, or to a scheme Qt cannot follow).
bool isResponse(const QNetworkReply* reply) {
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) return false;
    const QNetworkReply::NetworkError e = reply->error();
    const bool connectionFailed = e > QNetworkReply::NoError && e < QNetworkReply::ProxyConnectionRefusedError;
    const bool redirectNotFollowed = status.toInt() / 100 == 3 && e != QNetworkReply::NoError;
    return !connectionFailed && e != QNetworkReply::ProtocolFailure && !redirectNotFollowed;
}

ResponseBody decodeBody(QNetworkReply* reply) {
    const QByteArray bytes = reply->readAll();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // An empty error page is not "no body": it must not read as success.
    if (bytes.isEmpty() && status >= 200 && status < 300) return std::monostate{};
    const QString type = reply->header(QNetworkRequest::ContentTypeHeader).toString();
    if (type.contains(QLatin1String("json"), Qt::CaseInsensitive)) {
        Json json = Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
        if (!json.is_discarded()) return json;
    }
    return QString::fromUtf8(bytes);
}

}  // namespace

// Plain HTTP only to this machine: the requests carry the session and,
// for sign-in, the password.
bool allowedUrl(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    if (url.scheme() == QLatin1String("https")) return true;
    if (url.scheme() != QLatin1String("http")) return false;
    if (url.host() == QLatin1String("localhost")) return true;
    return QHostAddress(url.host()).isLoopback();
}

QByteArray encodeForm(const Params& params) {
    QByteArray out;
    for (const auto& p : params) {
        if (!out.isEmpty()) out += '&';
        out += encodeComponent(p.key);
        if (p.value) out += '=' + encodeComponent(*p.value);
    }
    return out;
}

QString describe(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
    return {};
}

void logUnawaitedError(const QString& what, const std::exception_ptr& error) {
    Logger::write(QStringLiteral("%1 ended with an error: %2").arg(what, describe(error)), true);
}

ServiceBases ServiceBases::fromConfig() {
    const auto& c = halden::config();
    return {QString::fromStdString(c.accountBaseUrl), QString::fromStdString(c.resourceBaseUrl)};
}

void HttpCall::cancel() {
    if (m_cancelled) return;
    m_cancelled = true;
    if (m_reply) m_reply->abort();
}

HttpRequest::HeaderSources HttpRequest::HeaderSources::current() {
    return {&DeviceInfo::machineId, PackageInfo::current().buildNumber, QLocale::system()};
}

HttpRequest::HttpRequest(AppConfig& config, const TranslationMgr* texts, QObject* parent)
    : QObject(parent), m_config(config), m_texts(texts), m_sources(HeaderSources::current()) {
    // The App's own calls never go through a proxy, least of all its own.
    m_nam.setProxy(QNetworkProxy::NoProxy);
}

QString HttpRequest::translate(const QString& key) const { return m_texts ? m_texts->text(key) : key; }

QString HttpRequest::languageSubtag(const QLocale& locale) {
    // QLocale keeps current codes only, so deprecated subtags ("iw", "in",
    // "ji") already read as their replacements.
    if (locale.language() == QLocale::C || locale.language() == QLocale::AnyLanguage) return QStringLiteral("en");
    return QLocale::languageToCode(locale.language());
}

void HttpRequest::commonHeaders(std::function<void(QList<QPair<QByteArray, QByteArray>>)> done) {
    QPointer<HttpRequest> self(this);
    m_config.loadSecureItems(m_sources.machineId, [self, done = std::move(done)] {
        if (self && done) done(self->commonHeaders());
    });
}

QList<QPair<QByteArray, QByteArray>> HttpRequest::commonHeaders() const {
    QList<QPair<QByteArray, QByteArray>> h;
    auto add = [&h](const char* name, const QString& value) { h.append({name, value.toUtf8()}); };
    const auto login = m_config.currentLoginModel();
    const QString session = login && login->session_id ? *login->session_id : QString();
    const QString user = login && login->info ? login->info->username : QString();
    const auto language = m_config.getLanguageModel();
    if (!session.isEmpty()) add("session-id", session);
    add("platform", QStringLiteral("mac"));
    add("language", languageSubtag(m_sources.systemLocale));
    add("lang", language && !language->languageCode.isEmpty() ? language->languageCode : QStringLiteral("en"));
    add("channel", QStringLiteral("normal"));
    if (!user.isEmpty()) {
        add("uid", user);
        add("username", user);
    }
    add("union-id", m_config.currentDeviceId().value_or(QString()));
    add("version", m_sources.buildNumber);
    return h;
}

HttpCall* HttpRequest::request(Method method, const QString& path, const Params& params, const QString& base,
                               ResponseHandler onResponse, ErrorHandler onError, Done<ResponseBody> done) {
    return start(method, QNetworkRequest(QUrl(base + path)), params, std::move(onResponse), std::move(onError),
                 std::move(done));
}

HttpCall* HttpRequest::engineRequest(const EngineLink& link, const QString& path, const Params& params,
                                     ResponseHandler onResponse, ErrorHandler onError, Done<ResponseBody> done) {
    const std::optional<QNetworkRequest> target = link.request(path);
    if (!target) {
        Logger::write(QStringLiteral("%1 is not sent: the proxy engine holds no control port").arg(path), true);
        return failSoon(new HttpCall(this), HttpError::Cause::NoEngine, std::move(onError), std::move(done));
    }
    return start(Method::POST, *target, params, std::move(onResponse), std::move(onError), std::move(done));
}

HttpCall* HttpRequest::failSoon(HttpCall* call, HttpError::Cause cause, ErrorHandler onError,
                                Done<ResponseBody> done) {
    QTimer::singleShot(0, call, [this, call, cause, onError = std::move(onError), done = std::move(done)] {
        fail(call, cause, onError, done);
    });
    return call;
}

HttpCall* HttpRequest::start(Method method, const QNetworkRequest& target, const Params& params,
                             ResponseHandler onResponse, ErrorHandler onError, Done<ResponseBody> done) {
    auto* call = new HttpCall(this);
    const QUrl url = target.url();
    const QByteArray body = encodeForm(params);
    if (!allowedUrl(url)) {
        Logger::write(QStringLiteral("refused to send a request to \"%1\": only https, or http to this machine")
                          .arg(url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)),
                      true);
        return failSoon(call, HttpError::Cause::Other, std::move(onError), std::move(done));
    }
    // Only the first requests of a run wait here, for the sign-in record and
    // the device identifier to be in memory; later ones go straight on.
    QPointer<HttpCall> guard(call);
    m_config.loadSecureItems(m_sources.machineId, [this, guard, method, target, body,
                                                   onResponse = std::move(onResponse), onError = std::move(onError),
                                                   done = std::move(done)] {
        if (!guard) return;
        if (guard->m_cancelled) {
            fail(guard, HttpError::Cause::Cancelled, onError, done);
            return;
        }
        send(guard, method, target, body, commonHeaders(), onResponse, onError, done);
    });
    return call;
}

void HttpRequest::send(HttpCall* call, Method method, QNetworkRequest req, const QByteArray& body,
                       const QList<QPair<QByteArray, QByteArray>>& headers, ResponseHandler onResponse,
                       ErrorHandler onError, Done<ResponseBody> done) {
    const QUrl url = req.url();
    req.setHeader(QNetworkRequest::ContentTypeHeader,
                  QByteArrayLiteral("application/x-www-form-urlencoded;charset=utf-8"));
    for (const auto& [name, value] : headers) req.setRawHeader(name, value);
    // Every hop of a redirect is checked like the first address.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);

    QNetworkReply* reply = nullptr;
    if (method == Method::POST) {
        reply = m_nam.post(req, body);
    } else if (body.isEmpty()) {
        reply = m_nam.get(req);
    } else {
        reply = m_nam.sendCustomRequest(req, "GET", body);
    }
    call->m_reply = reply;

    call->m_hop = url;
    // The engine's key goes to the engine's port and nowhere else: an
    // engine call follows no redirect.
    const bool keyed = req.hasRawHeader(EngineLink::kKeyHeader);
    connect(reply, &QNetworkReply::redirected, call, [call, reply, keyed](const QUrl& target) {
        const QUrl from = call->m_hop;
        const QUrl to = from.resolved(target);
        if (!keyed && allowedRedirect(from, to)) {
            call->m_hop = to;
            emit reply->redirectAllowed();
            return;
        }
        Logger::write(QStringLiteral("refused to follow a redirect from \"%1\" to \"%2\": only https, or http to "
                                     "this machine")
                          .arg(from.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery),
                               to.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)),
                      true);
        call->m_redirectRefused = true;
        reply->abort();
    });

    // One inactivity limit for connecting and receiving: restarted by every
    // sign of progress.
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    timer->setInterval(m_timeout);
    connect(timer, &QTimer::timeout, reply, [call, reply] {
        call->m_timedOut = true;
        reply->abort();
    });
    auto progress = [timer] { timer->start(); };
    connect(reply, &QNetworkReply::uploadProgress, timer, progress);
    connect(reply, &QNetworkReply::downloadProgress, timer, progress);
    connect(reply, &QNetworkReply::metaDataChanged, timer, progress);
    timer->start();
    // A reply that keeps dripping still ends: the whole call has a limit.
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, reply, [call, reply] {
        call->m_timedOut = true;
        reply->abort();
    });
    deadline->start(m_deadline);
    // Nor is a reply read beyond its limit, announced or not.
    connect(reply, &QNetworkReply::downloadProgress, call, [call, reply](qint64 received, qint64 total) {
        if (call->m_tooLarge || (received <= kMaxReplyBytes && total <= kMaxReplyBytes)) return;
        call->m_tooLarge = true;
        Logger::write(QStringLiteral("the reply from %1 is larger than %2 bytes; not read")
                          .arg(reply->url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery))
                          .arg(kMaxReplyBytes),
                      true);
        reply->abort();
    });

    connect(reply, &QNetworkReply::finished, call, [this, call, reply, timer, deadline, onResponse, onError, done] {
        timer->stop();
        deadline->stop();
        reply->deleteLater();
        if (call->m_timedOut || call->m_cancelled || call->m_redirectRefused || call->m_tooLarge ||
            !isResponse(reply)) {
            // A refused redirect or a reply too large ends the call as a
            // failure of its own, not as the abort that stopped it.
            const bool refused = call->m_redirectRefused || call->m_tooLarge;
            const auto cause = refused ? HttpError::Cause::Other
                                       : HttpError::causeOf(reply->error(), call->m_timedOut, call->m_cancelled);
            if (cause == HttpError::Cause::Other && !refused) {
                Logger::write(QStringLiteral("request to %1 failed: %2")
                                  .arg(reply->url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery),
                                       reply->errorString()),
                              true);
            }
            fail(call, cause, onError, done);
            return;
        }
        const ResponseBody body = decodeBody(reply);
        std::exception_ptr error;
        try {
            if (onResponse) onResponse(body);
        } catch (...) {
            error = std::current_exception();
        }
        const QString what = reply->url().path();
        call->deleteLater();
        finish(done, error ? Outcome<ResponseBody>{std::nullopt, error} : Outcome<ResponseBody>{body, nullptr},
               what);
    });
}

void HttpRequest::fail(HttpCall* call, HttpError::Cause cause, const ErrorHandler& onError,
                       const Done<ResponseBody>& done) {
    const NetError e = HttpError::handleException(cause, [this](const QString& k) { return translate(k); });
    call->deleteLater();
    std::exception_ptr error;
    try {
        if (onError) onError(e.code, e.message);
    } catch (...) {
        error = std::current_exception();
    }
    finish(done, Outcome<ResponseBody>{std::nullopt, error}, QStringLiteral("a failed request"));
}

}  // namespace halden::app
