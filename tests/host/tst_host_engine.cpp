// "start" over the channel starts the linked engine with the App's key:
// when another program holds the control port asked for, the engine takes
// the next one, the App learns which, and the other program hears nothing.
#include "channel/method_channel.h"
#include "http/engine_link.h"
#include "plugin/s5_proxy_plugin.h"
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

struct Answer {
    int status = 0;
    QByteArray body;
};

// POSTs `request` and waits for the answer (status 0: none).
Answer post(QNetworkAccessManager& nam, QNetworkRequest request) {
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    QNetworkReply* r = nam.post(request, QByteArray());
    if (!QTest::qWaitFor([r] { return r->isFinished(); }, 2000)) r->abort();
    Answer a{r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), r->readAll()};
    r->deleteLater();
    return a;
}

}  // namespace

class HostEngineTest : public QObject {
    Q_OBJECT

private slots:
    void startRunsTheEngineOnAControlPortItHoldsWithTheKey() {
        // Another program listens on the port the App asks for.
        QTcpServer other;
        QVERIFY(other.listen(QHostAddress::LocalHost, 0));
        const quint16 asked = other.serverPort();
        int heard = 0;
        QObject::connect(&other, &QTcpServer::newConnection, [&] { ++heard; });

        channel::BinaryMessenger messenger;
        channel::PluginRegistry registry(messenger);
        host::S5ProxyPlugin::registerWithRegistrar(registry);
        channel::MethodChannel channel(QStringLiteral("s5_proxy_plugin"), messenger);
        app::S5ProxyPlugin appSide(channel);
        const QString key = QStringLiteral("c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00");
        app::EngineLink link(asked, key);

        std::optional<app::S5ProxyPlugin::StartReply> started;
        appSide.startProxy(QStringLiteral("secret"), 1, QStringLiteral("sess"), freePort(), QStringLiteral("tester"),
                           asked, key, [&](app::S5ProxyPlugin::StartReply r) { started = r; });
        QTRY_VERIFY_WITH_TIMEOUT(started.has_value(), 60000);
        QVERIFY(started->accepted);
        QVERIFY2(started->port > asked && started->port <= link.lastPort(), qPrintable(QString::number(started->port)));
        link.engineStarted(started->port);

        // The engine answers there, to the App's key and to no other.
        QNetworkAccessManager nam;
        nam.setProxy(QNetworkProxy::NoProxy);
        const auto status = link.request(QStringLiteral("/api/get_server_status"));
        QVERIFY(status);
        const Answer ok = post(nam, *status);
        QCOMPARE(ok.status, 200);
        QVERIFY2(ok.body.contains("Started successfully") && ok.body.contains("\"code\":0"), ok.body.constData());
        for (const QByteArray& wrong : {QByteArray(), QByteArray("not-the-key")}) {
            QNetworkRequest request(status->url());
            if (!wrong.isEmpty()) request.setRawHeader("X-Halden-Key", wrong);
            const Answer refused = post(nam, request);
            QCOMPARE(refused.status, 401);
            QVERIFY2(refused.body.contains("Key required"), refused.body.constData());
        }
        QTest::qWait(100);
        QCOMPARE(heard, 0);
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
