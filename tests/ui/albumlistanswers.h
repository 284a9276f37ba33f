#pragma once
// Album lists as the album pages' tests hand them to a page.

#include "libvaelstor/qlgallery.h"

#include <QList>

#include <string>

namespace AlbumListAnswers {

inline Vaelstor::QLGallery::AlbumInfo album(qint64 id, const std::string &name, qint64 count)
{
    Vaelstor::QLGallery::AlbumInfo a;
    a.albumId = id;
    a.name = name;
    a.totalImageCount = count;
    return a;
}

// Answers two album-list requests that were both made before either answered,
// in the given order: the earlier lists "Trip" (4) and "Gone" (1), the latest
// "Trip" (5) and "New" (2).
inline void answerCrossed(const QList<Vaelstor::QLGallery::GetAlbumCallback> &asked, bool latestFirst)
{
    Vaelstor::QLGallery::AlbumList earlier, latest;
    earlier.list = {album(10, "Trip", 4), album(11, "Gone", 1)};
    latest.list = {album(10, "Trip", 5), album(12, "New", 2)};
    if (latestFirst) {
        asked[1](latest, 0);
        asked[0](earlier, 0);
    } else {
        asked[0](earlier, 0);
        asked[1](latest, 0);
    }
}

} // namespace AlbumListAnswers
