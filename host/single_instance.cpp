#include "single_instance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

namespace halden::host {

namespace {

const QByteArray kRaise = "raise\n";
const QByteArray kRaised = "raised\n";
// How long a later start tries to reach the first copy, which may hold the
// lock a moment before it listens.
constexpr int kReachMs = 5000;

// An existing folder of ours, not a symbolic link, that nobody else may
// write to (or, with `privateOnly`, enter).
bool ownFolder(const QString& path, bool privateOnly) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
    return (st.st_mode & (privateOnly ? 077 : 022)) == 0;
}

}  // namespace

SingleInstance::SingleInstance(QString folder, QObject* parent) : QObject(parent), m_folder(std::move(folder)) {
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::answer);
}

SingleInstance::~SingleInstance() {
    m_server.close();
    if (m_lock) m_lock->unlock();
}

QString SingleInstance::defaultFolder() {
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty() || !ownFolder(base, false)) {
        base = QDir::tempPath() + QStringLiteral("/haldenrelay-%1").arg(::getuid());
        if (!QFileInfo::exists(base)) ::mkdir(QFile::encodeName(base).constData(), 0700);
        return base;
    }
    return base + QStringLiteral("/HaldenRelay");
}

QString SingleInstance::socketPath() const { return m_folder + QStringLiteral("/instance.socket"); }
QString SingleInstance::lockPath() const { return m_folder + QStringLiteral("/instance.lock"); }

SingleInstance::Role SingleInstance::claim(QString* error) {
    if (!QFileInfo::exists(m_folder)) ::mkdir(QFile::encodeName(m_folder).constData(), 0700);
    if (!ownFolder(m_folder, true)) {
        if (error) *error = QStringLiteral("%1 is not a private folder of this user's; more than one copy may run").arg(m_folder);
        return Role::First;
    }
    m_lock = std::make_unique<QLockFile>(lockPath());
    // Stale only when its process is gone, however old it is.
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0)) {
        m_lock.reset();
        return askFirstToRaise() ? Role::Second : Role::Unanswered;
    }
    // A socket left by a crash goes with its lock.
    QLocalServer::removeServer(socketPath());
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(socketPath()) && error) {
        *error = QStringLiteral("%1 cannot be listened on: %2").arg(socketPath(), m_server.errorString());
    }
    return Role::First;
}

bool SingleInstance::askFirstToRaise() {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kReachMs) {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(1000)) {
            socket.write(kRaise);
            socket.waitForBytesWritten(1000);
            QByteArray reply;
            while (!reply.endsWith('\n') && socket.waitForReadyRead(2000)) reply += socket.readAll();
            if (reply == kRaised) return true;
        }
        QThread::msleep(100);
    }
    return false;
}

void SingleInstance::answer() {
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // One short line; anything else closes the connection.
            if (!socket->canReadLine() && socket->bytesAvailable() < 64) return;
            const QByteArray line = socket->readLine(64);
            if (line == kRaise) {
                emit raiseRequested();
                socket->write(kRaised);
                socket->flush();
            }
            socket->disconnectFromServer();
        });
    }
}

}  // namespace halden::host
