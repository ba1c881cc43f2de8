// The layer for the two remote services on top of HttpRequest: the loading
// overlay, the reply envelope {"code","msg","data","ret_data"} and the
// routing of its outcome to a success or a failure handler (see the note on
// the asynchronous style at the top of http_request.h).
#pragma once

#include "common/toast_layer.h"
#include "http/http_request.h"

namespace halden::app {

class Request {
public:
    // The payload, or none ("no value").
    using Success = std::function<void(const std::optional<Json>& payload)>;
    using Fail = std::function<void(int code, const QString& message)>;

    Request(HttpRequest& http, ToastLayer& toast) : m_http(http), m_toast(toast) {}

    // POSTs the form to base + path. `success` and `fail` are optional;
    // with `isLoading` the spinner is shown until the call completes (it is
    // hidden before either handler runs). `done` receives the payload on
    // success, otherwise no value; an unreadable reply reaches it as an
    // error (and no handler runs).
    void post(const QString& path, const Params& params, const QString& base, Success success = {},
              Fail fail = {}, bool isLoading = false, Done<Json> done = {});

    // Interprets a reply body for `path`: calls at most one handler and
    // returns the payload on success. Throws ConversionError when the body
    // is not an envelope.
    std::optional<Json> handleData(const ResponseBody& body, const QString& path, const Success& success,
                                   const Fail& fail);

    HttpRequest& http() { return m_http; }
    ToastLayer& toast() { return m_toast; }

private:
    HttpRequest& m_http;
    ToastLayer& m_toast;
};

}  // namespace halden::app
