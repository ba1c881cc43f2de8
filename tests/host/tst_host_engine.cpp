// "start" over the channel starts the linked engine: its control API
// answers on the port it was given.
#include "channel/method_channel.h"
#include "s5_proxy_plugin.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTest>

#include <cstdio>
#include <cstdlib>

using namespace halden;

namespace {

quint16 freePort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

}  // namespace

class HostEngineTest : public QObject {
    Q_OBJECT

private slots:
    void startRunsTheEngine() {
        channel::BinaryMessenger messenger;
        channel::PluginRegistry registry(messenger);
        host::S5ProxyPlugin::registerWithRegistrar(registry);

        const quint16 apiPort = freePort();
        const quint16 proxyPort = freePort();
        std::optional<channel::MethodResult> reply;
        channel::MethodChannel("s5_proxy_plugin", messenger)
            .invokeMethod("start",
                          {{"username", "tester"}, {"password", "secret"}, {"server", "127.0.0.1"},
                           {"session", "sess"}, {"startPort", QString::number(proxyPort)}, {"portNum", "1"},
                           {"apiPort", QString::number(apiPort)}},
                          [&](const channel::MethodResult& r) { reply = r; });
        QTRY_VERIFY(reply.has_value());
        QCOMPARE(*reply, channel::MethodResult::text(QString()));

        QNetworkAccessManager nam;
        nam.setProxy(QNetworkProxy::NoProxy);
        QByteArray body;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/api/get_server_status").arg(apiPort)));
                request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
                QNetworkReply* r = nam.post(request, QByteArray());
                if (!QTest::qWaitFor([r] { return r->isFinished(); }, 2000)) r->abort();
                body = r->error() == QNetworkReply::NoError ? r->readAll() : QByteArray();
                r->deleteLater();
                return body.contains("Started successfully");
            }(),
            20000);
        QVERIFY2(body.contains("\"code\":0"), body.constData());
    }
};

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    HostEngineTest test;
    const int rc = QTest::qExec(&test, argc, argv);
    // The engine's thread never returns: leave without destructors.
    std::fflush(nullptr);
    std::_Exit(rc);
}

#include "tst_host_engine.moc"
