#pragma once
// The file stream a download is written through. The bytes go to a hidden
// temporary file beside the target, private while it is written; only a run
// that wrote, flushed and closed it without error moves it into place, with
// the mode any new file of the user gets, so the target name never holds
// anything but a whole photo. A file that appeared under the target name in
// the meantime is never replaced. A stream dropped without that (a failed,
// aborted or cancelled run) removes its temporary file, and the first
// download into a folder removes what a crashed earlier process left there.
//
// Thread use: open() runs on the transfer's worker thread, finish() on the
// download queue's service thread, never both at once (the engine ends a run
// before it reports it); the destructor runs on whichever thread drops the
// last owner.

#include <QString>

#include <fstream>
#include <string>

class DownloadStream : public std::ofstream
{
public:
    explicit DownloadStream(std::string targetPath);
    ~DownloadStream() override;

    const std::string &targetPath() const { return target; }
    const std::string &temporaryPath() const { return temporary; }

    // Creates the temporary file (exclusively, mode 0600, beside the target)
    // and opens the stream on it for binary writing. True when the stream is open.
    bool openTemporary();
    // Ends a successful run: flushes and closes the stream, cuts the file to
    // the written length and moves it to the target name, which must be free
    // or already hold the same bytes. False, with the temporary file removed,
    // when any step failed.
    bool finish();
    // The mode a finished download gets: 0666 less the process's umask.
    static unsigned finishedMode();

    // One path component made from a name that came from the service: no "/",
    // NUL or control bytes (each becomes "_"), never "", "." or "..", and at
    // most 255 bytes in UTF-8 (shortened before the suffix where it can be).
    static QString safeFileName(const QString &name);

private:
    void discardTemporary();

    std::string target;
    std::string temporary;
};
