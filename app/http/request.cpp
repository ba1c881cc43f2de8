/*
 * Reads the reply envelope and routes it to a success or a failure handler. `post` reads a
 * response twice with `handleData`: first with the caller's handlers, then without handlers, just
 * to get the payload for `done`. Transport failures skip the first reading and go to `fail` and
 * the toast. The error toast is tied to the failure handler: a call without one fails silently.
 */
#include "http/request.h"

namespace halden::app {

namespace {

const QString kPutToday = QStringLiteral("/api/put_tl");

// A refusal must carry an integer "code" and a text "msg".
struct Refusal {
    qint64 code = 0;
    QString msg;
    template <class Self, class V>
    static void fields(Self& self, V& v) {
        v("code", self.code);
        v("msg", self.msg);
    }
};

// The empty body must be ruled out before this call: with `std::monostate` inside,
// `std::get<Json>` throws `std::bad_variant_access`.
Json envelopeOf(const ResponseBody& body) {
    if (const auto* text = std::get_if<QString>(&body)) return parseJsonText(*text);
    return std::get<Json>(body);
}

}  // namespace

std::optional<Json> Request::handleData(const ResponseBody& body, const QString& path, const Success& success,
                                        const Fail& fail) {
    if (std::holds_alternative<std::monostate>(body)) {
        if (success) success(std::nullopt);
        return std::nullopt;
    }
    if (std::holds_alternative<QString>(body) && path == kPutToday) {
        if (success) success(std::nullopt);
        return std::nullopt;
    }
    const Json envelope = envelopeOf(body);
    if (!envelope.is_object()) throw ConversionError("reply of " + path.toStdString() + " is not a JSON object");

    const auto code = envelope.find("code");
    // The code has to be a JSON integer: a text "0" or a missing code does not count as success.
    if (code != envelope.end() && code->is_number_integer() && code->get<std::int64_t>() == 0) {
        // `ret_data` wins unless it is absent or null: {"code":0,"ret_data":null,"data":[1]}
        // yields [1]. If `data` gives nothing either, the call succeeds without a value.
        const auto ret = envelope.find("ret_data");
        Json payload;
        if (ret != envelope.end() && !ret->is_null()) {
            payload = *ret;
        } else if (const auto data = envelope.find("data"); data != envelope.end()) {
            payload = *data;
        }
        std::optional<Json> result;
        if (!payload.is_null()) result = payload;
        if (success) success(result);
        return result;
    }

    const auto is = [&](int value, const char* p) {
        return code != envelope.end() && code->is_number_integer() && code->get<std::int64_t>() == value &&
               path == QLatin1String(p);
    };
    // Each code is excused for its own path only: 2 from /v2/check_update is a success without
    // payload, while 2 from /v1/logout falls through to the failure below.
    if (is(2, "/v2/check_update") || is(-1, "/api/collect") || is(-1, "/v1/popup") || is(1, "/v1/logout")) {
        if (success) success(std::nullopt);
        return std::nullopt;
    }
    if (is(-1, "/v1/checkip")) {
        if (fail) fail(-1, QString());
        return std::nullopt;
    }
    // Without a handler the refusal's fields are not read at all, so the handler-free second
    // reading in `post` does not depend on them.
    if (fail) {
        const auto r = recordFromJson<Refusal>(envelope);
        fail(static_cast<int>(r.code), r.msg);
        m_toast.showError(r.msg);
    }
    return std::nullopt;
}

void Request::post(const QString& path, const Params& params, const QString& base, Success success, Fail fail,
                   bool isLoading, Done<Json> done) {
    if (isLoading) m_toast.showLoading();
    auto onResponse = [this, path, isLoading, success, fail](const ResponseBody& body) {
        // Hidden first, because `handleData` may throw and would then leave the spinner up.
        if (isLoading) m_toast.dismiss();
        handleData(body, path, success, fail);
    };
    auto onError = [this, isLoading, fail](int code, const QString& message) {
        if (isLoading) m_toast.dismiss();
        if (fail) {
            fail(code, message);
            m_toast.showError(message);
        }
    };
    m_http.request(Method::POST, path, params, base, std::move(onResponse), std::move(onError),
                   [this, path, done = std::move(done)](Outcome<ResponseBody> outcome) {
                       if (outcome.failed()) {
                           finish(done, Outcome<Json>{std::nullopt, outcome.error}, path);
                           return;
                       }
                       // The body was read once already; reading it again
                       // without handlers cannot fail differently.
                       const ResponseBody body = outcome.value.value_or(ResponseBody{});
                       // After a transport failure the outcome holds neither value nor error; the
                       // default body is then the empty one, and `done` gets no value.
                       std::optional<Json> payload;
                       try {
                           payload = handleData(body, path, {}, {});
                       } catch (...) {
                           finish(done, Outcome<Json>{std::nullopt, std::current_exception()}, path);
                           return;
                       }
                       finish(done, Outcome<Json>{payload, nullptr}, path);
                   });
}

}  // namespace halden::app
