// The catalogue of the App's calls to the account and resource services:
// each operation builds its form, posts it through `Request`, converts the
// payload into the App's records and hands the result to the caller's
// handler. It also sends the time-out and outcome tags of the operation log
// ("/log/operate"), and reaches the engine's control API and the location
// files through `HttpRequest`. One instance is shared by all controllers.
//
// Handlers follow the layer's callback style (http_request.h): `success`
// and `fail` are optional; where a caller needs the result as a value it
// passes `done`, which gets the same value, or an error when the call
// failed or its payload did not convert (handlers are not called then).
// An operation that shows the failure toast always passes a failure handler
// to `Request`, so the service's "msg" or the transport message is shown
// even when the caller gave none.
#pragma once

#include "http/engine_link.h"
#include "http/request.h"
#include "model/config_model.h"
#include "model/favorite_list_model.h"
#include "model/line_model.h"
#include "model/login_model.h"
#include "model/popup_model.h"
#include "model/static_country_list_model.h"
#include "model/static_ip_info_model.h"
#include "model/today_list_model.h"
#include "model/update_model.h"
#include "model/used_list_model.h"

#include <QObject>

#include <memory>

namespace halden::app {

// Tags of the operation log.
namespace operate {
inline const QString LoginOk = QStringLiteral("login_ok");
inline const QString LoginFailed = QStringLiteral("login_failed");
inline const QString LoginTimeout = QStringLiteral("login_timeout");
inline const QString LogoutTimeout = QStringLiteral("logout_timeout");
inline const QString CheckUpdateTimeout = QStringLiteral("checkupdate_timeout");
inline const QString GetTodayListTimeout = QStringLiteral("getTodaylist_timeout");
inline const QString ExtractIpSuccess = QStringLiteral("extract_ip_success");
inline const QString ExtractIpFailed = QStringLiteral("extract_ip_failed");
inline const QString ClickForwardAllPort = QStringLiteral("click_forward_all_port");
inline const QString ForwardAllPortOk = QStringLiteral("forward_all_port_Ok");
inline const QString InsufficientStockOfIp = QStringLiteral("insufficient_stock_of_ip");
inline const QString ClickSearch = QStringLiteral("click_search");
inline const QString ClickToUpdate = QStringLiteral("click_to_update");
inline const QString ClickRemindMeLater = QStringLiteral("click_remindMeLater");
}  // namespace operate

// The search inputs of the exit list.
struct LineFilters {
    QString country, state, city, isp, postal, start_ip, end_ip;
};

// One binding reported to "/api/put_tl".
struct TodayReport {
    QString sn, server, bindPort, bindTime, ip, code, state, city, area;
};

class RequestRepository : public QObject {
    Q_OBJECT
public:
    using Fail = Request::Fail;
    using Then = std::function<void()>;
    template <class T>
    using Handler = std::function<void(const T&)>;

    RequestRepository(Request& request, AppConfig& config, ServiceBases bases, EngineLink& engine,
                      QObject* parent = nullptr);

    const ServiceBases& bases() const { return m_bases; }
    EngineLink& engineLink() const { return m_engine; }
    Request& request() { return m_request; }

    // --- account service ---
    void login(const QString& email, const QString& password, Handler<LoginModel> success = {}, Fail fail = {});
    void userRegister(const QString& email, const QString& password, const QString& rePassword,
                      const QString& inviterCode, Handler<LoginModel> success = {}, Fail fail = {});
    void userForget(const QString& email, const QString& password, const QString& rePassword, const QString& code,
                    Handler<LoginModel> success = {}, Fail fail = {});
    void userSendCode(const QString& email, Then success = {}, Fail fail = {});
    void logout(Fail fail = {});
    void configRequest(Handler<ConfigModel> success = {}, Fail fail = {});
    void popupRequest(Handler<std::optional<PopupModel>> success = {}, Fail fail = {});
    void checkUpdateRequest(Handler<std::optional<UpdateModel>> success = {}, bool isLoading = false,
                            Fail fail = {});
    void logInstallRequest(Then success = {}, Fail fail = {});
    // "param" is sent without a value unless a detail is given.
    void logOperateRequest(const QString& tag, const std::optional<QString>& param = std::nullopt);
    void feedbackRequest(const QString& cate, const QString& content, const QString& email, Then success = {},
                         Fail fail = {});
    void exchangeCdkRequest(const QString& cdkey, Then success = {}, Fail fail = {});
    void getIpsNumberRequest(bool isLoading = false, Handler<qint64> success = {}, Fail fail = {},
                             Done<qint64> done = {});
    // A failure with code -1 arrives with an empty message and no toast.
    void checkIpRequest(bool isLoading = false, Handler<QString> success = {}, Fail fail = {});
    // Static exits: the package summary and the choice of package.
    void staticInfoRequest(bool isLoading = false, Handler<StaticIpInfoModel> success = {}, Fail fail = {});
    void userSetStaticRequest(qint64 userStaticId, Done<Json> done = {});

    // --- resource service ---
    void getLineListRequest(const LineFilters& filters, qint64 num = 100, bool isLoading = false,
                            Handler<QList<LineModel>> success = {}, Fail fail = {},
                            Done<QList<LineModel>> done = {});
    void getTodayListRequest(bool isLoading = false, Handler<QList<TodayListModel>> success = {}, Fail fail = {});
    void putTodayListRequest(const TodayReport& report, Then success = {});
    void getCollectListRequest(bool isLoading = false, Handler<QList<FavoriteListModel>> success = {},
                               Fail fail = {});
    // `scrambledIp` is the exit address scrambled; the handler gets the
    // reply's payload, if any (also on code -1).
    void collectRequest(qint64 collect, const QString& scrambledIp, Handler<std::optional<Json>> success = {});
    // code "us" or "all"; country a static country's code or empty.
    void staticListRequest(const QString& code, const QString& country, bool isLoading = false,
                           Handler<QList<LineModel>> success = {}, Fail fail = {});
    void staticUsedRequest(bool isLoading = false, Handler<QList<UsedListModel>> success = {}, Fail fail = {});
    void putStaticRequest(const QString& ip, const QString& code, qint64 useType, Done<Json> done = {});
    void countryListRequest(Handler<QList<StaticCountryListModel>> success = {}, Fail fail = {});

    // --- engine control API and files ---
    // POSTs to the engine's control API through the engine link (see
    // HttpRequest::engineRequest); the reply is the scrambled text the
    // caller unscrambles.
    HttpCall* engineRequest(const QString& path, const Params& params, HttpRequest::ResponseHandler onResponse,
                            HttpRequest::ErrorHandler onError, Done<ResponseBody> done = {});
    // GETs a location file from its full address.
    HttpCall* fileRequest(const QString& address, HttpRequest::ResponseHandler onResponse,
                          HttpRequest::ErrorHandler onError, Done<ResponseBody> done = {});

private:
    using Convert = std::function<void(const std::optional<Json>&)>;

    // Posts and converts: `convert` turns the payload into the result (it
    // throws ConversionError on a bad payload) and hands it on.
    template <class T>
    void postAs(const QString& path, const Params& params, const QString& base,
                std::function<T(const std::optional<Json>&)> convert, Handler<T> success, Fail fail,
                bool isLoading, Done<T> done);
    void withLogin(std::function<void(const std::optional<LoginModel>&)> next);
    // A failure handler that first logs `timeoutTag` on 1004 (else
    // `otherTag`, when given), then calls `fail`.
    Fail logging(const QString& timeoutTag, const QString& otherTag, Fail fail);
    void account(const QString& path, const Params& params, Handler<LoginModel> success, Fail fail);

    Request& m_request;
    AppConfig& m_config;
    ServiceBases m_bases;
    EngineLink& m_engine;
};

}  // namespace halden::app
