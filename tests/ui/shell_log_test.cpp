// The application log: the record format, records of several threads at once,
// no file at all without `debug`, and the private folder the file lives in.

#include "shellhelpers.h"

#include "mainframe.h"
#include "utils/applicationlog.h"
#include "utils/appscoped.h"
#include "utils/privatefolder.h"

#include <QAction>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSet>
#include <QtTest>

#include <sys/stat.h>

#include <thread>
#include <vector>

namespace {

// Uses lstat, so a symbolic link reports its own mode and not its target's. Masking with 07777
// keeps the permission, set-id and sticky bits and drops the file type. A failed lstat returns 0,
// which none of the expected modes equals.
mode_t modeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Searches every subfolder and includes hidden files, so a log file is found wherever it sits
// below the folder.
QStringList logFilesBelow(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, {QStringLiteral("Nubilo_*.log")}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(it.next());
    return found;
}

} // namespace

class LogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void recordFormat_data();
    void recordFormat();
    void recordsOfManyThreadsStayWhole();
    void withoutDebugNothingIsWritten();
    void withDebugTheFileStartsWithLogStarted();
    void privateFolderRefusesLinksAndNarrowsItsMode();
    void cleanupTestCase();

private:
    QTemporaryDir dir;
    // This is the handler QtTest installed; it is kept so each test can restore it after the main
    // window replaces it.
    QtMessageHandler testHandler = nullptr;
};

void LogTest::initTestCase()
{
    QVERIFY(dir.isValid());
    isolateProgramFolders(dir);
    // qInstallMessageHandler returns the handler it replaces, so installing nullptr and at once
    // reinstalling the result reads QtTest's handler without leaving it removed.
    testHandler = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(testHandler);
}

void LogTest::cleanup()
{
    // The main window installs its own handler; give QtTest its own back.
    qInstallMessageHandler(testHandler);
    // Closing the log and clearing debug here means each test starts with no log open, whatever
    // the previous test did.
    ApplicationLog::close();
    qunsetenv("debug");
}

void LogTest::cleanupTestCase()
{
    // The installer marker lives in this test's folder, which goes before the
    // application object does.
    AppScoped<QLockFile>::release();
}

void LogTest::recordFormat_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("line");
    QTest::addColumn<QByteArray>("function");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("expected");

    // A record is [letter](time)@thread(file:line, function):, then a newline, the message
    // indented by one space, and a blank line. The thread id is the number passed in, here 77, and
    // the time is printed to the second with a T between date and time.
    QTest::newRow("debug") << int(QtDebugMsg) << QByteArray("mainframe.cpp") << 42 << QByteArray("void f()")
                           << "log started" << QByteArray("[D](2026-01-02T03:04:05)@77(mainframe.cpp:42, void f()):\n log started\n\n");
    QTest::newRow("warning") << int(QtWarningMsg) << QByteArray("a.cpp") << 1 << QByteArray("g")
                             << "w" << QByteArray("[W](2026-01-02T03:04:05)@77(a.cpp:1, g):\n w\n\n");
    QTest::newRow("critical") << int(QtCriticalMsg) << QByteArray("a.cpp") << 2 << QByteArray("g")
                              << "c" << QByteArray("[C](2026-01-02T03:04:05)@77(a.cpp:2, g):\n c\n\n");
    QTest::newRow("fatal") << int(QtFatalMsg) << QByteArray("a.cpp") << 3 << QByteArray("g") << "f"
                           << QByteArray("[F](2026-01-02T03:04:05)@77(a.cpp:3, g):\n f\n\n");
    // Only debug, warning, critical and fatal have letters; any other type is shown as ?.
    QTest::newRow("info is another type") << int(QtInfoMsg) << QByteArray("a.cpp") << 4 << QByteArray("g") << "i"
                                          << QByteArray("[?](2026-01-02T03:04:05)@77(a.cpp:4, g):\n i\n\n");
    // A null file or function prints as nothing, so the location reads (:0, ). Percent markers in
    // the next row are copied as they are and not substituted.
    QTest::newRow("no context") << int(QtDebugMsg) << QByteArray() << 0 << QByteArray() << "bare"
                                << QByteArray("[D](2026-01-02T03:04:05)@77(:0, ):\n bare\n\n");
    QTest::newRow("markers stay in the message")
        << int(QtDebugMsg) << QByteArray("%1.cpp") << 5 << QByteArray("h") << "50%1 done %7 %%"
        << QByteArray("[D](2026-01-02T03:04:05)@77(%1.cpp:5, h):\n 50%1 done %7 %%\n\n");
    QTest::newRow("text beyond ASCII is kept") << int(QtDebugMsg) << QByteArray("a.cpp") << 6 << QByteArray("h")
                                               << QStringLiteral("相册 «ok»")
                                               << QStringLiteral("[D](2026-01-02T03:04:05)@77(a.cpp:6, h):\n 相册 «ok»\n\n").toUtf8();
}

void LogTest::recordFormat()
{
    QFETCH(int, type);
    QFETCH(QByteArray, file);
    QFETCH(int, line);
    QFETCH(QByteArray, function);
    QFETCH(QString, message);
    QFETCH(QByteArray, expected);

    const QDateTime time(QDate(2026, 1, 2), QTime(3, 4, 5));
    // A null column is passed as a null pointer rather than as empty text, so the no-context row
    // really has no file or function.
    QCOMPARE(ApplicationLog::formatRecord(QtMsgType(type), file.isNull() ? nullptr : file.constData(), line, 77,
                                          function.isNull() ? nullptr : function.constData(), time, message),
             expected);
}

void LogTest::recordsOfManyThreadsStayWhole()
{
    QVERIFY(ApplicationLog::open(PrivateFolder::path()));
    // Records go through the main window's handler, so the qDebug calls from the threads below are
    // written to the file.
    qInstallMessageHandler(MainFrame::messageHandler);

    const int threads = 8;
    const int records = 250;
    // The 300-character tail makes every record long, so records that interleaved would show up as
    // split or merged parts.
    const QString padding(300, QLatin1Char('x'));
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([t, records, padding] {
            for (int r = 0; r < records; ++r)
                qDebug().noquote() << QStringLiteral("thread %1 record %2 %3").arg(t).arg(r).arg(padding);
        });
    }
    for (std::thread &writer : writers)
        writer.join();
    // QtTest's handler is restored before the log closes, so later messages go back to QtTest.
    qInstallMessageHandler(testHandler);
    const QString name = ApplicationLog::fileName();
    ApplicationLog::close();

    QFile file(name);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString content = QString::fromUtf8(file.readAll());
    QVERIFY(content.endsWith(QLatin1String("\n\n")));
    // Every record ends in a blank line, so the split leaves an empty last piece, which removeLast
    // drops. The remaining count must then be 8 × 250 = 2000.
    QStringList parts = content.split(QStringLiteral("\n\n"));
    parts.removeLast();
    QCOMPARE(parts.size(), threads * records);

    QSet<QString> seen;
    QHash<int, QString> threadIdOf;
    for (const QString &part : parts) {
        const int newline = part.indexOf(QLatin1Char('\n'));
        const QString header = part.left(newline);
        // The message starts two characters after the header's newline, which skips the newline
        // and the one-space indent checked below.
        const QString message = part.mid(newline + 2);
        QVERIFY2(header.startsWith(QLatin1String("[D](")) && header.endsWith(QLatin1String("):")), qPrintable(header));
        QVERIFY2(header.contains(QLatin1String("shell_log_test.cpp:")), qPrintable(header));
        QCOMPARE(part.at(newline + 1), QLatin1Char(' '));
        const QStringList words = message.split(QLatin1Char(' '));
        // A whole message has five words (thread, t, record, r and the padding), so any mixing of
        // two records changes the count or the last word.
        QCOMPARE(words.size(), 5);
        QCOMPARE(words.at(4), padding);
        // With no repeats among 2000 parts, every record appears exactly once.
        QVERIFY(!seen.contains(message));
        seen.insert(message);
        // Each writer thread has one id, and no two writers share one.
        const QString threadId = header.section(QLatin1Char('@'), 1).section(QLatin1Char('('), 0, 0);
        const int writer = words.at(1).toInt();
        if (!threadIdOf.contains(writer))
            threadIdOf.insert(writer, threadId);
        QCOMPARE(threadIdOf.value(writer), threadId);
    }
    QCOMPARE(seen.size(), threads * records);
    // Eight distinct ids for eight writers shows that no two threads were given the same id.
    QCOMPARE(QSet<QString>(threadIdOf.begin(), threadIdOf.end()).size(), threads);
}

void LogTest::withoutDebugNothingIsWritten()
{
    // Without debug, the main window must neither open a log nor add an F12 action, even after
    // records of every level.
    qunsetenv("debug");
    const QStringList before = logFilesBelow(dir.path());
    {
        MainFrame frame;
        qWarning() << "a warning";
        qCritical() << "a critical record";
        qDebug() << "a debug record";
        QVERIFY(!ApplicationLog::isOpen());
        const auto actions = frame.findChildren<QAction *>();
        for (QAction *action : actions)
            QVERIFY(action->shortcut() != QKeySequence(Qt::Key_F12));
    }
    // Comparing with the list taken before the window existed keeps the check independent of files
    // that earlier tests left behind.
    QCOMPARE(logFilesBelow(dir.path()), before);
}

void LogTest::withDebugTheFileStartsWithLogStarted()
{
    // With debug set, building the main window opens the log. Its file name is read before the log
    // is closed.
    qputenv("debug", "true");
    MainFrame frame;
    qWarning() << "after start";
    const QString name = ApplicationLog::fileName();
    qInstallMessageHandler(testHandler);
    ApplicationLog::close();

    const QFileInfo info(name);
    QCOMPARE(info.absolutePath(), PrivateFolder::path());
    QVERIFY(info.fileName().startsWith(QLatin1String("Nubilo_")));
    QVERIFY(info.fileName().endsWith(QLatin1String(".log")));
    // The file is open only to its owner, and so is its folder.
    QCOMPARE(modeOf(name), mode_t(0600));
    QCOMPARE(modeOf(info.absolutePath()), mode_t(0700));

    QFile file(name);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString content = QString::fromUtf8(file.readAll());
    // The first record is a debug record whose message is log started; a locale record and the
    // warning come after it.
    QVERIFY2(content.startsWith(QLatin1String("[D](")), qPrintable(content.left(80)));
    QVERIFY(content.section(QStringLiteral("\n\n"), 0, 0).endsWith(QLatin1String("):\n log started")));
    QVERIFY(content.contains(QLatin1String("locale is set to")));
    QVERIFY(content.contains(QLatin1String("[W](")));
    QVERIFY(content.contains(QLatin1String(" after start\n\n")));

    bool viewer = false;
    const auto actions = frame.findChildren<QAction *>();
    for (QAction *action : actions)
        viewer = viewer || action->shortcut() == QKeySequence(Qt::Key_F12);
    QVERIFY(viewer);
}

void LogTest::privateFolderRefusesLinksAndNarrowsItsMode()
{
    QTemporaryDir parent;
    // pathBelow creates the folder under the given parent with mode 0700 and returns its path.
    const QString folder = PrivateFolder::pathBelow(parent.path());
    QVERIFY(!folder.isEmpty());
    QCOMPARE(modeOf(folder), mode_t(0700));

    // Widening the mode and then asking again must return the same path, with the mode narrowed
    // back to 0700.
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
    QCOMPARE(PrivateFolder::pathBelow(parent.path()), folder);
    QCOMPARE(modeOf(folder), mode_t(0700));

    // Someone else's link in our place is never followed.
    QTemporaryDir elsewhere;
    QVERIFY(QDir(folder).removeRecursively());
    QVERIFY(QFile::link(elsewhere.path(), folder));
    // An empty path means the folder was refused, and opening the log on that empty path must
    // fail.
    QCOMPARE(PrivateFolder::pathBelow(parent.path()), QString());
    QVERIFY(!ApplicationLog::open(PrivateFolder::pathBelow(parent.path())));
}

QTEST_MAIN(LogTest)
#include "shell_log_test.moc"
