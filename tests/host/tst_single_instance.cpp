// One copy per user session: a later start reaches the first copy, which
// raises its window; a lock left by a crash is taken over; a folder that is
// not private is not trusted.
#include "single_instance.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <future>

#include <sys/stat.h>

using halden::host::SingleInstance;

class SingleInstanceTest : public QObject {
    Q_OBJECT

    // A later start, as another process would make it: on a thread of its
    // own, so that this thread's event loop answers it.
    static std::future<SingleInstance::Role> laterStart(const QString& folder) {
        return std::async(std::launch::async, [folder] { return SingleInstance(folder).claim(); });
    }
    static SingleInstance::Role await(std::future<SingleInstance::Role>& later) {
        QElapsedTimer clock;
        clock.start();
        while (later.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready && clock.elapsed() < 15000) {
            QTest::qWait(20);
        }
        return later.get();
    }

private slots:
    void aLaterStartRaisesTheFirst() {
        QTemporaryDir dir;
        const QString folder = dir.filePath("HaldenRelay");
        SingleInstance first(folder);
        QString error;
        QCOMPARE(first.claim(&error), SingleInstance::Role::First);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0700);

        QSignalSpy raised(&first, &SingleInstance::raiseRequested);
        for (int i = 0; i < 2; ++i) {
            auto later = laterStart(folder);
            QCOMPARE(await(later), SingleInstance::Role::Second);
        }
        QCOMPARE(raised.count(), 2);
    }

    // A crash leaves the lock (naming a process that is gone) and the
    // socket file: the next start is the first copy again.
    void aCrashedCopysLockIsTakenOver() {
        QTemporaryDir dir;
        const QString folder = dir.filePath("HaldenRelay");
        QVERIFY(QDir().mkdir(folder));
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcess gone;
        gone.start("true");
        QVERIFY(gone.waitForStarted());
        const qint64 deadPid = gone.processId();
        QVERIFY(gone.waitForFinished());
        SingleInstance crashed(folder);
        {
            QFile lock(crashed.lockPath());
            QVERIFY(lock.open(QIODevice::WriteOnly));
            lock.write(QByteArray::number(deadPid) + "\nhaldenhost\n" + QSysInfo::machineHostName().toUtf8() + "\n");
            QFile socket(crashed.socketPath());
            QVERIFY(socket.open(QIODevice::WriteOnly));
        }
        SingleInstance next(folder);
        QCOMPARE(next.claim(), SingleInstance::Role::First);
        QSignalSpy raised(&next, &SingleInstance::raiseRequested);
        auto later = laterStart(folder);
        QCOMPARE(await(later), SingleInstance::Role::Second);
        QCOMPARE(raised.count(), 1);
    }

    // A folder others may enter or write, or a link in its place, is not
    // ours to trust: the copy runs unguarded and says so.
    void aFolderThatIsNotPrivateIsRefused() {
        QTemporaryDir dir;
        const QString open = dir.filePath("open");
        QVERIFY(QDir().mkdir(open));
        QFile::setPermissions(open, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                        QFileDevice::WriteOther | QFileDevice::ExeOther);
        const QString link = dir.filePath("link");
        QVERIFY(QFile::link(open, link));
        for (const QString& folder : {open, link}) {
            SingleInstance guard(folder);
            QString error;
            QCOMPARE(guard.claim(&error), SingleInstance::Role::First);
            QVERIFY2(error.contains("not a private folder"), qPrintable(error));
            QVERIFY(!QFile::exists(guard.lockPath()));
        }
    }

    // Without XDG_RUNTIME_DIR: a private folder of this user's in the
    // temporary folder.
    void theFolder() {
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        QTemporaryDir dir;
        qputenv("XDG_RUNTIME_DIR", dir.path().toUtf8());
        QCOMPARE(SingleInstance::defaultFolder(), dir.filePath("HaldenRelay"));
        qunsetenv("XDG_RUNTIME_DIR");
        const QString fallback = SingleInstance::defaultFolder();
        QVERIFY2(fallback.startsWith(QDir::tempPath() + "/haldenrelay-"), qPrintable(fallback));
        qputenv("XDG_RUNTIME_DIR", runtime);
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "tst_single_instance.moc"
