// The update check and the usage statistics against the local stand-in service:
// the service publishes an update document and a real installer (a small shell
// script that records its arguments in a file); the program verifies it, keeps it
// in the private folder and starts it with the platform's own launcher. And a
// statistics report the service reads back.

#include "simpledownloader.h"
#include "testserver.h"
#include "throwawaycert.h"
#include "utils/runtimeinfouploader.h"
#include "widgets/updaterdialog.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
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

#include <unistd.h>

namespace {

QString hex(const QByteArray &data, QCryptographicHash::Algorithm algorithm)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, algorithm).toHex());
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

} // namespace

class UpdateStatsE2E : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void installerFromTheService_data();
    void installerFromTheService();
    void installerSwappedBeforeLaunchIsNotStarted();
    void installerLongerThanAnnouncedStopsAtOnce();
    void statisticsReportReachesTheService();

private:
    // An installer that writes its arguments, one a line, into record.
    QByteArray installerScript(const QString &comment = QString()) const;
    // Publishes one release of the version 99.0.0 in the service's document.
    void publish(const QString &url, const QByteArray &installer, const QString &md5, const QString &sha1);
    void makeDialog();
    QString labelText() const { return dialog->findChild<QLabel *>(QStringLiteral("label"))->text(); }

    QTemporaryDir dir;
    QString serviceBase;
    QString serviceDir;
    QString record;
    QScopedPointer<UpdaterDialog> dialog;
    QTimer answer;
    std::function<void()> beforeAnswer;
    int quits = 0;
    int questions = 0;
};

void UpdateStatsE2E::initTestCase()
{
    QVERIFY(dir.isValid());
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("Qiloma"));
    QCoreApplication::setApplicationName(QStringLiteral("Nubilo"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.2"));
    qputenv("TMPDIR", dir.path().toLocal8Bit()); // the private folder goes below it
    const QString envFile = qEnvironmentVariable("NUBILO_LOCALSERVICE_ENV_FILE");
    QFile env(envFile);
    QVERIFY2(env.open(QIODevice::ReadOnly), "the local service fixture must be running");
    serviceDir = QFileInfo(envFile).absolutePath();
    for (const QByteArray &line : env.readAll().split('\n')) {
        const int equals = line.indexOf('=');
        if (equals > 0)
            qputenv(line.left(equals).constData(), line.mid(equals + 1));
    }
    QVERIFY(!qEnvironmentVariable("NUBILO_UPDATE_HOST").isEmpty());
    QVERIFY(!qEnvironmentVariable("NUBILO_STATS_URL").isEmpty());
    serviceBase = qEnvironmentVariable("NUBILO_UPDATE_HOST");
    record = dir.filePath(QStringLiteral("installer-arguments"));
    connect(&answer, &QTimer::timeout, this, [this] {
        if (!dialog || !dialog->isVisible() || dialog->currentState() != UpdaterDialog::Asking)
            return;
        ++questions;
        if (beforeAnswer)
            beforeAnswer();
        dialog->findChild<QPushButton *>(QStringLiteral("leftButton"))->click();
    });
}

void UpdateStatsE2E::init()
{
    QSettings().clear();
    QFile::remove(record);
    quits = 0;
    questions = 0;
    beforeAnswer = nullptr;
    answer.start(5);
}

void UpdateStatsE2E::cleanup()
{
    answer.stop();
    if (dialog)
        QFile::remove(dialog->installerPath()); // no row reuses an earlier row's installer
    dialog.reset();
}

QByteArray UpdateStatsE2E::installerScript(const QString &comment) const
{
    // Written beside and then renamed, so the test never reads half a record.
    return QStringLiteral("#!/bin/sh\n# %1\nprintf '%s\\n' \"$@\" > '%2.part' && mv '%2.part' '%2'\n")
        .arg(comment, record)
        .toUtf8();
}

void UpdateStatsE2E::publish(const QString &url, const QByteArray &installer, const QString &md5,
                             const QString &sha1)
{
    const QJsonObject release{{"version", "99.0.0"},
                              {"url", url},
                              {"length", installer.size()},
                              {"checksum", QJsonObject{{"md5", md5}, {"sha1", sha1}}}};
    const QJsonObject document{{"channel", QJsonObject{{"stable", QJsonArray{release}}}}};
    QVERIFY(writeFile(serviceDir + QStringLiteral("/update.json"), QJsonDocument(document).toJson()));
    QVERIFY(writeFile(serviceDir + QStringLiteral("/NubiloSetup.exe"), installer));
}

void UpdateStatsE2E::makeDialog()
{
    dialog.reset(new UpdaterDialog);
    // Everything is real but the end of the event loop, which this test still needs.
    dialog->setQuit([this] { ++quits; });
}

void UpdateStatsE2E::installerFromTheService_data()
{
    QTest::addColumn<QString>("digests");
    QTest::addColumn<bool>("overTls");
    QTest::addColumn<QString>("refusal"); // empty: the installer runs
    QTest::newRow("both digests, http") << "both" << false << QString();
    QTest::newRow("md5 only, http") << "md5" << false << QString();
    QTest::newRow("wrong md5") << "wrong md5" << false << QStringLiteral("校验失败，取消更新。");
    QTest::newRow("wrong sha1") << "wrong sha1" << false << QStringLiteral("校验失败，取消更新。");
    QTest::newRow("no digest, http") << "none" << false << QStringLiteral("新版本99.0.0的安装包无法校验，取消更新。");
    QTest::newRow("no digest, https") << "none" << true << QString();
}

void UpdateStatsE2E::installerFromTheService()
{
    QFETCH(QString, digests);
    QFETCH(bool, overTls);
    QFETCH(QString, refusal);
    const QByteArray installer = installerScript(QString::fromLatin1(QTest::currentDataTag()));
    QString md5 = hex(installer, QCryptographicHash::Md5);
    QString sha1 = hex(installer, QCryptographicHash::Sha1);
    if (digests == QLatin1String("md5"))
        sha1.clear();
    if (digests == QLatin1String("none"))
        md5.clear(), sha1.clear();
    if (digests == QLatin1String("wrong md5"))
        md5 = hex("other", QCryptographicHash::Md5);
    if (digests == QLatin1String("wrong sha1"))
        sha1 = hex("other", QCryptographicHash::Sha1);

    // Over TLS the installer comes from a server of its own whose certificate the
    // test trusts; the document still comes from the service.
    const ThrowawayCert cert = overTls ? ThrowawayCert::make() : ThrowawayCert();
    const QSslConfiguration previous = QSslConfiguration::defaultConfiguration();
    TestServer tls;
    QString url = QStringLiteral("@SERVICE@/NubiloRelease/NubiloSetup.exe");
    if (overTls) {
        QSslConfiguration trusting = previous;
        trusting.setCaCertificates(trusting.caCertificates() << cert.certificate);
        QSslConfiguration::setDefaultConfiguration(trusting);
        tls.setTls(cert.certificate, cert.key);
        QVERIFY(tls.start());
        tls.on("/NubiloSetup.exe", TestReply::ok(installer));
        url = tls.url(QStringLiteral("/NubiloSetup.exe")).toString();
    }
    publish(url, installer, md5, sha1);

    makeDialog();
    QCOMPARE(dialog->documentLocation(), serviceBase + QStringLiteral("/NubiloRelease/update.json"));
    const QString expected = dir.path() + QStringLiteral("/nubilo-") + QString::number(getuid()) +
                             QStringLiteral("/next_installer.exe");
    QCOMPARE(dialog->installerPath(), expected);
    dialog->fetchMeta();

    if (refusal.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 30000);
        QSslConfiguration::setDefaultConfiguration(previous);
        QCOMPARE(quits, 1);
        QCOMPARE(questions, 1);
        QCOMPARE(dialog->currentVersion(), QStringLiteral("99.0.0"));
        QFile arguments(record);
        QVERIFY(arguments.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(arguments.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                 UpdaterDialog::installerArguments(QDir::currentPath()));
        // What ran is the verified copy in the private folder, for its owner only.
        QFile saved(expected);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), installer);
        QCOMPARE(saved.permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(QFileInfo(QFileInfo(expected).path()).permissions() &
                     (QFile::ReadOther | QFile::ReadGroup | QFile::ExeOther | QFile::ExeGroup),
                 QFileDevice::Permissions());
        if (overTls)
            QCOMPARE(tls.count("/NubiloSetup.exe"), 1);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(labelText(), refusal, 30000);
        QSslConfiguration::setDefaultConfiguration(previous);
        QCOMPARE(dialog->currentState(), int(UpdaterDialog::Failed));
        // Never asked, never started (a start ends the program, which did not happen).
        QCOMPARE(questions, 0);
        QCOMPARE(quits, 0);
        QVERIFY(!QFile::exists(record));
        if (digests == QLatin1String("none"))
            QVERIFY(!QFile::exists(expected)); // nothing was even downloaded
    }
}

void UpdateStatsE2E::installerSwappedBeforeLaunchIsNotStarted()
{
    const QByteArray installer = installerScript(QStringLiteral("published"));
    publish(QStringLiteral("@SERVICE@/NubiloRelease/NubiloSetup.exe"), installer,
            hex(installer, QCryptographicHash::Md5), hex(installer, QCryptographicHash::Sha1));
    makeDialog();
    // While the question is open, another script of the same length takes the
    // verified one's place.
    beforeAnswer = [this, installer] {
        const QByteArray other = installerScript(QStringLiteral("swapped!!"));
        QCOMPARE(other.size(), installer.size());
        QVERIFY(writeFile(dialog->installerPath(), other));
    };
    dialog->fetchMeta();
    QTRY_COMPARE_WITH_TIMEOUT(labelText(), QStringLiteral("无法启动安装包。"), 30000);
    QCOMPARE(questions, 1);
    QCOMPARE(dialog->currentState(), int(UpdaterDialog::Failed));
    QCOMPARE(quits, 0);
    QVERIFY(!QFile::exists(record));
}

void UpdateStatsE2E::installerLongerThanAnnouncedStopsAtOnce()
{
    // The host sends the published installer and then a megabyte more, slowly:
    // taking it all would last far beyond the wait below.
    const QByteArray installer = installerScript(QStringLiteral("longer"));
    TestServer host;
    QVERIFY(host.start());
    TestReply longer = TestReply::withMode(TestReply::Mode::Chunked, installer + QByteArray(1 << 20, 'x'));
    longer.chunkSize = 512;
    longer.chunkIntervalMs = 20;
    host.on("/NubiloSetup.exe", longer);
    publish(host.url(QStringLiteral("/NubiloSetup.exe")).toString(), installer,
            hex(installer, QCryptographicHash::Md5), hex(installer, QCryptographicHash::Sha1));

    makeDialog();
    dialog->fetchMeta();
    QTRY_COMPARE_WITH_TIMEOUT(labelText(), QStringLiteral("校验失败，取消更新。"), 10000);
    QCOMPARE(dialog->currentState(), int(UpdaterDialog::Failed));
    QCOMPARE(host.count("/NubiloSetup.exe"), 1); // stopped, not retried
    QCOMPARE(questions, 0);
    QCOMPARE(quits, 0);
    QVERIFY(!QFile::exists(dialog->installerPath()));
}

void UpdateStatsE2E::statisticsReportReachesTheService()
{
    RuntimeInfoUploader uploader;
    const qint64 userId = 7000000 + QDateTime::currentMSecsSinceEpoch() % 1000000;
    uploader.updateUserId(userId);
    uploader.updateItems(4, 1, 2, 3);

    // Read back what the service recorded until this report is among it.
    SimpleDownloader reader;
    bool found = false;
    bool reading = false;
    QTimer poll;
    connect(&poll, &QTimer::timeout, [&] {
        if (reading || found)
            return;
        reading = true;
        reader.get(serviceBase + QStringLiteral("/_control/stats"), [&](const QByteArray &body) {
            for (const QJsonValue &value : QJsonDocument::fromJson(body).array()) {
                const QJsonObject report = value.toObject();
                const QJsonObject item = report.value("ext").toArray().first().toObject();
                if (report.value("valid").toBool() && qint64(item.value("userId").toDouble()) == userId &&
                    item.value("ongoingItems").toInt() == 2 && item.value("type").toString() == "MODULE")
                    found = true;
            }
            reading = false;
        });
    });
    poll.start(20);
    QTRY_VERIFY_WITH_TIMEOUT(found, 30000);
}

QTEST_MAIN(UpdateStatsE2E)
#include "tst_updatestats_e2e.moc"
