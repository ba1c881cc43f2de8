// Files only this user may read: written without following a symbolic link
// into a private folder, read only when they are still private.
#include "utils/private_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace halden::app;

namespace {

// The mode comes from lstat, so a link left at the path would show its own mode and not its
// target's. The mask drops the file type and keeps the permission bits with setuid, setgid and
// sticky. A path that cannot be examined gives 0, which no comparison with 0700 or 0600 accepts.
mode_t modeOf(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// The mode is set by chmod after the file is closed, so the umask cannot change it, and a mode
// without owner write, such as 0400, does not get in the way of writing the bytes.
void putFile(const QString& path, const QByteArray& bytes, mode_t mode) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// An unreadable file gives a marker text rather than an empty array, so it cannot pass for an
// empty file. The open follows links, so this alone does not show that a path is a plain file.
QByteArray contentsOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

}  // namespace

// Each test works in a QTemporaryDir of its own, removed when the function returns, so the tests
// share no files and do not depend on their order.
class PrivateFileTest : public QObject {
    Q_OBJECT

private slots:
    void writtenPrivateAndReadBack() {
        QTemporaryDir dir;
        // Neither config nor the folder inside it exists yet, so the first write has to make both
        // before the modes below can be checked.
        const QString folder = dir.filePath("config/HaldenRelay");
        const QString path = folder + "/key";
        QString error;
        QVERIFY2(writePrivateFile(path, "first", &error), qPrintable(error));
        QCOMPARE(modeOf(folder), mode_t(0700));
        QCOMPARE(modeOf(path), mode_t(0600));
        QVERIFY2(writePrivateFile(path, "second", &error), qPrintable(error));
        QCOMPARE(modeOf(path), mode_t(0600));
        const PrivateFileContents read = readPrivateFile(path);
        QVERIFY2(read.bytes, qPrintable(read.error));
        QCOMPARE(*read.bytes, QByteArray("second"));
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner));  // a read-only file is replaced too
        // No temporary file is left beside it.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"key"});

        // An existing folder of ours that others may only read is closed.
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
        // The folder is at 0755 here: others can look in but not write. The write must succeed and
        // bring it back to 0700, unlike the 0777 and 0770 rows of folderRefused, where it must
        // fail. The file it replaces is the one left at owner read only above.
        QVERIFY2(writePrivateFile(path, "third", &error), qPrintable(error));
        QCOMPARE(modeOf(folder), mode_t(0700));

        // Both an absent and a refused file come without bytes. The missing flag tells them apart,
        // and symbolicLinkReplacedNotFollowed checks that it stays false for a link that is there.
        const PrivateFileContents missing = readPrivateFile(folder + "/none");
        QVERIFY(!missing.bytes);
        QVERIFY(missing.missing);
    }

    // A link in the file's place is replaced, never written through; a
    // link is not read either.
    void symbolicLinkReplacedNotFollowed() {
        QTemporaryDir dir;
        const QString victim = dir.filePath("victim");
        putFile(victim, "untouched", 0600);
        QVERIFY(QDir().mkdir(dir.filePath("private")));
        // The mode of a new folder depends on the umask. Setting 0700 by hand makes sure that the
        // link, and not its folder, is what the read below refuses.
        QVERIFY(QFile::setPermissions(dir.filePath("private"), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                    QFileDevice::ExeOwner));
        const QString path = dir.filePath("private/copy");
        QVERIFY(QFile::link(victim, path));

        // Reading has to come before writing, because the write below puts a plain file where the
        // link was.
        const PrivateFileContents throughLink = readPrivateFile(path);
        QVERIFY(!throughLink.bytes);
        QVERIFY(!throughLink.missing);
        QVERIFY2(throughLink.error.contains("symbolic link"), qPrintable(throughLink.error));

        QString error;
        QVERIFY2(writePrivateFile(path, "ours", &error), qPrintable(error));
        QCOMPARE(contentsOf(victim), QByteArray("untouched"));
        QVERIFY(!QFileInfo(path).isSymLink());
        QCOMPARE(contentsOf(path), QByteArray("ours"));
    }

    // The setup column is either an octal mode for a real folder or the word link or file. The
    // reason is a part of the error text, so each refusal must come from the expected check. The
    // sticky bit does not help, since it still lets others create files in the folder.
    void folderRefused_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("reason");
        QTest::newRow("world-writable") << "0777" << "open to other users";
        QTest::newRow("world-writable, sticky") << "1777" << "open to other users";
        QTest::newRow("group-writable") << "0770" << "open to other users";
        QTest::newRow("symbolic link") << "link" << "symbolic link";
        QTest::newRow("a file") << "file" << "not a folder";
    }

    void folderRefused() {
        QFETCH(QString, setup);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString folder = dir.filePath("folder");
        if (setup == "link") {
            QVERIFY(QDir().mkdir(dir.filePath("elsewhere")));
            QVERIFY(QFile::link(dir.filePath("elsewhere"), folder));
        } else if (setup == "file") {
            putFile(folder, "", 0600);
        } else {
            QVERIFY(QDir().mkdir(folder));
            // The text is read in base 8, so "0770" becomes the mode 0770 and not the decimal
            // number 770. The chmod is separate from mkdir because the umask would clear some of
            // these bits.
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), setup.toUInt(nullptr, 8)), 0);
        }
        QString error;
        QVERIFY(!writePrivateFile(folder + "/copy", "x", &error));
        QVERIFY2(error.contains(reason), qPrintable(error));
        // This matters for the link row, where following the link would have put the copy into the
        // other folder.
        QVERIFY(!QFileInfo::exists(dir.filePath("elsewhere/copy")));
        // In the file row there is no folder to list. In the link row the listing goes through the
        // link, so it also shows a temporary file left in the target.
        if (setup != "file") {
            QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        }
    }

    // A failed write leaves what was in the file's place and no temporary
    // file.
    void failedWriteLeavesTheOldOne() {
        QTemporaryDir dir;
        const QString path = dir.filePath("copy");
        // A folder with content stands where the file should go, so a plain file cannot take its
        // place and the write fails at its last step.
        QVERIFY(QDir().mkpath(path + "/inside"));
        QString error;
        QVERIFY(!writePrivateFile(path, "x", &error));
        QVERIFY2(error.contains("cannot be replaced"), qPrintable(error));
        QVERIFY(QFileInfo(path + "/inside").isDir());
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"copy"});
        // A path that ends in a slash names no file, so it must be refused.
        QVERIFY(!writePrivateFile(dir.filePath("folder/"), "x", &error));
    }

    // One permission bit for group or others is enough to refuse a file, even a write bit without
    // the read bit as in 0620. Owner write is not needed, so 0400 is read.
    void readRefused_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("read");
        QTest::newRow("0600") << 0600 << true;
        QTest::newRow("0400") << 0400 << true;
        QTest::newRow("0640") << 0640 << false;
        QTest::newRow("0620") << 0620 << false;
        QTest::newRow("0604") << 0604 << false;
        QTest::newRow("0602") << 0602 << false;
    }

    void readRefused() {
        QFETCH(int, mode);
        QFETCH(bool, read);
        QTemporaryDir dir;
        const QString path = dir.filePath("key");
        putFile(path, "secret", mode_t(mode));
        const PrivateFileContents got = readPrivateFile(path);
        QCOMPARE(bool(got.bytes), read);
        if (!read) QVERIFY2(got.error.contains("open to other users"), qPrintable(got.error));
    }

    void notAPlainFileOfOursRefused() {
        QTemporaryDir dir;
        // A pipe is refused at once instead of waited on.
        const QString pipe = dir.filePath("pipe");
        // Opening a pipe for reading normally blocks until a writer comes, and none does here, so
        // a plain open would hang the test.
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        QVERIFY(!readPrivateFile(pipe).bytes);
        QVERIFY(!readPrivateFile(dir.path()).bytes);

        const QString large = dir.filePath("large");
        putFile(large, QByteArray(100, 'x'), 0600);
        // The limit is inclusive: 100 bytes pass with a limit of 100 and are refused with 99.
        QVERIFY(readPrivateFile(large, 100).bytes);
        const PrivateFileContents tooLarge = readPrivateFile(large, 99);
        QVERIFY(!tooLarge.bytes);
        QVERIFY2(tooLarge.error.contains("larger"), qPrintable(tooLarge.error));

        const QString theirs = dir.filePath("theirs");
        putFile(theirs, "secret", 0600);
        // Giving a file away needs root, so an ordinary run skips here. The skip ends the
        // function, which is why this case comes last, after the others have been checked. The
        // mode stays 0600, leaving the owner as the only ground for refusal.
        if (::chown(QFile::encodeName(theirs).constData(), ::geteuid() + 1, ::getegid()) != 0) {
            QSKIP("files of another user need root to make");
        }
        const PrivateFileContents got = readPrivateFile(theirs);
        QVERIFY(!got.bytes);
        QVERIFY2(got.error.contains("another user"), qPrintable(got.error));
    }
};

QTEST_MAIN(PrivateFileTest)
#include "tst_private_file.moc"
