/*
 * Gives each photo id its download path. claim() cleans the file name and keeps the path for the
 * first id that asks. nextFree() numbers a taken name. place() checks the disk and steps past any
 * file that is not the photo. The three hashes are shared by all of them and emptied together by
 * clear().
 */
#include "widgets/downloadtargets.h"

#include "widgets/safefilename.h"

#include <QFileInfo>

namespace {

// One key per listed path and photo id pair, e.g. "/d/x.jpg\n42".
QString movedKey(const QString &path, qint64 photoId)
{
    return path + QLatin1Char('\n') + QString::number(photoId);
}

} // namespace

QString DownloadTargets::claim(const QString &path, qint64 photoId)
{
    const QFileInfo info(path);
    const QString safe = info.path() + QLatin1Char('/') + SafeFileName::pathComponent(info.fileName());
    const auto owner = owners.constFind(safe);
    if (owner == owners.constEnd()) {
        owners.insert(safe, photoId);
        return safe;
    }
    if (owner.value() == photoId)
        return safe;
    return nextFree(safe, photoId);
}

QString DownloadTargets::nextFree(const QString &path, qint64 photoId)
{
    const QFileInfo info(path);
    const QString folder = info.path() + QLatin1Char('/');
    const QString name = info.fileName();
    // Numbering starts at 2 and resumes after the last number handed out: once " (2)" is given,
    // the next search for this name starts at 3.
    int n = nextNumber.value(path, 2);
    QString candidate;
    for (;; ++n) {
        candidate = folder + SafeFileName::numbered(name, n);
        const auto owner = owners.constFind(candidate);
        // A numbered name this photo already holds is reused.
        if (owner == owners.constEnd() || owner.value() == photoId)
            break;
    }
    nextNumber.insert(path, n + 1);
    owners.insert(candidate, photoId);
    return candidate;
}

DownloadTargets::Placement DownloadTargets::place(const QString &path, qint64 photoId, qint64 size)
{
    const QString key = movedKey(path, photoId);
    // A photo moved earlier starts from its moved name, so a later run finds it there.
    QString target = moved.value(key, path);
    for (;;) {
        const QFileInfo info(target);
        // A dangling symlink does not exist as a file but still occupies the name.
        if (!info.exists() && !info.isSymLink())
            return {target, false};
        // With an unknown size (-1), nothing found counts as complete.
        if (size >= 0 && info.isFile() && !info.isSymLink() && info.size() == size)
            return {target, true};
        // Something else stands under this name: the user's own file.
        target = nextFree(path, photoId);
        moved.insert(key, target);
    }
}

void DownloadTargets::clear()
{
    owners.clear();
    nextNumber.clear();
    moved.clear();
}
