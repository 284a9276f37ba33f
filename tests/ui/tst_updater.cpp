// The update check against a small server on 127.0.0.1: version order, release
// choice, reuse and download of the installer, its verification, the question and
// the launch, and the checks that must never start an installer.

#include "simpledownloader.h"
#include "testserver.h"
#include "throwawaycert.h"
#include "utils/applicationlog.h"
#include "widgets/updaterdialog.h"

#include <QCryptographicHash>
#include <QScopeGuard>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

namespace {

// One recorded call of the launcher that makeDialog installs in place of starting a process: the
// program, arguments and working directory exactly as the dialog passed them.
struct Launch
{
    QString program;
    QStringList arguments;
    QString directory;
};

// Lower-case hex digest of data, the form the release document carries. Tests that check
// case-insensitive matching upper-case the result themselves.
QString hex(const QByteArray &data, QCryptographicHash::Algorithm algorithm)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, algorithm).toHex());
}

} // namespace

// Each slot gets fresh settings, a fresh server, cleared counters and no saved installer from
// init. Each slot builds its own dialog through makeDialog after setting the server's routes.
class UpdaterTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void versionOrder_data();
    void versionOrder();
    void onlyAGreaterReleaseIsOffered_data();
    void onlyAGreaterReleaseIsOffered();
    void sameVersionIsUpToDateAndChannelIsStored();
    void newestReleaseIsDownloadedVerifiedAndStarted();
    void matchingEarlierInstallerIsReusedWithoutDownload();
    void badInstallerIsNeverStarted_data();
    void badInstallerIsNeverStarted();
    void installerSwappedDuringTheQuestionIsNotStarted();
    void skippingPlansNoRetryAndTheNextCheckAsksAgain();
    void skipIsLoggedAndShownAsTheUsersChoice_data();
    void skipIsLoggedAndShownAsTheUsersChoice();
    void brokenDocumentIsRetried_data();
    void brokenDocumentIsRetried();
    void checkDuringDownloadIsIgnored();
    void installerWithoutDigestComesOnlyOverHttps();
    void versionFromTheDocumentIsShownAsPlainText();

private:
    QByteArray document(const QJsonArray &releases) const;
    QJsonObject release(const QString &version, const QString &md5, const QString &sha1, int length) const;
    void makeDialog();
    // Answers the install question; before answering, runs beforeAnswer.
    void answerWith(bool accept, std::function<void()> beforeAnswer = {});

    // A single temporary folder for the whole run and the installer folder of every dialog; init
    // deletes next_installer.exe in it before each test.
    QTemporaryDir dir;
    // Filled once in initTestCase and served at the default installer route. Every expected digest
    // and length is computed from these bytes.
    QByteArray installer;
    QScopedPointer<TestServer> server;
    QScopedPointer<UpdaterDialog> dialog;
    // Every launcher call; a size of 0 is how tests prove no installer was started.
    QList<Launch> launches;
    // Counts calls of the quit callback. A launch that succeeds is expected to be followed by
    // exactly one quit.
    int quits = 0;
    // Counts the times the answer timer found the dialog visible and asking. It is not reset by
    // answerWith, so it accumulates over a test.
    int questions = 0;
    // Polls the dialog every 5 ms once answerWith starts it, standing in for the user at the
    // install question.
    QTimer answerTimer;
};

// The application version 1.2.2 set here is the running version that every offered release is
// compared against. QStandardPaths test mode points standard locations away from the user's own.
void UpdaterTest::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("Qiloma"));
    QCoreApplication::setApplicationName(QStringLiteral("Nubilo"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.2"));
    QVERIFY(dir.isValid());
    // Deterministic 70000-byte content. Data functions run after initTestCase, so the digests they
    // compute from these bytes match what the server sends.
    for (int i = 0; i < 70000; ++i)
        installer.append(char(i * 7 % 251));
}

void UpdaterTest::init()
{
    // The update channel is stored in QSettings, so clearing keeps one test's stored channel from
    // reaching the next.
    QSettings().clear();
    // With no saved installer, tests that expect a download also expect the "cannot open existed
    // installer" warning.
    QFile::remove(dir.filePath(QStringLiteral("next_installer.exe")));
    launches.clear();
    quits = 0;
    questions = 0;
    // A new server per test starts every request count at zero.
    server.reset(new TestServer);
    QVERIFY(server->start());
    server->on("/setup/installer.exe", TestReply::ok(installer));
}

void UpdaterTest::cleanup()
{
    // Stopping and disconnecting first keeps a pending tick from clicking into a dialog while it
    // is being destroyed.
    answerTimer.stop();
    answerTimer.disconnect();
    // The dialog goes before the server it talks to.
    dialog.reset();
    server.reset();
}

// Every release points at this server's installer path. An empty md5 or sha1 string is how tests
// give a release without that digest, and length is written as given, even 0.
QJsonObject UpdaterTest::release(const QString &version, const QString &md5, const QString &sha1, int length) const
{
    return QJsonObject{{"version", version},
                       {"url", server->url(QStringLiteral("/setup/installer.exe")).toString()},
                       {"length", length},
                       {"checksum", QJsonObject{{"md5", md5}, {"sha1", sha1}}},
                       {"language", QJsonObject{{"zh_CN", QJsonObject{{"title", "t"}}}}}};
}

QByteArray UpdaterTest::document(const QJsonArray &releases) const
{
    // Every release goes under the channel "stable", the name
    // sameVersionIsUpToDateAndChannelIsStored expects to find stored in settings.
    return QJsonDocument(QJsonObject{{"channel", QJsonObject{{"stable", releases}}}}).toJson();
}

// The launcher only records its call and reports success, and quit only counts, so no process
// starts and the test application keeps running.
void UpdaterTest::makeDialog()
{
    dialog.reset(new UpdaterDialog);
    dialog->setDocumentUrl(server->url(QStringLiteral("/NubiloRelease/update.json")).toString());
    dialog->setInstallerFolder(dir.path());
    dialog->setLauncher([this](const QString &program, const QStringList &arguments, const QString &directory) {
        launches.append({program, arguments, directory});
        return true;
    });
    dialog->setQuit([this] { ++quits; });
}

void UpdaterTest::answerWith(bool accept, std::function<void()> beforeAnswer)
{
    // Only the latest answer stays connected, even when a test calls answerWith a second time.
    answerTimer.disconnect();
    connect(&answerTimer, &QTimer::timeout, this, [this, accept, beforeAnswer] {
        // Ticks before the question, or while the dialog is hidden or in another state, do
        // nothing. The timer keeps running, so a later question is answered too.
        if (!dialog || !dialog->isVisible() || dialog->currentState() != UpdaterDialog::Asking)
            return;
        // Counted before beforeAnswer runs, so a hook that fails still leaves the question
        // counted.
        ++questions;
        if (beforeAnswer)
            beforeAnswer();
        // The left button accepts the install and the right one skips it.
        dialog->findChild<QPushButton *>(accept ? QStringLiteral("leftButton") : QStringLiteral("rightButton"))
            ->click();
    });
    answerTimer.start(5);
}

// compareVersion(a, b) is true only when a is strictly newer. In "numeric, not text", 10 > 9 in
// the third part, although the text "1.2.10" sorts before "1.2.9".
void UpdaterTest::versionOrder_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("newer");
    QTest::addColumn<bool>("older");
    // Each row is checked both ways round: "older" is compareVersion(b, a).
    QTest::newRow("numeric, not text") << "1.2.10" << "1.2.9" << true << false;
    QTest::newRow("equal") << "1.2.2" << "1.2.2" << false << false;
    QTest::newRow("longer, trailing zero is equal") << "1.2.2.0" << "1.2.2" << false << false;
    QTest::newRow("longer and greater") << "1.2.2.1" << "1.2.2" << true << false;
    QTest::newRow("shorter and greater") << "1.3" << "1.2.2" << true << false;
    // "1.2" reads as 1.2.0, below 1.2.2, so only the reversed comparison is true.
    QTest::newRow("shorter and smaller (downgrade)") << "1.2" << "1.2.2" << false << true;
    QTest::newRow("shorter, missing part is 0") << "2" << "2.0.0" << false << false;
    QTest::newRow("major wins over minor") << "2.0" << "1.99.99" << true << false;
    QTest::newRow("leading zeros are numbers") << "1.02.3" << "1.2.3" << false << false;
    // The empty middle part reads 0, giving 1.0.2, equal to "1.0.2".
    QTest::newRow("empty part reads 0") << "1..2" << "1.0.2" << false << false;
    // "x" reads 0, giving 1.0.3, which beats 1.0.2 in the last part.
    QTest::newRow("text part reads 0") << "1.x.3" << "1.0.2" << true << false;
    QTest::newRow("both empty") << "" << "" << false << false;
}

void UpdaterTest::versionOrder()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, newer);
    QFETCH(bool, older);
    // Checking both orders shows the comparison is strict: rows of equal versions give false both
    // ways.
    QCOMPARE(compareVersion(a, b), newer);
    QCOMPARE(compareVersion(b, a), older);
}

void UpdaterTest::onlyAGreaterReleaseIsOffered_data()
{
    QTest::addColumn<QStringList>("releases");
    QTest::addColumn<QString>("offered"); // empty: up to date
    // The program runs 1.2.2.
    QTest::newRow("newest of mixed lengths") << QStringList{"1.3.0", "1.2"} << "1.3.0";
    // The chosen release is the greatest by value, not the first, last or longest entry in the
    // list.
    QTest::newRow("shorter newest listed last") << QStringList{"1.2", "1.2.9", "1.3"} << "1.3";
    QTest::newRow("only a downgrade") << QStringList{"1.2"} << QString();
    QTest::newRow("same version written longer") << QStringList{"1.2.2.0"} << QString();
    QTest::newRow("older releases only") << QStringList{"1.1.9", "0.9", "1.2.1.9"} << QString();
}

void UpdaterTest::onlyAGreaterReleaseIsOffered()
{
    QFETCH(QStringList, releases);
    QFETCH(QString, offered);
    QJsonArray list;
    for (const QString &version : releases)
        list.append(release(version, hex(installer, QCryptographicHash::Md5), {}, installer.size()));
    server->on("/NubiloRelease/update.json", TestReply::ok(document(list)));
    // The installer request is held open, so an offered release stays in Downloading while the
    // test reads its version.
    server->on("/setup/installer.exe", TestReply::withMode(TestReply::Mode::Withhold));
    makeDialog();
    if (!offered.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, "cannot open existed installer");
    dialog->fetchMeta();
    if (offered.isEmpty()) {
        QTRY_COMPARE(dialog->currentState(), int(UpdaterDialog::UpToDate));
        // Up to date means the installer path was never requested.
        QCOMPARE(server->count("/setup/installer.exe"), 0);
        // And it stays so: a later start of the check finds nothing to offer again.
        QVERIFY(dialog->currentVersion().isEmpty());
    } else {
        QTRY_COMPARE(dialog->currentState(), int(UpdaterDialog::Downloading));
        QCOMPARE(dialog->currentVersion(), offered);
    }
}

void UpdaterTest::sameVersionIsUpToDateAndChannelIsStored()
{
    server->on("/NubiloRelease/update.json",
               TestReply::ok(document({release("1.0.0", {}, {}, 1), release("1.2.2", {}, {}, 1)})));
    makeDialog();
    QCOMPARE(dialog->currentState(), int(UpdaterDialog::Idle));
    // Before any check the dialog is Idle, with a retry interval of 60000 ms.
    QCOMPARE(dialog->retryInterval(), 60000);
    dialog->fetchMeta();
    QTRY_COMPARE(dialog->currentState(), int(UpdaterDialog::UpToDate));
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("label"))->text(), QStringLiteral("已经是最新版本，无需更新。"));
    QVERIFY(dialog->isSingleButton());
    // The channel name the document was read from is kept in settings under updateChannel.
    QCOMPARE(QSettings().value("updateChannel").toString(), QStringLiteral("stable"));
    // Once up to date, later checks only show the last text.
    dialog->fetchMeta();
    // Compared right after the second fetchMeta: the document was fetched once and no installer
    // was requested.
    QCOMPARE(server->count("/NubiloRelease/update.json"), 1);
    QCOMPARE(server->count("/setup/installer.exe"), 0);
}

void UpdaterTest::newestReleaseIsDownloadedVerifiedAndStarted()
{
    // Listed oldest first; the digests in upper case.
    server->on("/NubiloRelease/update.json",
               TestReply::ok(document({release("1.2.1", {}, {}, 3),
                                       release("1.2.10", hex(installer, QCryptographicHash::Md5).toUpper(),
                                               hex(installer, QCryptographicHash::Sha1).toUpper(), installer.size()),
                                       release("1.2.3", {}, {}, 3)})));
    makeDialog();
    answerWith(true);
    dialog->fetchMeta();
    // One launch followed by one quit: the dialog hands over to the installer and then ends the
    // program.
    QTRY_COMPARE(launches.size(), 1);
    QCOMPARE(quits, 1);
    QCOMPARE(dialog->currentVersion(), QStringLiteral("1.2.10"));
    QCOMPARE(server->count("/setup/installer.exe"), 1);
    const QString saved = dir.filePath(QStringLiteral("next_installer.exe"));
    QCOMPARE(launches[0].program, saved);
    // The installer gets fixed switches, plus the current working directory as its quoted install
    // directory.
    QCOMPARE(launches[0].arguments,
             (QStringList{"/SP-", "/silent", "/nocancel", "/CLOSEAPPLICATIONS", "/RESTARTAPPLICATIONS", "/noicons",
                          QStringLiteral("\"/dir=expand:%1\"").arg(QDir::currentPath())}));
    QCOMPARE(launches[0].directory, QDir::currentPath());
    QFile file(saved);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The saved file holds exactly the served bytes.
    QCOMPARE(file.readAll(), installer);
    QVERIFY(!dialog->isDeclined());
}

void UpdaterTest::matchingEarlierInstallerIsReusedWithoutDownload()
{
    QFile old(dir.filePath(QStringLiteral("next_installer.exe")));
    // The file written before the check has the same bytes as the served installer.
    QVERIFY(old.open(QIODevice::WriteOnly) && old.write(installer) == installer.size());
    old.close();
    // No MD5 given: size and SHA-1 alone decide.
    server->on("/NubiloRelease/update.json",
               TestReply::ok(document({release("1.3.0", {}, hex(installer, QCryptographicHash::Sha1), installer.size())})));
    makeDialog();
    answerWith(true);
    dialog->fetchMeta();
    QTRY_COMPARE(launches.size(), 1);
    QCOMPARE(quits, 1);
    // No installer request shows the saved file was verified and started as it was.
    QCOMPARE(server->count("/setup/installer.exe"), 0);
}

void UpdaterTest::badInstallerIsNeverStarted_data()
{
    QTest::addColumn<QString>("md5");
    QTest::addColumn<QString>("sha1");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("warning");
    const QString md5 = hex(installer, QCryptographicHash::Md5);
    const QString sha1 = hex(installer, QCryptographicHash::Sha1);
    // Digests of "x" stand for a wrong MD5 or SHA-1 while the other checks pass.
    const QString otherMd5 = hex("x", QCryptographicHash::Md5);
    const QString otherSha1 = hex("x", QCryptographicHash::Sha1);
    // One byte short of the served size, so only the length check fails.
    QTest::newRow("length") << md5 << sha1 << installer.size() - 1 << "length does not match!";
    QTest::newRow("md5") << otherMd5 << sha1 << installer.size() << "md5 hash does not match!";
    QTest::newRow("sha1") << md5 << otherSha1 << installer.size() << "sha1 hash does not match!";
    // A failed download is an empty body; no length in the document must not let it through.
    // (The digest of nothing matches it: only the emptiness gives it away.)
    QTest::newRow("empty body, no length") << hex(QByteArray(), QCryptographicHash::Md5) << QString() << 0
                                           << "length does not match!";
}

void UpdaterTest::badInstallerIsNeverStarted()
{
    QFETCH(QString, md5);
    QFETCH(QString, sha1);
    QFETCH(int, length);
    QFETCH(QString, warning);
    // An earlier installer of another release is there: it fails, then the download fails too.
    QFile old(dir.filePath(QStringLiteral("next_installer.exe")));
    QVERIFY(old.open(QIODevice::WriteOnly) && old.write("older release") > 0);
    old.close();
    if (length == 0)
        server->on("/setup/installer.exe", TestReply::withStatus(404));
    server->on("/NubiloRelease/update.json", TestReply::ok(document({release("2.0.0", md5, sha1, length)})));
    makeDialog();
    answerWith(true);
    // Expected warnings: the length failure of the older file, then either a second length failure
    // for the download or the row's digest warning.
    QTest::ignoreMessage(QtWarningMsg, "existed installer is not usable");
    QTest::ignoreMessage(QtWarningMsg, "length does not match!"); // the older file
    if (warning != QLatin1String("length does not match!"))
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    else
        QTest::ignoreMessage(QtWarningMsg, "length does not match!");
    dialog->fetchMeta();
    QTRY_COMPARE(dialog->currentState(), int(UpdaterDialog::Failed));
    QTRY_COMPARE(dialog->findChild<QLabel *>(QStringLiteral("label"))->text(), QStringLiteral("校验失败，取消更新。"));
    QCOMPARE(launches.size(), 0);
    // The question is never asked when verification fails, so there is nothing the user could
    // accept.
    QCOMPARE(questions, 0);
    QFile kept(dir.filePath(QStringLiteral("next_installer.exe")));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // The rejected download does not overwrite the file that was already there.
    QCOMPARE(kept.readAll(), QByteArray("older release"));
}

void UpdaterTest::installerSwappedDuringTheQuestionIsNotStarted()
{
    server->on("/NubiloRelease/update.json",
               TestReply::ok(document({release("1.3.0", hex(installer, QCryptographicHash::Md5), {}, installer.size())})));
    makeDialog();
    const QString saved = dir.filePath(QStringLiteral("next_installer.exe"));
    // At the question the saved file is overwritten with a copy whose byte 10 has its lowest bit
    // flipped. The size is unchanged, so only a new check of the content can notice.
    answerWith(true, [saved, this] {
        QFile file(saved);
        QByteArray other = installer;
        other[10] = char(other[10] ^ 1);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(other) == other.size());
    });
    QTest::ignoreMessage(QtWarningMsg, "cannot open existed installer");
    // The dialog checks the file again after the answer and refuses to start it, which shows up as
    // a failed start.
    QTest::ignoreMessage(QtWarningMsg, "installer changed before it was started");
    QTest::ignoreMessage(QtWarningMsg, "starting installer failed");
    dialog->fetchMeta();
    QTRY_COMPARE(questions, 1);
    QTRY_COMPARE(dialog->findChild<QLabel *>(QStringLiteral("label"))->text(), QStringLiteral("无法启动安装包。"));
    QCOMPARE(dialog->currentState(), int(UpdaterDialog::Failed));
    // Neither the launcher nor quit ran: the swapped file never reached the launcher.
    QCOMPARE(launches.size(), 0);
    QCOMPARE(quits, 0);
}

void UpdaterTest::skippingPlansNoRetryAndTheNextCheckAsksAgain()
{
    server->on("/NubiloRelease/update.json",
               TestReply::ok(document({release("1.3.0", hex(installer, QCryptographicHash::Md5), {}, installer.size())})));
    makeDialog();
    // With a 1 ms retry interval, any retry planned after the skip would fire at once.
    dialog->setRetryInterval(1);
    answerWith(false);
    QTest::ignoreMessage(QtWarningMsg, "cannot open existed installer");
    QTest::ignoreMessage(QtInfoMsg, "installer not started: the user skipped the update");
    // A check the user started: the dialog is on screen until the question is answered.
    dialog->show();
    dialog->fetchMeta();
    QTRY_COMPARE(dialog->currentState(), int(UpdaterDialog::Declined));
    QVERIFY(dialog->isDeclined());
    // Skip is the user's answer: the dialog closes with it, as with any answer.
    QVERIFY(!dialog->isVisible());
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("label"))->text(), QStringLiteral("已跳过新版本1.3.0。"));
    // No direct child timer means no retry was planned after the user skipped.
    QCOMPARE(dialog->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly).size(), 0);
    QCOMPARE(launches.size(), 0);

    // The user's next check finds the saved installer and asks again.
    answerWith(true);
    // answerWith(true) replaced the earlier connection; questions keeps counting, so this second
    // question brings it to 2.
    dialog->fetchMeta();
    QTRY_COMPARE(launches.size(), 1);
    QCOMPARE(questions, 2);
    // Over both checks the installer was downloaded once: the second check reused the saved file.
    QCOMPARE(server->count("/setup/installer.exe"), 1);
}

namespace {

// The handler that was installed before logAndPass, called for every message so QtTest's
// ignoreMessage checks still apply; restored after the check.
QtMessageHandler testHandler = nullptr;

// The program's log records every message; QtTest still sees them.
void logAndPass(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    ApplicationLog::write(type, context, message);
    testHandler(type, context, message);
}

} // namespace

// Skip on the install question, for a downloaded installer and for one kept from
// an earlier check: the log and the dialog tell the user's choice, not a failure.
// An installer that the system would not start still reads as a failure in both.
void UpdaterTest::skipIsLoggedAndShownAsTheUsersChoice_data()
{
    QTest::addColumn<bool>("kept");
    QTest::addColumn<bool>("skip");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("shown");
    const QString skipped = QStringLiteral("已跳过新版本1.3.0。");
    QTest::newRow("skip, downloaded") << false << true << int(UpdaterDialog::Declined) << skipped;
    QTest::newRow("skip, kept from an earlier check") << true << true << int(UpdaterDialog::Declined) << skipped;
    QTest::newRow("launch fails, downloaded") << false << false << int(UpdaterDialog::Failed)
                                              << QStringLiteral("无法启动安装包。");
    QTest::newRow("launch fails, kept from an earlier check")
        << true << false << int(UpdaterDialog::Failed) << QStringLiteral("启动安装包失败，取消更新。");
}

void UpdaterTest::skipIsLoggedAndShownAsTheUsersChoice()
{
    QFETCH(bool, kept);
    QFETCH(bool, skip);
    QFETCH(int, state);
    QFETCH(QString, shown);
    // The QFile closes when this block ends, before the dialog opens the file.
    if (kept) {
        QFile old(dir.filePath(QStringLiteral("next_installer.exe")));
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write(installer) == installer.size());
    }
    server->on("/NubiloRelease/update.json",
               TestReply::ok(document({release("1.3.0", hex(installer, QCryptographicHash::Md5), {}, installer.size())})));
    QTemporaryDir logDir;
    QVERIFY(ApplicationLog::open(logDir.path()));
    // Installed after the log is open, so every message of the check reaches the log file.
    testHandler = qInstallMessageHandler(logAndPass);
    makeDialog();
    int refusedLaunches = 0;
    // In failing rows the launcher refuses to start and counts its calls, so the dialog's own
    // launch failure path runs.
    if (!skip)
        dialog->setLauncher([&refusedLaunches](const QString &, const QStringList &, const QString &) {
            ++refusedLaunches;
            return false;
        });
    // Failing rows accept the install so that a launch is attempted; skip rows decline.
    answerWith(!skip);
    if (!kept)
        QTest::ignoreMessage(QtWarningMsg, "cannot open existed installer");
    const char *skipped = "installer not started: the user skipped the update";
    const char *failed = "starting installer failed";
    if (skip)
        QTest::ignoreMessage(QtInfoMsg, skipped);
    else
        QTest::ignoreMessage(QtWarningMsg, failed);
    dialog->fetchMeta();
    QTRY_COMPARE(questions, 1);
    QTRY_COMPARE(dialog->currentState(), state);
    // The previous handler is restored before the log closes, so nothing is written to a closed
    // log.
    qInstallMessageHandler(testHandler);
    ApplicationLog::close();

    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("label"))->text(), shown);
    QFile log(ApplicationLog::fileName());
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray written = log.readAll();
    // The log names the real outcome and never the other one.
    QVERIFY2(written.contains(skip ? skipped : failed), written.constData());
    QVERIFY2(!written.contains(skip ? failed : skipped), written.constData());
    QCOMPARE(launches.size(), 0);
    // A skip never reaches the launcher; an accepted install calls it exactly once.
    QCOMPARE(refusedLaunches, skip ? 0 : 1);
}

namespace {

// Checks of the invalid-document warning seen since brokenDocumentIsRetried last reset it.
int invalidDocumentWarnings = 0;
QtMessageHandler passedOn = nullptr;

// Only this exact warning is swallowed and counted; every other message goes on to the handler it
// replaced.
void countInvalidDocumentWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg && message == QLatin1String("invalid meta info encountered")) {
        ++invalidDocumentWarnings;
        return;
    }
    passedOn(type, context, message);
}

} // namespace

void UpdaterTest::brokenDocumentIsRetried_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("warns");
    QTest::addColumn<int>("attempts"); // the downloader's, for one check
    // A 404 makes the downloader use all SimpleDownloader::maxAttempts requests per check, while a
    // 200 with a bad body is one request.
    QTest::newRow("not found") << QByteArray() << 404 << true << SimpleDownloader::maxAttempts;
    // A body that is not JSON, or a top-level array, is unreadable and warns.
    QTest::newRow("not JSON") << QByteArray("<html>") << 200 << true << 1;
    QTest::newRow("array") << QByteArray("[1]") << 200 << true << 1;
    // A JSON object with no usable "stable" channel fails the check without the invalid-document
    // warning.
    QTest::newRow("no channel") << QByteArray("{\"other\":1}") << 200 << false << 1;
    QTest::newRow("empty channel") << QByteArray("{\"channel\":{\"beta\":[{\"version\":\"9\"}]}}") << 200 << false << 1;
}

void UpdaterTest::brokenDocumentIsRetried()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(bool, warns);
    QFETCH(int, attempts);
    const QByteArray path("/NubiloRelease/update.json");
    server->on(path, TestReply::withStatus(status, body));
    makeDialog();
    // With a 1 ms retry interval, failed checks follow each other quickly.
    dialog->setRetryInterval(1);
    invalidDocumentWarnings = 0;
    passedOn = qInstallMessageHandler(countInvalidDocumentWarnings);
    // The counting handler is removed on every exit, including a failed QVERIFY that returns
    // early.
    const auto restore = qScopeGuard([] { qInstallMessageHandler(passedOn); });
    // Only keeps a test that went wrong from waiting for ever: what is waited
    // for is counted in attempts, however long each takes.
    const int guardMs = 300000;
    dialog->show();
    dialog->fetchMeta();
    // The planned retry asks again, several times: a check starts only once
    // the one before it has failed, so the attempts the server has seen tell
    // how many checks ran.
    const int checks = 4;
    // For example, the 404 row waits for 4 × maxAttempts requests and each other row for 4.
    QTRY_VERIFY_WITH_TIMEOUT(server->count(path) >= checks * attempts, guardMs);
    // Then no more retries come soon: the check under way, and one a retry
    // planned before may still start, fail and plan the next far ahead.
    const int farAhead = 24 * 3600 * 1000;
    dialog->setRetryInterval(farAhead);
    // Settled means Failed with at least one direct child timer, and every such timer at the far
    // interval, so no quick retry is pending.
    const auto settled = [this, farAhead] {
        const QList<QTimer *> planned = dialog->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
        return dialog->currentState() == UpdaterDialog::Failed && !planned.isEmpty()
               && std::all_of(planned.begin(), planned.end(),
                              [farAhead](const QTimer *timer) { return timer->interval() == farAhead; });
    };
    QTRY_VERIFY_WITH_TIMEOUT(settled(), guardMs);
    // Every check made its attempts and failed, warning once if the document was unreadable...
    const int ran = server->count(path) / attempts;
    QVERIFY(ran >= checks);
    // The count is an exact multiple, so no check stopped partway through its attempts.
    QCOMPARE(server->count(path), ran * attempts);
    // One warning per check when the body is unreadable, none otherwise.
    QCOMPARE(invalidDocumentWarnings, warns ? ran : 0);
    // ...its failure shown with the one button that closes the dialog, through one downloader.
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("label"))->text(),
             QStringLiteral("检查新版本失败，请稍后再试。"));
    QVERIFY(dialog->isSingleButton());
    // Retries reuse the one downloader that network() returns; none are added per check.
    QCOMPARE(dialog->findChildren<SimpleDownloader *>().size(), 1);
    QCOMPARE(dialog->findChildren<SimpleDownloader *>().first(), dialog->network());
    // The dialog is destroyed first, so no request can still be under way when the installer count
    // is read.
    dialog.reset();
    QCOMPARE(server->count("/setup/installer.exe"), 0);
}

void UpdaterTest::checkDuringDownloadIsIgnored()
{
    // The installer request is held open, so the download is still running when the second check
    // is asked for.
    server->on("/setup/installer.exe", TestReply::withMode(TestReply::Mode::Withhold));
    server->on("/NubiloRelease/update.json",
               TestReply::ok(document({release("1.3.0", hex("12345", QCryptographicHash::Md5), {}, 5)})));
    makeDialog();
    QTest::ignoreMessage(QtWarningMsg, "cannot open existed installer");
    dialog->fetchMeta();
    QTRY_COMPARE(dialog->currentState(), int(UpdaterDialog::Downloading));
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("label"))->text(), QStringLiteral("跳过本地安装包，开始下载..."));
    // Waits until the installer request has reached the server before asking for a second check.
    QTRY_COMPARE(server->count("/setup/installer.exe"), 1);
    dialog->fetchMeta();
    QCOMPARE(dialog->currentState(), int(UpdaterDialog::Downloading));
    // The second fetchMeta started no new document request and did not leave Downloading.
    QCOMPARE(server->count("/NubiloRelease/update.json"), 1);
}

void UpdaterTest::installerWithoutDigestComesOnlyOverHttps()
{
    // Over plain HTTP a document without digests vouches for nothing: neither a
    // download nor a file kept from before is used.
    QFile old(dir.filePath(QStringLiteral("next_installer.exe")));
    // The kept file matches the document's size, but without a digest over HTTP it still may not
    // be used.
    QVERIFY(old.open(QIODevice::WriteOnly) && old.write(installer) == installer.size());
    old.close();
    server->on("/NubiloRelease/update.json", TestReply::ok(document({release("1.3.0", {}, {}, installer.size())})));
    makeDialog();
    answerWith(true);
    QTest::ignoreMessage(QtWarningMsg, "installer source cannot be verified");
    dialog->fetchMeta();
    QTRY_COMPARE(dialog->currentState(), int(UpdaterDialog::Failed));
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("label"))->text(),
             QStringLiteral("新版本1.3.0的安装包无法校验，取消更新。"));
    QCOMPARE(server->count("/setup/installer.exe"), 0);
    QCOMPARE(questions, 0);
    QCOMPARE(launches.size(), 0);
    // Removed so that the HTTPS part has to download the installer.
    QVERIFY(QFile::remove(old.fileName()));

    // Over HTTPS the same document is good: TLS keeps the file from being swapped.
    const ThrowawayCert cert = ThrowawayCert::make();
    // The throwaway certificate is added to the default trust for the dialog's requests; the
    // previous default is restored once the launch is seen.
    const QSslConfiguration previous = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = previous;
    trusting.setCaCertificates(trusting.caCertificates() << cert.certificate);
    QSslConfiguration::setDefaultConfiguration(trusting);
    // Only the installer comes over TLS; the document is still served by the plain server.
    TestServer tls;
    tls.setTls(cert.certificate, cert.key);
    QVERIFY(tls.start());
    tls.on("/setup/installer.exe", TestReply::ok(installer));
    QJsonObject overTls = release("1.3.0", {}, {}, installer.size());
    overTls["url"] = tls.url(QStringLiteral("/setup/installer.exe")).toString();
    server->on("/NubiloRelease/update.json", TestReply::ok(document({overTls})));
    dialog->setRetryInterval(60000);
    // The saved file was removed, so the dialog warns before it downloads.
    QTest::ignoreMessage(QtWarningMsg, "cannot open existed installer");
    dialog->fetchMeta();
    QTRY_COMPARE(launches.size(), 1);
    QSslConfiguration::setDefaultConfiguration(previous);
    QCOMPARE(tls.count("/setup/installer.exe"), 1);
    // Saved for its owner alone, executable.
    QCOMPARE(QFile::permissions(launches[0].program) & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // HTTPS is accepted without any digest. Over HTTP, with the scheme matched regardless of case,
    // a digest must be present, and its value is not looked at.
    QVERIFY(UpdaterDialog::installerSourceAcceptable("https://h/x", {}, {}));
    QVERIFY(UpdaterDialog::installerSourceAcceptable("HTTP://h/x", "ab", {}));
    QVERIFY(!UpdaterDialog::installerSourceAcceptable("http://h/x", {}, {}));
    // A file URL or bare path is refused even with both digests.
    QVERIFY(!UpdaterDialog::installerSourceAcceptable("file:///tmp/x", "ab", "cd"));
    QVERIFY(!UpdaterDialog::installerSourceAcceptable("/tmp/x", "ab", "cd"));
}

void UpdaterTest::versionFromTheDocumentIsShownAsPlainText()
{
    // A version string carrying HTML tags and an image reference, which must be shown as it is
    // written.
    const QString hostile = QStringLiteral("9.0.0<b>x</b><img src=\"file:///etc/passwd\">");
    server->on("/NubiloRelease/update.json",
               TestReply::ok(document({release(hostile, hex(installer, QCryptographicHash::Md5), {}, installer.size())})));
    makeDialog();
    dialog->show();
    QStringList shown;
    // At the moment of the question, the label must be in plain-text format; its text is recorded
    // for the final comparison.
    answerWith(false, [this, &shown] {
        auto *label = dialog->findChild<QLabel *>(QStringLiteral("label"));
        QCOMPARE(label->textFormat(), Qt::PlainText);
        shown << label->text();
    });
    QTest::ignoreMessage(QtWarningMsg, "cannot open existed installer");
    QTest::ignoreMessage(QtInfoMsg, "installer not started: the user skipped the update");
    dialog->fetchMeta();
    QTRY_COMPARE(dialog->currentState(), int(UpdaterDialog::Declined));
    // One question, showing the whole version string without interpreting its markup.
    QCOMPARE(shown, QStringList{QStringLiteral("新版本%1已下载完毕，是否安装？").arg(hostile)});
}

// QTEST_MAIN creates the application object that the widget-based dialog needs, then runs every
// slot.
QTEST_MAIN(UpdaterTest)
#include "tst_updater.moc"
