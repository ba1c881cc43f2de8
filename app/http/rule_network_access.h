// The network access of the App's screens (images of the promotion and the
// left panel, whose addresses the service sends): only what the App's own
// requests may reach (`allowedUrl`), with the same time limit.
#pragma once

#include <QNetworkAccessManager>
#include <QQmlNetworkAccessManagerFactory>

namespace halden::app {

class RuleNetworkAccessManager : public QNetworkAccessManager {
    Q_OBJECT
public:
    explicit RuleNetworkAccessManager(QObject* parent = nullptr);

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* outgoingData) override;
};

class RuleNetworkAccessManagerFactory : public QQmlNetworkAccessManagerFactory {
public:
    QNetworkAccessManager* create(QObject* parent) override;
    // One for the whole process: a QML engine keeps using its factory.
    static RuleNetworkAccessManagerFactory& instance();
};

}  // namespace halden::app
