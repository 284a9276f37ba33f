#pragma once
// Albums whose covers a local test server serves, for the cover benches.
#include <QByteArray>
#include <QString>

#include <functional>
#include <string>

#include "libvaelstor/qlgallery.h"
#include "testserver.h"

// count albums, album i's cover being cover(i), served at "/coverI".
inline Vaelstor::QLGallery::AlbumList coverAlbums(TestServer &server, int count,
                                                  const std::function<QByteArray(int)> &cover)
{
    Vaelstor::QLGallery::AlbumList list;
    for (int i = 0; i < count; ++i) {
        const QByteArray path = "/cover" + QByteArray::number(i);
        server.on(path, TestReply::ok(cover(i)));
        Vaelstor::QLGallery::AlbumInfo a;
        a.albumId = 100 + i;
        a.name = "Album " + std::to_string(i);
        a.totalImageCount = 10;
        a.thumbnailUrls = {server.url(QString::fromLatin1(path)).toString().toStdString()};
        list.list.push_back(a);
    }
    return list;
}
