// The download stream's temporary files on real folders: the first download
// into a folder removes only what no live writer holds and only names of the
// stream's own making, whichever path the folder is reached by; and the file
// descriptor the stream offers for the merge's copy inside the kernel.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "widgets/downloadstream.h"

namespace {

bool writeFile(const QString &path, const QByteArray &content = "x")
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Another process writing a temporary file of its own: it holds the file's
// lock from construction until it is destroyed, as a second instance of the
// program would while its download runs.
class OtherWriter
{
public:
    explicit OtherWriter(const QString &path)
    {
        const QByteArray name = QFile::encodeName(path);
        int ready[2];
        int hold[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0)
            return;
        pid = ::fork();
        if (pid == 0) {
            // Only async-signal-safe calls between fork and _exit.
            ::close(ready[0]);
            ::close(hold[1]);
            const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
            const char ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 1 : 0;
            if (::write(ready[1], &ok, 1) != 1)
                ::_exit(1);
            char c;
            while (::read(hold[0], &c, 1) < 0 && errno == EINTR) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        release = hold[1];
        // The child answers at once; a child that died closes the pipe (0 bytes).
        char ok = 0;
        locked = pid > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 1;
        ::close(ready[0]);
    }
    ~OtherWriter()
    {
        if (release >= 0)
            ::close(release);
        if (pid > 0)
            ::waitpid(pid, nullptr, 0);
    }

    bool locked = false;

private:
    pid_t pid = -1;
    int release = -1;
};

} // namespace

class TestDownloadStream : public QObject
{
    Q_OBJECT

private slots:
    void sweepRemovesOnlyUnheldTemporariesOfItsOwnMaking()
    {
        QTemporaryDir dir;
        QTemporaryDir elsewhere;
        const QString stale = dir.filePath(".nubilo-3f9zq0.part");
        QVERIFY(writeFile(stale));
        // Names the program never generates: the user's or another program's.
        const QStringList nearMisses = {".NUBILO-notes.PART", ".nubilo-ABC.part", ".nubilo-abc.PART",
                                        ".nubilo-.part",      ".nubilo-a_b.part", ".nubilo-a b.part",
                                        "nubilo-abc.part",    ".nubilo-abc.part.jpg",
                                        ".nubilo-0123456789abcd.part"};
        for (const QString &name : nearMisses)
            QVERIFY(writeFile(dir.filePath(name)));
        // A link and a folder of the pattern are not files this program wrote.
        const QString linked = elsewhere.filePath("photo.jpg");
        QVERIFY(writeFile(linked));
        QVERIFY(QFile::link(linked, dir.filePath(".nubilo-link1.part")));
        QVERIFY(QDir(dir.path()).mkdir(".nubilo-dir1.part"));

        const QString held = dir.filePath(".nubilo-held1.part");
        OtherWriter other(held);
        QVERIFY(other.locked);

        DownloadStream stream(dir.filePath("p.jpg").toStdString());
        QVERIFY(stream.openTemporary());

        QVERIFY(!QFileInfo::exists(stale));
        QVERIFY2(QFileInfo::exists(held), "a temporary another process is writing was removed");
        for (const QString &name : nearMisses)
            QVERIFY2(QFileInfo::exists(dir.filePath(name)), qPrintable(name));
        QVERIFY(QFileInfo(dir.filePath(".nubilo-link1.part")).isSymLink());
        QVERIFY(QFileInfo::exists(linked));
        QVERIFY(QFileInfo(dir.filePath(".nubilo-dir1.part")).isDir());
        // Its own files are of the pattern a later sweep looks for.
        const QString own = QString::fromStdString(stream.temporaryPath());
        QVERIFY(QFileInfo::exists(own));
        QVERIFY(DownloadStream::isTemporaryName(QFile::encodeName(QFileInfo(own).fileName()).toStdString()));
    }

    void ownLiveTemporaryIsKeptWhateverPathReachesItsFolder()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("real"));
        QVERIFY(QFile::link(dir.filePath("real"), dir.filePath("link")));

        DownloadStream first(dir.filePath("real/a.jpg").toStdString());
        QVERIFY(first.openTemporary());
        first << "first photo";
        // The same folder by other spellings: each is a first write into "a new" folder.
        DownloadStream throughLink(dir.filePath("link/b.jpg").toStdString());
        QVERIFY(throughLink.openTemporary());
        DownloadStream throughParent(dir.filePath("real/../real/c.jpg").toStdString());
        QVERIFY(throughParent.openTemporary());

        QVERIFY(QFileInfo::exists(QString::fromStdString(first.temporaryPath())));
        QVERIFY(first.finish());
        QCOMPARE(readFile(dir.filePath("real/a.jpg")), QByteArray("first photo"));
    }

    // The download merge copies the blocks through the descriptor the stream
    // offers, after moving the stream to its start: the bytes must land in the
    // temporary file, and the stream's position (the length the file is cut
    // to) must follow them.
    void offersItsTemporaryFileForTheKernelCopy()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath("block");
        QVERIFY(writeFile(source, "whole"));
        DownloadStream stream(dir.filePath("p.jpg").toStdString());
        auto *target = dynamic_cast<Vaelstor::KernelCopyTarget *>(&stream);
        QVERIFY(target);
        QCOMPARE(target->kernelCopyDescriptor(), -1); // nothing open yet
        QVERIFY(stream.openTemporary());
        stream << "a longer first attempt";
        stream.seekp(0);
        QVERIFY(stream.flush());

        const int out = target->kernelCopyDescriptor();
        QVERIFY(out >= 0);
        struct stat offered;
        struct stat temporary;
        QCOMPARE(::fstat(out, &offered), 0);
        QCOMPARE(::lstat(stream.temporaryPath().c_str(), &temporary), 0);
        QCOMPARE(offered.st_ino, temporary.st_ino);
        const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(in >= 0);
        const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, 64, 0);
        ::close(in);
        QCOMPARE(copied, ssize_t(5));

        QCOMPARE(qint64(stream.tellp()), qint64(5));
        QVERIFY(stream.finish());
        QCOMPARE(readFile(dir.filePath("p.jpg")), QByteArray("whole"));
        QCOMPARE(target->kernelCopyDescriptor(), -1); // closed with the run
    }
};

QTEST_GUILESS_MAIN(TestDownloadStream)
#include "tst_downloadstream.moc"
