#pragma once
// Which file each photo of the transfer list is downloaded into. Two photos
// never share a file: a target another photo already holds gets " (2)",
// " (3)", ... before its extension. A file found under a photo's name that
// differs from the photo is the user's own and is never replaced: the photo
// goes under the next free name, and a later run that finds it there counts it
// as complete. Each name costs the same however many photos share it, because
// the next number to try is remembered per name. Owned by the transfer list;
// GUI thread only.

#include <QHash>
#include <QString>

class DownloadTargets
{
public:
    // The target of photoId listed under path: path itself unless another
    // photo holds it. The result is held for photoId from now on.
    QString claim(const QString &path, qint64 photoId);

    struct Placement
    {
        QString path;
        bool complete = false; // a file of exactly the listed size is there already
    };
    // Where photoId, listed under path with size bytes, lands now: path while
    // it is free or already holds the photo, else the next free name. With a
    // size not known (-1) no file found there can be told to be the photo.
    Placement place(const QString &path, qint64 photoId, qint64 size);

    void clear();

private:
    QString nextFree(const QString &path, qint64 photoId);

    QHash<QString, qint64> owners;
    // Per name that was taken: the next number to try.
    QHash<QString, int> nextNumber;
    // Photos placed under another name than their listed one, by listed name and id.
    QHash<QString, QString> moved;
};
