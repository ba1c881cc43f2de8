// An in-process HTTP/1.1 server on 127.0.0.1 (a free port) for the request
// layer's tests: it keeps every request exactly as received (header order,
// raw body) and answers each one with the next scripted reply, or not at
// all (a server that never answers).
#pragma once

#include <QByteArray>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

// Collects the bytes of each connection in a buffer of its own until a whole request is there,
// then records it and sends one reply from the script. The script and the list of requests are
// shared by all connections, so replies go out in the order requests complete, whichever socket
// they came on. Everything runs from socket signals, so the thread that owns the server must keep
// its event loop turning while a test waits.
class RawHttpServer {
public:
    struct Received {
        QByteArray method, target;
        QList<QPair<QByteArray, QByteArray>> headers;  // in the order sent
        QByteArray body;
        // The first match wins when a name is repeated. An absent header and an empty one both
        // give an empty value; has() tells them apart.
        QByteArray header(const QByteArray& name) const {
            for (const auto& [n, v] : headers) {
                if (n.compare(name, Qt::CaseInsensitive) == 0) return v;
            }
            return {};
        }
        bool has(const QByteArray& name) const {
            for (const auto& h : headers) {
                if (h.first.compare(name, Qt::CaseInsensitive) == 0) return true;
            }
            return false;
        }
    };
    struct Reply {
        int status = 200;
        QByteArray contentType = "application/json";
        QByteArray body;
        QByteArray location;  // for redirects
        bool silent = false;  // never answer
    };

    // On `port`, or a free one.
    explicit RawHttpServer(quint16 port = 0) {
        m_server.listen(QHostAddress::LocalHost, port);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            // One signal can stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] { onData(s); });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }

    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    // Replies for the coming requests, in order; the last one repeats.
    void script(QList<Reply> replies) { m_replies = std::move(replies); }
    const QList<Received>& received() const { return m_received; }

private:
    void onData(QTcpSocket* s) {
        QByteArray& buf = m_buffers[s];
        buf += s->readAll();
        const int end = buf.indexOf("\r\n\r\n");
        // The headers are still incomplete: the bytes stay in the buffer and the next readyRead
        // looks again.
        if (end < 0) return;
        Received r;
        const QList<QByteArray> lines = buf.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        r.method = first.value(0);
        r.target = first.value(1);
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const int colon = line.indexOf(':');
            if (colon < 0) continue;
            r.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
            if (r.headers.last().first.compare("content-length", Qt::CaseInsensitive) == 0) {
                length = r.headers.last().second.toLongLong();
            }
        }
        // With the blank line at 60 and a length of 10, nothing is recorded before 74 bytes are
        // in.
        if (buf.size() < end + 4 + length) return;
        r.body = buf.mid(end + 4, length);
        buf.remove(0, end + 4 + length);
        m_received.append(r);
        // A script of A, B answers A, B, B; with no script the reply is an empty 200.
        const Reply reply = m_replies.isEmpty() ? Reply{} : (m_replies.size() > 1 ? m_replies.takeFirst() : m_replies.first());
        // The request is already recorded and its reply used up; the socket stays open, so the
        // client waits instead of seeing a disconnect.
        if (reply.silent) return;
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " X\r\n";
        if (!reply.contentType.isEmpty()) out += "Content-Type: " + reply.contentType + "\r\n";
        if (!reply.location.isEmpty()) out += "Location: " + reply.location + "\r\n";
        out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n" + reply.body;
        s->write(out);
    }

    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QList<Reply> m_replies;
    QList<Received> m_received;
};
