/*
 * Collects transfer statistics into one RuntimeInfo record and turns that record into a GET
 * request to the statistics endpoint whose answer is ignored. updateSpeed and updateItems change
 * the record and then call uploadRuntimeInfo. That gate drops the report unless a user id, a
 * nonzero total and ongoing items are all known and at least minimumGapMs have passed on the
 * clock, which can be replaced. The single instance is made lazily under std::call_once and
 * deleted by a Qt post routine, which also clears the pointer that instance() returns.
 */
#include "utils/runtimeinfouploader.h"

#include "libvaelstor/config.h"
#include "simpledownloader.h"
#include "utils/clientidentity.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <mutex>

namespace {

RuntimeInfoUploader *theUploader = nullptr;

// The downloader's network manager must not outlive the application object.
void releaseUploader()
{
    // The global is cleared before the delete, so instance() returns null from then on.
    RuntimeInfoUploader *gone = theUploader;
    theUploader = nullptr;
    delete gone;
}

} // namespace

RuntimeInfoUploader *RuntimeInfoUploader::instance()
{
    static std::once_flag made;
    std::call_once(made, [] {
        theUploader = new RuntimeInfoUploader(nullptr);
        qAddPostRoutine(&releaseUploader);
    });
    return theUploader;
}

RuntimeInfoUploader::RuntimeInfoUploader(QObject *parent)
    : QObject(parent)
    , downloader(new SimpleDownloader(this))
    , endpoint(QString::fromStdString(Vaelstor::Config::statsUrl()))
    , clock([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    info.userAgent = userAgentString();
    qDebug() << "RuntimeInfoUploader created";
}

RuntimeInfoUploader::~RuntimeInfoUploader()
{
    qDebug() << "RuntimeInfoUploader destroyed";
}

void RuntimeInfoUploader::updateUserId(qint64 userId)
{
    info.userId = userId;
    qDebug() << "RuntimeInfoUploader userId updated";
}

void RuntimeInfoUploader::updateSpeed(qint64 uploadBytesPerSecond, qint64 downloadBytesPerSecond)
{
    // Example: average 1000 and new 3000 give 2000; a later 0 gives 1000. The first sample is
    // averaged with 0, so 3000 becomes 1500.
    info.avgUploadSpeed = (info.avgUploadSpeed + uploadBytesPerSecond) / 2;
    info.avgDownloadSpeed = (info.avgDownloadSpeed + downloadBytesPerSecond) / 2;
    uploadRuntimeInfo();
}

void RuntimeInfoUploader::updateItems(qint64 totalItems, qint64 failedItems, qint64 ongoingItems,
                                      qint64 downloadItems)
{
    info.totalItems = totalItems;
    info.failedItems = failedItems;
    info.ongoingItems = ongoingItems;
    info.downloadItems = downloadItems;
    uploadRuntimeInfo();
}

void RuntimeInfoUploader::uploadRuntimeInfo()
{
    if (info.userId == 0 || info.totalItems == 0 || info.ongoingItems == 0)
        return;
    const qint64 gap = clock() - info.lastUploadTime;
    // Example: last report at 100000, now 120000 gives a gap of 20000, so nothing is sent. A clock
    // that went back gives a negative gap and is held too. With lastUploadTime still 0, the first
    // report passes.
    if (gap < 0 || gap < minimumGapMs)
        return;
    info.lastUploadTime = clock();
    // The empty callback discards the answer; success or failure changes nothing here.
    downloader->get(reportUrl(endpoint, info), [](const QByteArray &) {});
    qDebug() << "RuntimeInfoUploader info uploaded";
}

QString RuntimeInfoUploader::runtimeInfoJson(const RuntimeInfo &info)
{
    QJsonObject object;
    object.insert(QStringLiteral("avgDownloadSpeed"), info.avgDownloadSpeed);
    object.insert(QStringLiteral("avgUploadSpeed"), info.avgUploadSpeed);
    object.insert(QStringLiteral("downloadItems"), info.downloadItems);
    object.insert(QStringLiteral("failedItems"), info.failedItems);
    object.insert(QStringLiteral("ongoingItems"), info.ongoingItems);
    // status, type and url are fixed values and are not taken from info.
    object.insert(QStringLiteral("status"), 200);
    object.insert(QStringLiteral("totalItems"), info.totalItems);
    object.insert(QStringLiteral("type"), QStringLiteral("MODULE"));
    object.insert(QStringLiteral("url"), QStringLiteral("NUBILOAPP"));
    object.insert(QStringLiteral("userAgent"), info.userAgent);
    object.insert(QStringLiteral("userId"), info.userId);
    // The object is wrapped in a one-element array, e.g. [{"avgDownloadSpeed":0,...,"userId":7}].
    return QString::fromUtf8(QJsonDocument(QJsonArray{object}).toJson(QJsonDocument::Compact));
}

QString RuntimeInfoUploader::reportUrl(const QString &endpoint, const RuntimeInfo &info)
{
    // Every character except the unreserved ones is encoded, so the JSON's braces, quotes and
    // commas become %7B, %22 and %2C, and the document travels as a single query value.
    const QByteArray encoded = QUrl::toPercentEncoding(runtimeInfoJson(info).toUtf8());
    return QStringLiteral("%1?ext=%2").arg(endpoint, QString::fromLatin1(encoded));
}
