#pragma once
// The program's per-user private folder: "nubilo-<uid>" below the system temporary
// folder, mode 0700 and owned by the user, the same folder the client library keeps
// its own files in. Log files and other scratch files of the program live here so
// that no other user can read them or plant a link for us to write through.

#include <QString>

class PrivateFolder
{
public:
    // Creates the folder when it is missing and returns its path. Returns an empty
    // text when the place is taken by a symlink, by something that is not a folder or
    // by a folder of another user; a folder of ours with wider permissions is narrowed
    // to 0700. Any thread.
    static QString path();

    // The same for an explicit parent folder (tests use their own temporary folder).
    static QString pathBelow(const QString &parent);
};
