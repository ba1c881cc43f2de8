/*
 * Screens loads before the base manager handles them: createRequest tests http and https addresses
 * with allowedUrl and sends a refused one on with an empty address, so the caller still receives a
 * reply, one that fails. The factory makes these managers for a QML engine.
 */
#include "http/rule_network_access.h"

#include "http/http_request.h"
#include "utils/logger_utils.h"

#include <QNetworkRequest>

namespace halden::app {

RuleNetworkAccessManager::RuleNetworkAccessManager(QObject* parent) : QNetworkAccessManager(parent) {
    // A redirect never leads from https down to plain http.
    setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    // Qt takes milliseconds here and aborts only when no bytes move for that long, so a slow but
    // steady download may last longer.
    setTransferTimeout(static_cast<int>(HttpRequest::kDefaultTimeout.count()));
}

QNetworkReply* RuleNetworkAccessManager::createRequest(Operation op, const QNetworkRequest& request,
                                                       QIODevice* outgoingData) {
    const QUrl url = request.url();
    // Addresses of other schemes, such as qrc, skip the test and go to the base class unchanged.
    const bool network = url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
    if (network && !allowedUrl(url)) {
        Logger::write(QStringLiteral("refused to load \"%1\": only https, or http to this machine")
                          .arg(url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)),
                      true);
        // A request without an address fails at once, without a connection.
        QNetworkRequest refused(request);
        refused.setUrl(QUrl());
        return QNetworkAccessManager::createRequest(op, refused, outgoingData);
    }
    return QNetworkAccessManager::createRequest(op, request, outgoingData);
}

QNetworkAccessManager* RuleNetworkAccessManagerFactory::create(QObject* parent) {
    return new RuleNetworkAccessManager(parent);
}

RuleNetworkAccessManagerFactory& RuleNetworkAccessManagerFactory::instance() {
    static RuleNetworkAccessManagerFactory factory;
    return factory;
}

}  // namespace halden::app
