#include "utils/private_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halden::app {

namespace {

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString octal(mode_t mode) { return QStringLiteral("%1").arg(mode & 07777, 4, 8, QLatin1Char('0')); }

// A descriptor closed when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Closes now, reporting close's own error (a write can fail there).
    int close() {
        const int r = ::close(m_fd);
        m_fd = -1;
        return r;
    }

private:
    int m_fd;
};

// Why a file or folder of ours is not private, or the empty text.
QString notOurs(const QString& path, const struct stat& st, mode_t forbidden) {
    if (st.st_uid != ::geteuid()) return QStringLiteral("%1 belongs to another user").arg(path);
    if (st.st_mode & forbidden) {
        return QStringLiteral("%1 is open to other users (mode %2)").arg(path, octal(st.st_mode));
    }
    return {};
}

// Opens the folder a private file goes in, making it (0700) when missing.
// A symbolic link in the folder's own place is refused; links further up
// the path are the user's own arrangement and are followed.
int openPrivateFolder(const QString& folder, QString* why) {
    const QByteArray native = QFile::encodeName(folder);
    bool made = false;
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 && errno == ENOENT) {
        QDir().mkpath(QFileInfo(folder).absolutePath());
        made = ::mkdir(native.constData(), 0700) == 0;
    }
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        // Linux says ENOTDIR for a link with O_DIRECTORY, others ELOOP.
        if (error == ELOOP || (::lstat(native.constData(), &st) == 0 && S_ISLNK(st.st_mode))) {
            *why = QStringLiteral("%1 is a symbolic link").arg(folder);
        } else if (error == ENOTDIR) {
            *why = QStringLiteral("%1 is not a folder").arg(folder);
        } else {
            *why = QStringLiteral("%1 cannot be opened: %2").arg(folder, systemError(error));
        }
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        *why = QStringLiteral("%1 is not a folder").arg(folder);
    } else if (made) {
        // mkdir's mode passes through the umask; a folder we made is exactly 0700.
        ::fchmod(fd, 0700);
    } else {
        *why = notOurs(folder, st, S_IWGRP | S_IWOTH);
        // Nobody else could have put anything in it: it is only closed.
        if (why->isEmpty() && (st.st_mode & 0077) != 0) ::fchmod(fd, 0700);
    }
    if (!why->isEmpty()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        left -= n;
    }
    return true;
}

// Writes `bytes` to a new file `temp` in the folder, flushed to the disk;
// on failure the new file is removed again.
QString writeTemporary(int folder, const QByteArray& temp, const QString& shownPath, const QByteArray& bytes) {
    Descriptor fd(::openat(folder, temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return QStringLiteral("%1 cannot be written: %2").arg(shownPath, systemError(errno));
    if (::fchmod(fd.get(), 0600) != 0 || !writeAll(fd.get(), bytes) || ::fsync(fd.get()) != 0 || fd.close() != 0) {
        const QString why = QStringLiteral("%1 cannot be written: %2").arg(shownPath, systemError(errno));
        ::unlinkat(folder, temp.constData(), 0);
        return why;
    }
    return {};
}

}  // namespace

PrivateFileContents readPrivateFile(const QString& path, qint64 maxBytes, OtherReaders readers) {
    PrivateFileContents out;
    // Non-blocking, so that a pipe in the file's place is refused instead of
    // waited on.
    Descriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        const int error = errno;
        out.missing = error == ENOENT;
        out.error = out.missing ? QStringLiteral("%1 does not exist").arg(path)
                    : error == ELOOP ? QStringLiteral("%1 is a symbolic link").arg(path)
                                     : QStringLiteral("%1 cannot be read: %2").arg(path, systemError(error));
        return out;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        out.error = QStringLiteral("%1 is not a regular file").arg(path);
        return out;
    }
    out.error = notOurs(path, st, readers == OtherReaders::Allowed ? mode_t(S_IWGRP | S_IWOTH) : mode_t(S_IRWXG | S_IRWXO));
    if (!out.error.isEmpty()) return out;
    if (st.st_size > maxBytes) {
        out.error = QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(maxBytes);
        return out;
    }
    QByteArray bytes;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            out.error = QStringLiteral("%1 cannot be read: %2").arg(path, systemError(errno));
            return out;
        }
        if (bytes.size() + n > maxBytes) {
            out.error = QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(maxBytes);
            return out;
        }
        bytes.append(chunk, n);
    }
    out.bytes = std::move(bytes);
    return out;
}

bool writePrivateFile(const QString& path, const QByteArray& bytes, QString* error) {
    QString why;
    const QFileInfo info(path);
    const QByteArray name = QFile::encodeName(info.fileName());
    if (name.isEmpty()) {
        why = QStringLiteral("%1 names no file").arg(path);
    } else {
        Descriptor folder(openPrivateFolder(info.absolutePath(), &why));
        if (folder.valid()) {
            const QByteArray temp = '.' + name + ".tmp-" +
                                    QByteArray::number(QRandomGenerator::system()->generate64(), 36);
            why = writeTemporary(folder.get(), temp, path, bytes);
            // rename replaces whatever is in the target's place, a symbolic
            // link included, instead of writing through it.
            if (why.isEmpty() && ::renameat(folder.get(), temp.constData(), folder.get(), name.constData()) != 0) {
                why = QStringLiteral("%1 cannot be replaced: %2").arg(path, systemError(errno));
                ::unlinkat(folder.get(), temp.constData(), 0);
            }
            // The rename itself on the disk; a failure here loses nothing.
            if (why.isEmpty()) ::fsync(folder.get());
        }
    }
    if (error) *error = why;
    return why.isEmpty();
}

}  // namespace halden::app
