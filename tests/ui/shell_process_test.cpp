// The program started as a process: one instance per user, `replace`, recovery
// after a crash, the version option, options copied into the environment. Every
// test gives the program folders of its own (HOME, TMPDIR, XDG_RUNTIME_DIR,
// XDG_CONFIG_HOME), so it never meets a user's instance or another test's.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include "decoderprocesses.h"
#include "shimstages.h"
#include "streamedpng.h"

namespace {

// The bounds of the waits for the user played in the program: its start, on a
// busy machine, and each stage after it.
constexpr int startMs = 30000;
constexpr int stageMs = 20000;

} // namespace

class ProcessTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void secondStartEndsAtOnce();
    void replaceTakesOverAndLaterStartsAreRefused();
    void startAfterACrashWorks();
    void versionOptionPrintsTheVersion();
    void localeOptionReachesTheProgram();
    void unknownOptionIsRefused();
    void exitDuringAPreviewDecodeEndsAtOnce();
    void exitDuringAPreviewDecodePrintsNothing();
    void exitRemovesTheEmptyBlockFolder();

private:
    // The program with a user who picks a picture for upload and chooses Exit
    // exitAfterMs later; it says each stage it reaches (see ShimStages).
    // exitWhen, when given: Exit comes once that file exists, not after exitAfterMs.
    QProcess *startPickAndExit(const QString &picture, int exitAfterMs, const QString &exitWhen = QString());
    // Follows that user from the program's start to Exit, each stage within a
    // bound of its own; a stall fails the test naming the last stage reached.
    static void followToExit(const ShimStages &stages, int exitAfterMs);
    QProcess *start(const QStringList &arguments, const QProcessEnvironment &extra = QProcessEnvironment());
    int runToEnd(const QStringList &arguments, QByteArray *output = nullptr);
    QString lockPath() const { return QDir(dir->path()).filePath(QStringLiteral("run/Nubilo.lock")); }
    qint64 lockHolder() const;
    static bool waitForEnd(QProcess *process, int ms);

    std::unique_ptr<QTemporaryDir> dir;
    std::vector<std::unique_ptr<QProcess>> processes;
};

void ProcessTest::init()
{
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
    QVERIFY(QDir(dir->path()).mkpath(QStringLiteral("run")));
    QFile::setPermissions(QDir(dir->path()).filePath(QStringLiteral("run")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void ProcessTest::cleanup()
{
    for (auto &process : processes) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(10000);
        }
    }
    processes.clear();
}

QProcess *ProcessTest::start(const QStringList &arguments, const QProcessEnvironment &extra)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), dir->path());
    env.insert(QStringLiteral("TMPDIR"), dir->path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QDir(dir->path()).filePath(QStringLiteral("run")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir(dir->path()).filePath(QStringLiteral("config")));
    for (const char *name : {"debug", "locale", "proxy", "first", "noupdate", "randomDeviceId"})
        env.remove(QString::fromLatin1(name));
    env.insert(extra);
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(env);
    process->setProgram(QStringLiteral(NUBILO_PROGRAM));
    process->setArguments(QStringList{QStringLiteral("--noupdate")} + arguments);
    process->start();
    process->waitForStarted(10000);
    processes.push_back(std::move(process));
    return processes.back().get();
}

int ProcessTest::runToEnd(const QStringList &arguments, QByteArray *output)
{
    QProcess *process = start(arguments);
    if (!waitForEnd(process, 30000))
        return -1000;
    if (output)
        *output = process->readAllStandardOutput();
    return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -2000;
}

// Whether the process has ended, waiting up to ms for it. A process whose end
// the event loop has already handled counts as ended; waitForFinished alone
// would report it as still running.
bool ProcessTest::waitForEnd(QProcess *process, int ms)
{
    return process->state() == QProcess::NotRunning || process->waitForFinished(ms);
}

qint64 ProcessTest::lockHolder() const
{
    QFile lock(lockPath());
    if (!lock.open(QIODevice::ReadOnly))
        return 0;
    return lock.readLine().trimmed().toLongLong();
}

void ProcessTest::secondStartEndsAtOnce()
{
    QProcess *first = start({});
    QTRY_COMPARE_WITH_TIMEOUT(lockHolder(), first->processId(), 20000);

    QCOMPARE(runToEnd({}), 255); // main returns -1
    QCOMPARE(first->state(), QProcess::Running);
    QCOMPARE(lockHolder(), first->processId());
}

void ProcessTest::replaceTakesOverAndLaterStartsAreRefused()
{
    QProcess *old = start({});
    QTRY_COMPARE_WITH_TIMEOUT(lockHolder(), old->processId(), 20000);

    // As in a restart: the new instance starts with `replace`, then the old one ends.
    QProcess *replacement = start({QStringLiteral("--replace")});
    old->kill();
    QVERIFY(waitForEnd(old, 10000));
    QTRY_COMPARE_WITH_TIMEOUT(lockHolder(), replacement->processId(), 20000);

    // The replacement is now the guarded instance: a third start is refused.
    QCOMPARE(runToEnd({}), 255);
    QCOMPARE(replacement->state(), QProcess::Running);
}

void ProcessTest::startAfterACrashWorks()
{
    QProcess *crashed = start({});
    QTRY_COMPARE_WITH_TIMEOUT(lockHolder(), crashed->processId(), 20000);
    crashed->kill(); // no chance to clean up: its lock file stays behind
    QVERIFY(waitForEnd(crashed, 10000));
    QVERIFY(QFile::exists(lockPath()));

    QProcess *next = start({});
    QTRY_COMPARE_WITH_TIMEOUT(lockHolder(), next->processId(), 20000);
    QCOMPARE(next->state(), QProcess::Running);
}

void ProcessTest::versionOptionPrintsTheVersion()
{
    QByteArray output;
    QCOMPARE(runToEnd({QStringLiteral("--version")}, &output), 0);
    QCOMPARE(output, QByteArray("Nubilo 1.2.2\n"));
    QVERIFY(!QFile::exists(lockPath())); // answered before the single-instance test
}

void ProcessTest::localeOptionReachesTheProgram()
{
    QProcess *program = start({QStringLiteral("--locale"), QStringLiteral("en_US")});
    const QString settings = QDir(dir->path()).filePath(QStringLiteral("config/Qiloma/Nubilo.conf"));
    QTRY_VERIFY_WITH_TIMEOUT(QSettings(settings, QSettings::IniFormat).value(QStringLiteral("locale")).toString()
                                 == QLatin1String("en_US"),
                             20000);
    QCOMPARE(program->state(), QProcess::Running);
}

void ProcessTest::unknownOptionIsRefused()
{
    QProcess *program = start({QStringLiteral("-debug")});
    QVERIFY(waitForEnd(program, 30000));
    QCOMPARE(program->exitCode(), 1);
    QVERIFY(program->readAllStandardError().contains("Unknown option"));
    QVERIFY(!QFile::exists(lockPath()));
}

// Exit while the upload preview of a large picture is being read: the process
// ends without waiting for the decode, and a new start right after works. The
// decoder reading the picture is held still (SIGSTOP) once it appears, and
// Exit comes only then, so the decode is unfinished when Exit comes however
// the machine runs: a program that waited for it would not end at all.
void ProcessTest::exitDuringAPreviewDecodeEndsAtOnce()
{
    const QString picture = QDir(dir->path()).filePath(QStringLiteral("deep.png"));
    // 16-bit RGB: seconds to decode, and within the preview's memory bound.
    QVERIFY(StreamedPng::write(picture, QSize(5600, 5600), 16, 2));
    const QString exitNow = QDir(dir->path()).filePath(QStringLiteral("exit now"));
    QProcess *program = startPickAndExit(picture, 0, exitNow);
    // Both moments are taken as they happen, whether the event loop or a wait
    // sees them: the program may end while the test still waits for its line.
    ShimStages stages(program);
    QTRY_COMPARE_WITH_TIMEOUT(lockHolder(), program->processId(), 20000);
    pid_t decoder = 0;
    (void)QTest::qWaitFor(
        [&] {
            const QList<pid_t> found = DecoderProcesses::children(pid_t(program->processId()));
            decoder = found.isEmpty() ? 0 : found.first();
            return decoder > 0 || stages.over();
        },
        60000);
    QVERIFY2(decoder > 0, qPrintable(stages.stalledBefore(QStringLiteral("(a decoder)"), 60000)));
    QCOMPARE(::kill(decoder, SIGSTOP), 0);
    QFile exit(exitNow);
    QVERIFY(exit.open(QIODevice::WriteOnly));
    exit.close();
    followToExit(stages, 0);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(waitForEnd(program, 20000), "the program waited for its held decoder");
    QVERIFY(stages.ended());
    qInfo("the program ended %lld ms after Exit", stages.endedAt() - stages.at(QStringLiteral("exit")));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 0);
    // The held decoder went with it.
    QTRY_VERIFY_WITH_TIMEOUT(DecoderProcesses::ended(decoder), 20000);

    QProcess *next = start({});
    QTRY_COMPARE_WITH_TIMEOUT(lockHolder(), next->processId(), 20000);
    QCOMPARE(next->state(), QProcess::Running);
}

QProcess *ProcessTest::startPickAndExit(const QString &picture, int exitAfterMs, const QString &exitWhen)
{
    QProcessEnvironment user;
    user.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(NUBILO_PICKANDEXIT_SHIM));
    user.insert(QStringLiteral("NUBILO_TEST_PICK"), picture);
    user.insert(QStringLiteral("NUBILO_TEST_EXIT_AFTER_MS"), QString::number(exitAfterMs));
    if (!exitWhen.isEmpty())
        user.insert(QStringLiteral("NUBILO_TEST_EXIT_WHEN"), exitWhen);
    // A sanitised program would refuse a library loaded ahead of its runtime.
    user.insert(QStringLiteral("ASAN_OPTIONS"),
                qEnvironmentVariable("ASAN_OPTIONS") + QStringLiteral(":verify_asan_link_order=0"));
    return start({}, user);
}

void ProcessTest::followToExit(const ShimStages &stages, int exitAfterMs)
{
    WAIT_FOR_STAGE(stages, "main window", startMs);
    WAIT_FOR_STAGE(stages, "dialog open", stageMs);
    WAIT_FOR_STAGE(stages, "dialog ready", stageMs);
    WAIT_FOR_STAGE(stages, "picked", stageMs);
    WAIT_FOR_STAGE(stages, "upload page", stageMs);
    WAIT_FOR_STAGE(stages, "exit", exitAfterMs + stageMs);
}

// A cancelled read is no error: Exit during a decode leaves the terminal quiet.
void ProcessTest::exitDuringAPreviewDecodePrintsNothing()
{
    const QString picture = QDir(dir->path()).filePath(QStringLiteral("deep.png"));
    QVERIFY(StreamedPng::write(picture, QSize(5600, 5600), 16, 2));
    QProcess *program = startPickAndExit(picture, 300);
    ShimStages stages(program);
    followToExit(stages, 300);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(waitForEnd(program, 20000));
    QCOMPARE(program->exitCode(), 0);
    const QByteArray errors = stages.standardError();
    QVERIFY2(!errors.contains("libpng"), errors.constData());
}

// The folder downloads park their blocks in goes with the program when it is empty.
void ProcessTest::exitRemovesTheEmptyBlockFolder()
{
    const QString picture = QDir(dir->path()).filePath(QStringLiteral("small.png"));
    QVERIFY(StreamedPng::write(picture, QSize(64, 64), 8, 2));
    QProcess *program = startPickAndExit(picture, 1000);
    ShimStages stages(program);
    QTRY_COMPARE_WITH_TIMEOUT(lockHolder(), program->processId(), 20000);
    // Made as a download makes it, while the program runs.
    const QString privateFolder = QDir(dir->path()).filePath(QStringLiteral("nubilo-%1").arg(::geteuid()));
    const QString blocks = QDir(privateFolder).filePath(QStringLiteral("blocks-%1").arg(program->processId()));
    QVERIFY(QDir().mkpath(blocks));
    QVERIFY(!stages.seen(QStringLiteral("exit")));
    followToExit(stages, 1000);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(waitForEnd(program, 20000));
    QCOMPARE(program->exitCode(), 0);
    QVERIFY(!QFileInfo::exists(blocks));
    QVERIFY(QFileInfo::exists(privateFolder));
}

QTEST_GUILESS_MAIN(ProcessTest)
#include "shell_process_test.moc"
