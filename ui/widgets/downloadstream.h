#pragma once
// The file stream a download is written through. The bytes go to a hidden
// temporary file beside the target, private while it is written; only a run
// that wrote, flushed and closed it without error moves it into place, with
// the mode any new file of the user gets, so the target name never holds
// anything but a whole photo. A file that appeared under the target name in
// the meantime is never replaced. A stream dropped without that (a failed,
// aborted or cancelled run) removes its temporary file.
//
// The temporary file is locked (flock) from its creation until it is moved
// into place or removed. The first download into a folder removes the
// temporary files a crashed earlier process left there: only names this
// stream generates, and only files no live writer holds locked, so another
// instance's download in a shared folder, or this process's own, reached by
// another spelling of the folder, is left alone.
//
// The stream writes through a buffer over the file's descriptor and offers
// that descriptor to the download merge, which copies the blocks into the
// file inside the kernel.
//
// Thread use: openTemporary() runs on the transfer's worker thread, finish()
// on the download queue's service thread, never both at once (the engine ends
// a run before it reports it); the destructor runs on whichever thread drops
// the last owner.

#include "libvaelstor/gallery/kernelcopytarget.h"

#include <QString>

#include <ext/stdio_filebuf.h>
#include <memory>
#include <ostream>
#include <string>

class DownloadStream : public std::ostream, public Vaelstor::KernelCopyTarget
{
public:
    explicit DownloadStream(std::string targetPath);
    ~DownloadStream() override;
    DownloadStream(const DownloadStream &) = delete;
    DownloadStream &operator=(const DownloadStream &) = delete;

    const std::string &targetPath() const { return target; }
    const std::string &temporaryPath() const { return temporary; }
    bool is_open() const { return buffer && buffer->is_open(); }

    // Creates the temporary file (exclusively, mode 0600, beside the target),
    // locks it and opens the stream on it for binary writing. True when the
    // stream is open.
    bool openTemporary();
    // Ends a successful run: flushes and closes the stream, cuts the file to
    // the written length and moves it to the target name, which must be free
    // or already hold the same bytes. False, with the temporary file removed,
    // when any step failed.
    bool finish();
    // The mode a finished download gets: 0666 less the process's umask.
    static unsigned finishedMode();

    // True for exactly the names openTemporary() gives its files: ".nubilo-",
    // 1 to 13 characters of 0-9 and a-z, ".part". Letter case counts.
    static bool isTemporaryName(const std::string &name);

    // One path component made from a name that came from the service: no "/",
    // NUL or control bytes (each becomes "_"), never "", "." or "..", never a
    // temporary file's name, and at most 255 bytes in UTF-8 (shortened before
    // the suffix where it can be).
    static QString safeFileName(const QString &name);

    // The descriptor the stream's buffer writes through while it is open.
    int kernelCopyDescriptor() override;

private:
    void discardTemporary();

    std::string target;
    std::string temporary;
    std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> buffer;
    // Holds the temporary file's lock until the file is moved or removed; the
    // buffer writes through a duplicate of it, so closing the stream keeps the lock.
    int lockFd = -1;
};
