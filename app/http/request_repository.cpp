/*
 * Builds the form of each service call, posts it and converts the JSON payload to the type the
 * caller wants. Most calls go through `postAs`, which wraps `Request::post`; those that need the
 * sign-in record first wait for it in `withLogin`, so their request may leave after the method has
 * returned. What a failure does depends on the handler passed down: `orNothing` makes sure there
 * is one, so that the toast appears, and `logging` also reports the failure through
 * `logOperateRequest`. Engine and file requests bypass the envelope and go straight to
 * `HttpRequest`.
 */
#include "http/request_repository.h"

#include "utils/crypto_utils.h"

#include <QPointer>

namespace halden::app {

namespace {

// A failure handler that shows the toast and does nothing else.
Request::Fail orNothing(Request::Fail fail) {
    if (fail) return fail;
    // `Request` shows the error toast only when it was given a failure handler, so even this empty
    // one has an effect. Passing `{}` instead keeps a failure silent.
    return [](int, const QString&) {};
}

// A missing payload reaches `R::fromJson` as JSON null, so that function decides what an empty
// successful reply means.
template <class R>
std::function<R(const std::optional<Json>&)> record() {
    return [](const std::optional<Json>& p) { return R::fromJson(p.value_or(Json())); };
}

// For calls where "no payload" is an answer in itself: success then runs with an empty optional,
// and `R::fromJson` is not called.
template <class R>
std::function<std::optional<R>(const std::optional<Json>&)> optionalRecord() {
    return [](const std::optional<Json>& p) -> std::optional<R> {
        if (!p) return std::nullopt;
        return R::fromJson(*p);
    };
}

// As with `record`, a missing payload is passed on as JSON null, here to `listFromJson`.
template <class R>
std::function<QList<R>(const std::optional<Json>&)> list() {
    return [](const std::optional<Json>& p) { return listFromJson<R>(p.value_or(Json())); };
}

// The returned `std::monostate` still counts as a value in `postAs`, which is how a call without a
// useful payload is told apart from a failed one.
std::function<std::monostate(const std::optional<Json>&)> ignored() {
    return [](const std::optional<Json>&) { return std::monostate{}; };
}

RequestRepository::Handler<std::monostate> call(RequestRepository::Then then) {
    // An empty `then` must stay an empty handler: wrapped in the lambda it would pass the `if
    // (success)` test in `postAs`, and calling it would throw.
    if (!then) return {};
    return [then](const std::monostate&) { then(); };
}

// One integer or text field of the payload object.
struct IpNum {
    qint64 ip_num = 0;
    template <class Self, class V>
    static void fields(Self& self, V& v) {
        v("ip_num", self.ip_num);
    }
};
struct PublicIp {
    QString ip;
    template <class Self, class V>
    static void fields(Self& self, V& v) {
        v("ip", self.ip);
    }
};

// Gives an empty string when nobody is signed in or the sign-in record has no `info`.
QString userName(const std::optional<LoginModel>& login) {
    return login && login->info ? login->info->username : QString();
}

// The resource calls that name the user send the name in this form. Without a sign-in the empty
// name goes through the same function, and the request is still sent.
QString scrambledUser(const std::optional<LoginModel>& login) {
    return CryptoUtils::tolvaneEncrypto(userName(login));
}

}  // namespace

RequestRepository::RequestRepository(Request& request, AppConfig& config, ServiceBases bases, EngineLink& engine,
                                     QObject* parent)
    : QObject(parent), m_request(request), m_config(config), m_bases(std::move(bases)), m_engine(engine) {}

// Runs in two steps. `Request` first calls `onSuccess`, which converts the payload and hands it to
// `success`; afterwards its `Done` step turns what was stored into the `Outcome<T>`. The payload
// is thus converted once, and both receivers see the same result.
template <class T>
void RequestRepository::postAs(const QString& path, const Params& params, const QString& base,
                               std::function<T(const std::optional<Json>&)> convert, Handler<T> success, Fail fail,
                               bool isLoading, Done<T> done) {
    // Shared by the two lambdas below, which run after this function has returned. It stays empty
    // unless the conversion succeeded.
    auto slot = std::make_shared<std::optional<T>>();
    // An exception from `convert` or `success` is not caught here: it ends the call in
    // `HttpRequest` and comes back below as `outcome.error`. If `convert` throws, `success` does
    // not run.
    Request::Success onSuccess = [slot, convert = std::move(convert),
                                  success = std::move(success)](const std::optional<Json>& payload) {
        *slot = convert(payload);
        if (success) success(**slot);
    };
    m_request.post(path, params, base, std::move(onSuccess), std::move(fail), isLoading,
                   [slot, path, done = std::move(done)](Outcome<Json> outcome) {
                       Outcome<T> result;
                       // Tested before the slot, because the slot is already filled when `success`
                       // itself threw; the error takes precedence over the value.
                       if (outcome.failed()) {
                           result.error = outcome.error;
                       } else if (*slot) {
                           // This looks at the outer optional only. When `T` is itself optional,
                           // as for `checkUpdateRequest`, a reply with code 2 stores an empty
                           // inner value, and the result is that value, not an error. Moving it
                           // out is possible because `success` has already run.
                           result.value = std::move(**slot);
                       } else {
                           // Reached when `onSuccess` did not run and nothing was thrown, i.e.
                           // after a refusal or transport failure. Code 5 from /v1/get_ip, for
                           // example, calls `fail` with 5, leaves the slot empty and ends here.
                           result.error = std::make_exception_ptr(RequestFailed(path));
                       }
                       // With nobody waiting, only an error carried by `outcome` is logged. The
                       // `RequestFailed` made above is dropped without a log line, since the
                       // failure handler is the place that reacts to it.
                       if (done) {
                           done(std::move(result));
                       } else if (outcome.failed()) {
                           logUnawaitedError(path, outcome.error);
                       }
                   });
}

void RequestRepository::withLogin(std::function<void(const std::optional<LoginModel>&)> next) {
    // The sign-in record may still be loading; a catalogue destroyed in the
    // meantime must not be called back.
    QPointer<RequestRepository> self(this);
    // The functions passed as `next` capture a plain `this`, so they depend on the check of `self`
    // before they run.
    m_config.withLoginModel([self, next = std::move(next)](const std::optional<LoginModel>& login) {
        if (self) next(login);
    });
}

RequestRepository::Fail RequestRepository::logging(const QString& timeoutTag, const QString& otherTag, Fail fail) {
    // The handler returned here is never empty, even if `fail` is, so a call using it also gets
    // the error toast. The report is sent before `fail` runs.
    return [this, timeoutTag, otherTag, fail = std::move(fail)](int code, const QString& msg) {
        if (code == NetError::kTimeout) {
            // An empty `otherTag` restricts the reports to time-outs: `logout` passes none, so a
            // refused logout is not reported, while a refused login is reported under
            // `operate::LoginFailed`.
            logOperateRequest(timeoutTag);
        } else if (!otherTag.isEmpty()) {
            logOperateRequest(otherTag);
        }
        if (fail) fail(code, msg);
    };
}

// --- account service ---

void RequestRepository::account(const QString& path, const Params& params, Handler<LoginModel> success,
                                Fail fail) {
    // Shared by login, registration and password reset, so all three report under the same login
    // tags. The caller's `success` runs before the success report; if it throws, that report is
    // not sent.
    postAs<LoginModel>(
        path, params, m_bases.account, record<LoginModel>(),
        [this, success = std::move(success)](const LoginModel& m) {
            if (success) success(m);
            logOperateRequest(operate::LoginOk);
        },
        logging(operate::LoginTimeout, operate::LoginFailed, std::move(fail)), false, {});
}

void RequestRepository::login(const QString& email, const QString& password, Handler<LoginModel> success,
                              Fail fail) {
    account(QStringLiteral("/v2/user/login"), {{"email", email}, {"password", password}}, std::move(success),
            std::move(fail));
}

void RequestRepository::userRegister(const QString& email, const QString& password, const QString& rePassword,
                                     const QString& inviterCode, Handler<LoginModel> success, Fail fail) {
    account(QStringLiteral("/v2/user/register"),
            {{"email", email}, {"password", password}, {"re_password", rePassword}, {"inviter_code", inviterCode}},
            std::move(success), std::move(fail));
}

void RequestRepository::userForget(const QString& email, const QString& password, const QString& rePassword,
                                   const QString& code, Handler<LoginModel> success, Fail fail) {
    account(QStringLiteral("/v2/user/forget"),
            {{"email", email}, {"password", password}, {"re_password", rePassword}, {"code", code}},
            std::move(success), std::move(fail));
}

void RequestRepository::userSendCode(const QString& email, Then success, Fail fail) {
    // The caller's `success` takes no argument, so `ignored` and `call` bridge the gap: one drops
    // the payload, the other drops the placeholder value.
    postAs<std::monostate>(QStringLiteral("/v2/user/send_code"), {{"email", email}, {"type", "find"}},
                           m_bases.account, ignored(), call(std::move(success)), orNothing(std::move(fail)), true,
                           {});
}

void RequestRepository::logout(Fail fail) {
    // `handleData` treats code 1 on this path as success, so it triggers neither toast nor failure
    // handler. There is no success handler to call in either case.
    postAs<std::monostate>(QStringLiteral("/v1/logout"), {}, m_bases.account, ignored(), {},
                           logging(operate::LogoutTimeout, {}, orNothing(std::move(fail))), false, {});
}

void RequestRepository::configRequest(Handler<ConfigModel> success, Fail fail) {
    postAs<ConfigModel>(QStringLiteral("/v1/config"), {}, m_bases.account, record<ConfigModel>(), std::move(success),
                        orNothing(std::move(fail)), false, {});
}

void RequestRepository::popupRequest(Handler<std::optional<PopupModel>> success, Fail fail) {
    // Code -1 on this path arrives as success without a payload, hence `optionalRecord`: the
    // handler must expect an empty optional.
    postAs<std::optional<PopupModel>>(QStringLiteral("/v1/popup"), {}, m_bases.account,
                                      optionalRecord<PopupModel>(), std::move(success), orNothing(std::move(fail)),
                                      false, {});
}

void RequestRepository::checkUpdateRequest(Handler<std::optional<UpdateModel>> success, bool isLoading, Fail fail) {
    // Code 2 on this path arrives as success without a payload, so the handler gets an empty
    // optional. Any other non-zero code is a failure, but only a time-out is reported to the log.
    postAs<std::optional<UpdateModel>>(QStringLiteral("/v2/check_update"), {}, m_bases.account,
                                       optionalRecord<UpdateModel>(), std::move(success),
                                       logging(operate::CheckUpdateTimeout, {}, orNothing(std::move(fail))),
                                       isLoading, {});
}

void RequestRepository::logInstallRequest(Then success, Fail fail) {
    postAs<std::monostate>(QStringLiteral("/log/install"), {{"operate", "1"}}, m_bases.account, ignored(),
                           call(std::move(success)), orNothing(std::move(fail)), false, {});
}

// `param` is sent even when it has no value, as a bare key: the form then reads
// "operate=<tag>&param".
void RequestRepository::logOperateRequest(const QString& tag, const std::optional<QString>& param) {
    // Its own failures show the toast but are not logged again.
    postAs<std::monostate>(QStringLiteral("/log/operate"), {{"operate", tag}, {"param", param}}, m_bases.account,
                           ignored(), {}, orNothing({}), false, {});
}

void RequestRepository::feedbackRequest(const QString& cate, const QString& content, const QString& email,
                                        Then success, Fail fail) {
    postAs<std::monostate>(QStringLiteral("/log/feedback"), {{"cate", cate}, {"content", content}, {"email", email}},
                           m_bases.account, ignored(), call(std::move(success)), orNothing(std::move(fail)), false,
                           {});
}

void RequestRepository::exchangeCdkRequest(const QString& cdkey, Then success, Fail fail) {
    postAs<std::monostate>(QStringLiteral("/v1/ex_cdk"), {{"cdkey", cdkey}}, m_bases.account, ignored(),
                           call(std::move(success)), orNothing(std::move(fail)), false, {});
}

void RequestRepository::getIpsNumberRequest(bool isLoading, Handler<qint64> success, Fail fail, Done<qint64> done) {
    // The payload is an object around the number: {"code":0,"data":{"ip_num":7}} gives 7 to
    // `success` and to `done`. After a refusal `done` gets a `RequestFailed`, not a zero.
    postAs<qint64>(
        QStringLiteral("/v1/get_ip"), {}, m_bases.account,
        [](const std::optional<Json>& p) { return recordFromJson<IpNum>(p.value_or(Json())).ip_num; },
        std::move(success), orNothing(std::move(fail)), isLoading, std::move(done));
}

void RequestRepository::checkIpRequest(bool isLoading, Handler<QString> success, Fail fail) {
    // Code -1 on this path is special in `handleData`: `fail` gets -1 with an empty message and no
    // toast is shown. Other refusals bring their message and the toast.
    postAs<QString>(
        QStringLiteral("/v1/checkip"), {}, m_bases.account,
        [](const std::optional<Json>& p) { return recordFromJson<PublicIp>(p.value_or(Json())).ip; },
        std::move(success), orNothing(std::move(fail)), isLoading, {});
}

void RequestRepository::staticInfoRequest(bool isLoading, Handler<StaticIpInfoModel> success, Fail fail) {
    withLogin([this, isLoading, success = std::move(success), fail = std::move(fail)](const auto& login) {
        // Without a sign-in or a session the form still contains the key, as a bare "session-id"
        // without a value.
        const std::optional<QString> session = login ? login->session_id : std::nullopt;
        postAs<StaticIpInfoModel>(QStringLiteral("/v2/user/static_info"), {{"session-id", session}},
                                  m_bases.account, record<StaticIpInfoModel>(), success, orNothing(fail), isLoading,
                                  {});
    });
}

void RequestRepository::userSetStaticRequest(qint64 userStaticId, Done<Json> done) {
    // Bypasses `postAs`, so `done` gets the raw payload. A refusal or transport failure shows no
    // toast, as there is no failure handler, and arrives as an outcome with neither value nor
    // error: the caller must test `value` as well as `failed()`.
    m_request.post(QStringLiteral("/v2/user/set_static"), {{"user_static_id", QString::number(userStaticId)}},
                   m_bases.account, {}, {}, true, std::move(done));
}

// --- resource service ---

void RequestRepository::getLineListRequest(const LineFilters& filters, qint64 num, bool isLoading,
                                           Handler<QList<LineModel>> success, Fail fail,
                                           Done<QList<LineModel>> done) {
    // Captures copies of the arguments, `filters` included, because the sign-in record may arrive
    // after this method has returned and the caller's references are gone. The handlers are copied
    // again below, since the captures of this lambda are const.
    withLogin([=, this](const std::optional<LoginModel>& login) {
        // Empty without a sign-in record or without `info` in it; the request is sent all the
        // same.
        const QString pwd = login && login->info ? login->info->pwd : QString();
        postAs<QList<LineModel>>(QStringLiteral("/api/get_line_list"),
                                 {{"user", scrambledUser(login)},
                                  {"pwd", pwd},
                                  {"country", filters.country},
                                  {"state", filters.state},
                                  {"city", filters.city},
                                  {"isp", filters.isp},
                                  {"postal", filters.postal},
                                  {"start_ip", filters.start_ip},
                                  {"end_ip", filters.end_ip},
                                  {"num", QString::number(num)}},
                                 m_bases.resource, list<LineModel>(), success, orNothing(fail), isLoading, done);
    });
}

void RequestRepository::getTodayListRequest(bool isLoading, Handler<QList<TodayListModel>> success, Fail fail) {
    withLogin([=, this](const std::optional<LoginModel>& login) {
        // Only a time-out is reported to the log; the toast appears for other failures too,
        // through the handler that `logging` returns.
        postAs<QList<TodayListModel>>(QStringLiteral("/api/get_tl"), {{"username", scrambledUser(login)}},
                                      m_bases.resource, list<TodayListModel>(), success,
                                      logging(operate::GetTodayListTimeout, {}, orNothing(fail)), isLoading, {});
    });
}

void RequestRepository::putTodayListRequest(const TodayReport& r, Then success) {
    withLogin([=, this](const std::optional<LoginModel>& login) {
        // The path must stay equal to `kPutToday` in request.cpp, which lets a plain text reply
        // count as success; under another path that text would be parsed as JSON. The empty
        // failure handler keeps this report silent: a refusal or transport failure shows no toast.
        postAs<std::monostate>(QStringLiteral("/api/put_tl"),
                               {{"username", scrambledUser(login)},
                                {"sn", r.sn},
                                {"server", r.server},
                                {"bind_port", r.bindPort},
                                {"bind_time", r.bindTime},
                                {"ip", r.ip},
                                {"code", r.code},
                                {"state", r.state},
                                {"city", r.city},
                                {"area", r.area}},
                               m_bases.resource, ignored(), call(success), {}, false, {});
    });
}

void RequestRepository::getCollectListRequest(bool isLoading, Handler<QList<FavoriteListModel>> success,
                                              Fail fail) {
    withLogin([=, this](const std::optional<LoginModel>& login) {
        // The key of the scrambled user name depends on the endpoint: "username" here and in the
        // get_tl, put_tl and collect calls, "user" in get_line_list and the static calls of this
        // service.
        postAs<QList<FavoriteListModel>>(QStringLiteral("/api/collect_list"), {{"username", scrambledUser(login)}},
                                         m_bases.resource, list<FavoriteListModel>(), success, orNothing(fail),
                                         isLoading, {});
    });
}

void RequestRepository::collectRequest(qint64 collect, const QString& scrambledIp,
                                       Handler<std::optional<Json>> success) {
    withLogin([=, this](const std::optional<LoginModel>& login) {
        // The payload is passed on unconverted. Code -1 on this path counts as success without a
        // payload, so `success` must expect an empty optional. There is no failure handler, so
        // other refusals just hide the spinner. `scrambledIp` is sent as given; only the user name
        // is scrambled here.
        postAs<std::optional<Json>>(
            QStringLiteral("/api/collect"),
            {{"username", scrambledUser(login)}, {"collect", QString::number(collect)}, {"ip", scrambledIp}},
            m_bases.resource, [](const std::optional<Json>& p) { return p; }, success, {}, true, {});
    });
}

void RequestRepository::staticListRequest(const QString& code, const QString& country, bool isLoading,
                                          Handler<QList<LineModel>> success, Fail fail) {
    withLogin([=, this](const std::optional<LoginModel>& login) {
        // The reply is read as the same `LineModel` list that `getLineListRequest` yields, so
        // callers can treat both results alike.
        postAs<QList<LineModel>>(QStringLiteral("/api/static_list"),
                                 {{"user", scrambledUser(login)}, {"code", code}, {"country", country}},
                                 m_bases.resource, list<LineModel>(), success, orNothing(fail), isLoading, {});
    });
}

void RequestRepository::staticUsedRequest(bool isLoading, Handler<QList<UsedListModel>> success, Fail fail) {
    withLogin([=, this](const std::optional<LoginModel>& login) {
        postAs<QList<UsedListModel>>(QStringLiteral("/api/static_used"), {{"user", scrambledUser(login)}},
                                     m_bases.resource, list<UsedListModel>(), success, orNothing(fail), isLoading,
                                     {});
    });
}

void RequestRepository::putStaticRequest(const QString& ip, const QString& code, qint64 useType, Done<Json> done) {
    withLogin([=, this](const std::optional<LoginModel>& login) {
        // Neither handlers nor spinner: `done` alone learns the result, and after a refusal or
        // transport failure it gets an outcome with neither value nor error.
        m_request.post(QStringLiteral("/api/put_static"),
                       {{"user", scrambledUser(login)}, {"ip", ip}, {"code", code}, {"use_type", QString::number(useType)}},
                       m_bases.resource, {}, {}, false, done);
    });
}

void RequestRepository::countryListRequest(Handler<QList<StaticCountryListModel>> success, Fail fail) {
    // Needs no user, so it is posted at once without `withLogin`; that is why the handlers can be
    // moved here instead of copied.
    postAs<QList<StaticCountryListModel>>(QStringLiteral("/api/country_list"), {}, m_bases.resource,
                                          list<StaticCountryListModel>(), std::move(success),
                                          orNothing(std::move(fail)), false, {});
}

// --- engine control API and files ---

HttpCall* RequestRepository::engineRequest(const QString& path, const Params& params,
                                           HttpRequest::ResponseHandler onResponse, HttpRequest::ErrorHandler onError,
                                           Done<ResponseBody> done) {
    // Goes around `Request`: no spinner, no toast and no reading of the envelope. `onResponse`
    // gets the body as it came, whatever the HTTP status, and has to judge it itself.
    return m_request.http().engineRequest(m_engine, path, params, std::move(onResponse), std::move(onError),
                                          std::move(done));
}

HttpCall* RequestRepository::fileRequest(const QString& address, HttpRequest::ResponseHandler onResponse,
                                         HttpRequest::ErrorHandler onError, Done<ResponseBody> done) {
    // The whole address is passed as the base, with an empty path and no parameters. As with
    // engine calls, the body is not read as an envelope and errors reach `onError` without a
    // toast.
    return m_request.http().request(Method::GET, QString(), {}, address, std::move(onResponse), std::move(onError),
                                    std::move(done));
}

}  // namespace halden::app
