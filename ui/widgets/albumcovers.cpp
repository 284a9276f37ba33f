#include "widgets/albumcovers.h"

#include "network/simpledownloader.h"
#include "pictures/decodeprocess.h"
#include "pictures/wholepicture.h"
#include "utils/appscoped.h"
#include "widgets/gallerygriditem.h"
#include "widgets/gallerygridview.h"

#include <QDebug>
#include <QGridLayout>
#include <QImage>
#include <QPixmap>
#include <QPixmapCache>

#include <algorithm>
#include <mutex>

namespace {

struct CoverDecodes;

// Two covers decode at a time: enough to keep a page of covers moving without
// taking every core from the rest of the program.
DecodePool &coverPool()
{
    return AppScoped<DecodePool, CoverDecodes>::get([] { return new DecodePool(2); });
}

// A fetched cover's bytes as a decode sees them: the page lets them go as soon
// as the cover is no longer wanted, even while its decode still waits for a
// thread, so a queue of given-up decodes holds no bodies.
class HeldBody
{
public:
    explicit HeldBody(const QByteArray &bytes)
        : bytes(bytes)
    {
    }
    QByteArray get() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return bytes;
    }
    void drop()
    {
        std::lock_guard<std::mutex> lock(mutex);
        bytes = QByteArray();
    }

private:
    mutable std::mutex mutex;
    QByteArray bytes;
};

} // namespace

struct AlbumCovers::Job
{
    QString url;
    Stage stage = Stage::Queued;
    DecodePool::Cancel cancel = DecodePool::newCancel();
    QList<QPointer<GalleryGridItem>> tiles;
    // The body while a decode may want it; its size is what the page holds.
    std::shared_ptr<HeldBody> body;
    qint64 bytes = 0;
    // Set by the decode: the bytes stop before the picture ends (a transfer
    // cut short that passed for whole), so the fetch failed.
    std::shared_ptr<std::atomic<bool>> endedEarly = std::make_shared<std::atomic<bool>>(false);
};

AlbumCovers::AlbumCovers(GalleryGridView *grid, QObject *parent)
    : QObject(parent)
    , grid(grid)
    , downloader(new SimpleDownloader(this))
{
}

AlbumCovers::~AlbumCovers()
{
    for (const JobPointer &job : qAsConst(jobs)) {
        job->cancel->store(true);
        if (job->body)
            job->body->drop();
    }
}

QThreadPool *AlbumCovers::decoders()
{
    return coverPool().threads();
}

void AlbumCovers::show(const QString &url, GalleryGridItem *tile)
{
    QPixmap cached;
    if (QPixmapCache::find(url, &cached)) {
        QMap<int, QVariant> map = tile->data();
        map.insert(Qt::DecorationRole, cached);
        tile->setData(map);
        return;
    }
    if (refused.contains(url))
        return;
    // Every visit of the page lists the albums again: a cover already on its
    // way is waited for, not fetched and decoded a second time.
    JobPointer job = jobs.value(url);
    if (!job) {
        job.reset(new Job);
        job->url = url;
        jobs.insert(url, job);
    }
    job->tiles.append(tile);
    // Once the whole list is in the grid, so that the tiles in view go first.
    pumpLater();
}

void AlbumCovers::dropUnwanted()
{
    for (auto it = jobs.begin(); it != jobs.end();) {
        Job &job = **it;
        job.tiles.erase(std::remove_if(job.tiles.begin(), job.tiles.end(),
                                       [this](const QPointer<GalleryGridItem> &tile) {
                                           return !tile || !grid->contains(tile);
                                       }),
                        job.tiles.end());
        if (job.tiles.isEmpty()) {
            const JobPointer gone = *it;
            it = jobs.erase(it);
            drop(gone);
        } else {
            ++it;
        }
    }
    pumpLater();
}

void AlbumCovers::reset()
{
    // The fetches end with the downloader's requests, bodies and all.
    downloader->abortAll();
    leaving = 0;
    for (const JobPointer &job : qAsConst(jobs)) {
        job->cancel->store(true);
        if (job->body)
            job->body->drop();
    }
    jobs.clear();
    refused.clear();
    skip = 0;
}

void AlbumCovers::drop(const JobPointer &job)
{
    job->cancel->store(true);
    if (job->body)
        job->body->drop();
    job->body.reset();
    job->bytes = 0;
    // Its body still comes; the room it takes is given back when it has.
    if (job->stage == Stage::Fetching || job->stage == Stage::SlowFetching)
        ++leaving;
}

qint64 AlbumCovers::bytesHeld() const
{
    qint64 bytes = 0;
    for (const JobPointer &job : jobs)
        bytes += job->bytes;
    return bytes;
}

int AlbumCovers::fetching() const
{
    return count(Stage::Fetching, Stage::SlowFetching) + leaving;
}

int AlbumCovers::count(Stage a, Stage b) const
{
    int n = 0;
    for (const JobPointer &job : jobs)
        n += job->stage == a || job->stage == b ? 1 : 0;
    return n;
}

void AlbumCovers::pumpLater()
{
    if (pumpQueued)
        return;
    pumpQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            pumpQueued = false;
            pump();
        },
        Qt::QueuedConnection);
}

void AlbumCovers::pump()
{
    // Given-up fetches take room from the first decodes' share: their bodies
    // are still on their way.
    int quick = count(Stage::Fetching, Stage::Trying) + leaving;
    while (quick < fetchSlots) {
        const JobPointer job = next(Stage::Queued, skip);
        if (!job)
            break;
        fetch(job, false);
        ++quick;
    }
    // A body fetched again may be of any size: it comes only when the slow
    // lane holds no other.
    if (count(Stage::SlowFetching, Stage::Slow) == 0)
        if (const JobPointer job = next(Stage::SlowQueued, 0))
            fetch(job, true);
}

AlbumCovers::JobPointer AlbumCovers::next(Stage stage, int skipped)
{
    // Ranked by the grid's order, those whose tile is in view before the rest;
    // a job whose tiles have all left the grid waits for the next list.
    const QList<GalleryGridItem *> tiles = grid->items();
    if (tiles.isEmpty())
        return {};
    grid->gridLayout()->activate();
    const QRect view = grid->viewport()->rect();
    QHash<GalleryGridItem *, int> rank;
    rank.reserve(tiles.size());
    for (int i = 0; i < tiles.size(); ++i) {
        GalleryGridItem *tile = tiles.at(i);
        const QRect shown(tile->mapTo(grid->viewport(), QPoint(0, 0)), tile->size());
        rank.insert(tile, shown.intersects(view) ? i : i + tiles.size());
    }
    QVector<QPair<int, JobPointer>> ranked;
    for (const JobPointer &job : qAsConst(jobs)) {
        if (job->stage != stage)
            continue;
        int best = -1;
        for (const QPointer<GalleryGridItem> &tile : qAsConst(job->tiles)) {
            const int r = tile ? rank.value(tile, -1) : -1;
            if (r >= 0 && (best < 0 || r < best))
                best = r;
        }
        if (best >= 0)
            ranked.append({best, job});
    }
    if (ranked.isEmpty())
        return {};
    const auto before = [](const QPair<int, JobPointer> &a, const QPair<int, JobPointer> &b) {
        return a.first < b.first;
    };
    // A cover in view is taken before any other, in the view's order: the
    // costly covers pass over those out of view only, so that they slow no
    // one the user looks at but themselves.
    const auto first = std::min_element(ranked.begin(), ranked.end(), before);
    if (first->first < tiles.size())
        return first->second;
    const int at = qMin(skipped, ranked.size() - 1);
    std::nth_element(ranked.begin(), ranked.begin() + at, ranked.end(), before);
    return ranked.at(at).second;
}

void AlbumCovers::fetch(const JobPointer &job, bool slow)
{
    job->stage = slow ? Stage::SlowFetching : Stage::Fetching;
    QPointer<AlbumCovers> self(this);
    downloader->get(job->url, [self, job, slow](const QByteArray &body) {
        if (!self)
            return;
        if (job->cancel->load()) {
            // Given up meanwhile: the room its body took is free again.
            self->leaving = qMax(0, self->leaving - 1);
            self->pump();
            return;
        }
        self->fetched(job, body, slow);
    });
}

void AlbumCovers::fetched(const JobPointer &job, const QByteArray &body, bool slow)
{
    if (body.isEmpty()) {
        // Not fetched this time: the next list tries again.
        jobs.remove(job->url);
        pump();
        return;
    }
    job->body = std::make_shared<HeldBody>(body);
    job->bytes = body.size();
    if (slow)
        decodeSlow(job);
    else
        tryFirst(job);
}

qreal AlbumCovers::ratioFor(const Job &job) const
{
    const GalleryGridItem *first = job.tiles.isEmpty() ? nullptr : job.tiles.first().data();
    return first ? first->devicePixelRatioF() : grid->devicePixelRatioF();
}

void AlbumCovers::tryFirst(const JobPointer &job)
{
    // Only what the tile shows is decoded and kept, at the size it is drawn,
    // by a decoder process that no cover can take past its limits; first
    // with what an honest cover may take, so that a host's worst pictures go
    // to a lane of their own with the full bound and the covers behind them
    // are shown meanwhile.
    job->stage = Stage::Trying;
    QPointer<AlbumCovers> self(this);
    coverPool().attempt(
        job->cancel,
        [body = job->body, ratio = ratioFor(*job), endedEarly = job->endedEarly](const std::atomic<bool> &cancelled,
                                                                                 bool *overBudget) {
            const QByteArray bytes = body->get();
            if (bytes.isEmpty())
                return QImage();
            if (WholePicture::endsEarly(bytes)) {
                endedEarly->store(true);
                return QImage();
            }
            DecodeRequest request = GalleryGridItem::coverRequest(bytes, ratio);
            request.setCpuMs(DecodeRequest::quickPictureCpuMs);
            const DecodeProcess::Result result = DecodeProcess::run(request, cancelled);
            *overBudget = result.overBudget;
            return result.image;
        },
        [self, job](const QImage &cover, bool overBudget) {
            if (self)
                self->tried(job, cover, overBudget);
        });
}

void AlbumCovers::tried(const JobPointer &job, const QImage &cover, bool overBudget)
{
    if (!overBudget) {
        decoded(job, cover);
        return;
    }
    // Costly covers come in runs from one host: the next cover out of view
    // is looked for further down the list.
    skip = skip == 0 ? 1 : qMin(skip * 2, 1 << 20);
    qint64 slowHeld = 0;
    for (const JobPointer &other : qAsConst(jobs))
        slowHeld += other->stage == Stage::Slow ? other->bytes : 0;
    if (count(Stage::SlowFetching, Stage::SlowFetching) == 0 && (slowHeld == 0 || slowHeld + job->bytes <= slowBytes)) {
        decodeSlow(job);
    } else {
        // The slow lane holds what it may already: this one is fetched again
        // when the lane has room, rather than held meanwhile.
        job->body->drop();
        job->body.reset();
        job->bytes = 0;
        job->stage = Stage::SlowQueued;
    }
    pump();
}

void AlbumCovers::decodeSlow(const JobPointer &job)
{
    job->stage = Stage::Slow;
    QPointer<AlbumCovers> self(this);
    coverPool().startSlow(
        job->cancel,
        [body = job->body, ratio = ratioFor(*job), endedEarly = job->endedEarly](const std::atomic<bool> &cancelled) {
            const QByteArray bytes = body->get();
            if (bytes.isEmpty())
                return QImage();
            // Fetched again, it may have been cut short this time.
            if (WholePicture::endsEarly(bytes)) {
                endedEarly->store(true);
                return QImage();
            }
            return DecodeProcess::run(GalleryGridItem::coverRequest(bytes, ratio), cancelled).image;
        },
        [self, job](const QImage &cover) {
            if (self)
                self->decoded(job, cover);
        });
}

void AlbumCovers::decoded(const JobPointer &job, const QImage &cover)
{
    jobs.remove(job->url);
    job->body.reset();
    job->bytes = 0;
    pump();
    if (job->endedEarly->load()) {
        // Not fetched whole this time: the next list tries again.
        qWarning().noquote() << "cover ends before its picture does; fetched again with the next list";
        return;
    }
    if (cover.isNull()) {
        // No picture, or too large: the tiles keep the placeholder, and the
        // same bytes are not fetched again this session.
        refused.insert(job->url);
        return;
    }
    const QPixmap pixmap = QPixmap::fromImage(cover);
    // Cached even while no tile shows it (between a refresh and its answer):
    // the next list shows it at once.
    QPixmapCache::insert(job->url, pixmap);
    for (const QPointer<GalleryGridItem> &tile : qAsConst(job->tiles)) {
        if (tile && grid->contains(tile)) {
            QMap<int, QVariant> map = tile->data();
            map.insert(Qt::DecorationRole, pixmap);
            tile->setData(map);
        }
    }
}
