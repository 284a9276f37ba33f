// The update check and the usage statistics against the local stand-in service:
// its update document and installer through the real default endpoints and the
// private folder, and a statistics report the service reads back.

#include "simpledownloader.h"
#include "utils/runtimeinfouploader.h"
#include "widgets/updaterdialog.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

class UpdateStatsE2E : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void updateFromTheServiceRunsTheVerifiedInstallerFromThePrivateFolder();
    void statisticsReportReachesTheService();

private:
    QTemporaryDir dir;
    QString serviceBase;
};

void UpdateStatsE2E::initTestCase()
{
    QVERIFY(dir.isValid());
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("Qiloma"));
    QCoreApplication::setApplicationName(QStringLiteral("Nubilo"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.2"));
    qputenv("TMPDIR", dir.path().toLocal8Bit()); // the private folder goes below it
    QFile env(qEnvironmentVariable("NUBILO_LOCALSERVICE_ENV_FILE"));
    QVERIFY2(env.open(QIODevice::ReadOnly), "the local service fixture must be running");
    for (const QByteArray &line : env.readAll().split('\n')) {
        const int equals = line.indexOf('=');
        if (equals > 0)
            qputenv(line.left(equals).constData(), line.mid(equals + 1));
    }
    QVERIFY(!qEnvironmentVariable("NUBILO_UPDATE_HOST").isEmpty());
    QVERIFY(!qEnvironmentVariable("NUBILO_STATS_URL").isEmpty());
    serviceBase = qEnvironmentVariable("NUBILO_UPDATE_HOST");
}

void UpdateStatsE2E::updateFromTheServiceRunsTheVerifiedInstallerFromThePrivateFolder()
{
    QSettings().clear();
    UpdaterDialog dialog;
    QCOMPARE(dialog.documentLocation(), serviceBase + QStringLiteral("/NubiloRelease/update.json"));
    const QString expected = dir.path() + QStringLiteral("/nubilo-") + QString::number(getuid()) +
                             QStringLiteral("/next_installer.exe");
    QCOMPARE(dialog.installerPath(), expected);
    QStringList launched;
    int quits = 0;
    dialog.setLauncher([&launched](const QString &program, const QStringList &, const QString &) {
        launched << program;
        return true;
    });
    dialog.setQuit([&quits] { ++quits; });
    QTimer answer;
    connect(&answer, &QTimer::timeout, [&dialog] {
        if (dialog.isVisible() && dialog.currentState() == UpdaterDialog::Asking)
            dialog.findChild<QPushButton *>(QStringLiteral("leftButton"))->click();
    });
    answer.start(5);

    dialog.fetchMeta();
    QTRY_COMPARE_WITH_TIMEOUT(launched.size(), 1, 30000);
    QCOMPARE(launched.first(), expected);
    QCOMPARE(quits, 1);
    QCOMPARE(dialog.currentVersion(), QStringLiteral("99.0.0"));
    QFile saved(expected);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.size(), qint64(16 * 4096)); // the fixture's installer
    QCOMPARE(QFileInfo(QFileInfo(expected).path()).permissions() & (QFile::ReadOther | QFile::ReadGroup),
             QFileDevice::Permissions());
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
