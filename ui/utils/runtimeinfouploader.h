#pragma once
// Reports how the program is used to the statistics endpoint: average transfer
// speeds, item counts, the signed-in user's id and the user agent, as one small
// GET at most every 30 seconds, and only while a user is known and transfers go
// on. The answer is ignored. One per process; GUI thread only.

#include <QObject>
#include <QString>

#include <functional>

class SimpleDownloader;

class RuntimeInfoUploader : public QObject
{
    Q_OBJECT
public:
    struct RuntimeInfo
    {
        qint64 avgUploadSpeed = 0;   // bytes per second
        qint64 avgDownloadSpeed = 0; // bytes per second
        qint64 totalItems = 0;
        qint64 failedItems = 0;
        qint64 ongoingItems = 0;
        qint64 downloadItems = 0;
        qint64 userId = 0;
        qint64 lastUploadTime = 0; // ms since the epoch of the last report
        QString userAgent;
    };

    static constexpr qint64 minimumGapMs = 30000;

    // The process-wide uploader, made on the first call; destroyed with the
    // application object, after which this returns null.
    static RuntimeInfoUploader *instance();

    explicit RuntimeInfoUploader(QObject *parent = nullptr);
    ~RuntimeInfoUploader() override;

    void updateUserId(qint64 userId);
    // Moves each average halfway towards the newest speed, then may report.
    void updateSpeed(qint64 uploadBytesPerSecond, qint64 downloadBytesPerSecond);
    void updateItems(qint64 totalItems, qint64 failedItems, qint64 ongoingItems, qint64 downloadItems);
    // Sends a report when the gate lets one through.
    void uploadRuntimeInfo();

    // The statistics document: one compact JSON object, members in name order, in an array.
    static QString runtimeInfoJson(const RuntimeInfo &info);
    // The request for a record: "<endpoint>?ext=<percent-encoded document>".
    static QString reportUrl(const QString &endpoint, const RuntimeInfo &info);

    const RuntimeInfo &runtimeInfo() const { return info; }

    // Seams with the real values as defaults: the statistics endpoint
    // (NUBILO_STATS_URL) and the clock (ms since the epoch).
    void setEndpoint(const QString &url) { endpoint = url; }
    QString endpointUrl() const { return endpoint; }
    void setClock(std::function<qint64()> now) { clock = std::move(now); }

private:
    SimpleDownloader *downloader;
    RuntimeInfo info;
    QString endpoint;
    std::function<qint64()> clock;
};
