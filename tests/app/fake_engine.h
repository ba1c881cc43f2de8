// A stand-in for the engine's control API for ports, for the desktop's
// tests: it keeps what it relays (port → exit) and answers binds after a
// delay, as the engine does once a slow exit answered.
#pragma once

#include "utils/crypto_utils.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

// An engine's control API for ports: what it relays (port → exit), bind
// replies after `bindDelayMs`; a bind takes effect when it is answered, as
// the engine's does once its exit answered. `refuse` lists exits it refuses.
class FakeEngine : public QObject {
public:
    QHash<QString, QString> relays;
    QStringList binds;    // "port=ip", in the order received
    QStringList targets;  // every request's path, in the order received
    QSet<QString> refuse;
    int bindDelayMs = 300;

    FakeEngine() {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, this, [this, s] { read(s); });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }

private:
    void read(QTcpSocket* s) {
        QByteArray& buf = m_buffers[s];
        buf += s->readAll();
        const int end = buf.indexOf("\r\n\r\n");
        if (end < 0) return;
        const QByteArray head = buf.left(end);
        int length = 0;
        for (const QByteArray& line : head.split('\n')) {
            if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toInt();
        }
        if (buf.size() < end + 4 + length) return;
        const QByteArray target = head.split(' ').value(1);
        const QUrlQuery form(QString::fromUtf8(buf.mid(end + 4, length)));
        m_buffers.remove(s);
        targets << QString::fromUtf8(target);
        const QString port = form.queryItemValue("port");
        const QString ip = form.queryItemValue("ip");
        QPointer<QTcpSocket> socket(s);
        if (target.startsWith("/api/set_port_session") || target.startsWith("/api/set_static_port")) {
            binds << port + u'=' + ip;
            QTimer::singleShot(bindDelayMs, this, [this, socket, port, ip] {
                const bool ok = !refuse.contains(ip);
                if (ok) relays.insert(port, ip);
                answer(socket, ok);
            });
            return;
        }
        if (target.startsWith("/api/del_port_session")) relays.remove(port);
        if (target.startsWith("/api/freed_proxy_port")) relays.clear();
        answer(socket, true);
    }
    static void answer(QTcpSocket* s, bool ok) {
        if (!s) return;
        const QByteArray body =
            halden::app::CryptoUtils::tolvaneEncrypto(ok ? R"({"code":0,"data":{},"msg":"OK"})" : R"({"code":-1,"msg":"refused"})")
                .toUtf8();
        s->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + QByteArray::number(body.size()) +
                 "\r\n\r\n" + body);
    }

    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};

