#pragma once
// The album covers of the download page's grid: each cover is fetched and
// decoded once per sign-in, however often the albums are listed, and shown on
// every tile that lists its album. A cover is fetched only when there is room
// for it: a few covers are fetched or wait for their first decode at a time,
// and a few more (in bytes) are held for the slow lane, so what the page holds
// for covers in flight stays within a few covers' bytes whatever the number of
// albums. The tiles in the grid's view are served first, in the view's order,
// as the view stands when room frees. A cover that needs more than its first
// allowance goes to the slow lane; when that lane holds as many bytes as it
// may already, its body is let go and fetched again once the lane has room.
// Each such cover takes the next cover out of view twice as far down the list
// as before, so that a host's costly covers listed first hold the others back
// by a few decodes, not by all of them, and no costly cover holds back the
// covers in view. Owned by the download page; GUI thread only.

#include "pictures/decodepool.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QString>

#include <atomic>
#include <memory>

class GalleryGridItem;
class GalleryGridView;
class QThreadPool;
class SimpleDownloader;

class AlbumCovers : public QObject
{
public:
    // Covers being fetched, or fetched and not yet through their first
    // decode: two decode while two more are fetched or wait.
    static constexpr int fetchSlots = 4;
    // The bodies held for the slow lane, which decodes one at a time: as
    // many as fit in this many bytes, or one of any size.
    static constexpr qint64 slowBytes = qint64(16) << 20;

    AlbumCovers(GalleryGridView *grid, QObject *parent = nullptr);
    // Nothing waits for a cover: those not decoded yet are skipped, one being
    // decoded stops within milliseconds, and no picture comes back.
    ~AlbumCovers() override;

    // Shows url's cover on tile: from the cache, from the fetch or decode
    // already under way, or from a fetch once there is room for it.
    void show(const QString &url, GalleryGridItem *tile);
    // Stops the covers that no tile in the grid waits for any more.
    void dropUnwanted();
    // The session ended: every fetch and decode stops, and the covers refused
    // in it may be fetched again.
    void reset();

    // The bytes of fetched covers held for a decode (waiting or decoding).
    qint64 bytesHeld() const;
    // Covers being fetched now, those given up included until their fetch ends.
    int fetching() const;
    // The threads that decode covers; one set for the whole program, which
    // the page never waits for. Tests hold them to see a cover arrive later.
    static QThreadPool *decoders();

private:
    struct Job;
    using JobPointer = QSharedPointer<Job>;
    enum class Stage
    {
        Queued,       // not fetched yet
        Fetching,     // for its first decode
        Trying,       // body held: waiting for or in its first decode
        SlowQueued,   // needed more than its first allowance; body let go
        SlowFetching, // fetched again for the slow lane
        Slow,         // body held: waiting for or on the slow lane
    };

    // Starts fetches while there is room, the tiles in view first.
    void pump();
    // pump() from the event loop, once however often asked.
    void pumpLater();
    // The job of that stage to serve next, or null: the first in view, else
    // the one skip places down the list.
    JobPointer next(Stage stage, int skip);
    int count(Stage a, Stage b) const;
    void fetch(const JobPointer &job, bool slow);
    void fetched(const JobPointer &job, const QByteArray &body, bool slow);
    void tryFirst(const JobPointer &job);
    void tried(const JobPointer &job, const QImage &cover, bool overBudget);
    void decodeSlow(const JobPointer &job);
    void decoded(const JobPointer &job, const QImage &cover);
    // Stops job, which leaves the list.
    void drop(const JobPointer &job);
    qreal ratioFor(const Job &job) const;

    GalleryGridView *grid;
    SimpleDownloader *downloader;
    // Covers wanted and not shown yet, by URL.
    QHash<QString, JobPointer> jobs;
    // Covers of this session that came but are no picture or too large: they
    // are not fetched again until the next sign-in.
    QSet<QString> refused;
    // Fetches of covers given up that have not ended yet: their bodies still
    // come, so they take room until then.
    int leaving = 0;
    // How far down the list the next cover out of view is taken: doubled by
    // every cover that needed more than its first allowance, until sign-out.
    int skip = 0;
    bool pumpQueued = false;
};
