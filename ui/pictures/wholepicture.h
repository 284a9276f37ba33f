#pragma once
// Whether the bytes of a fetched picture reach the end their format marks.
// A transfer can end early without anyone noticing (a connection closed
// inside a chunked body may pass for a whole reply), and the image readers
// then fill the missing part with grey instead of failing: such bytes must
// count as a failed fetch, never as the picture. A user's file may be cut as
// well (a copy that did not finish). JPEG, PNG and GIF, the formats the
// program reads, say where they end.

#include <QByteArray>

class QIODevice;

namespace WholePicture {

// True when bytes begin as a JPEG, PNG or GIF picture and stop before that
// format's end (JPEG's end-of-image marker, PNG's IEND chunk, GIF's trailer),
// or in the middle of a segment, chunk or block. Bytes after the end (padding
// some writers add) are allowed; data of any other kind, or that breaks the
// format's structure, is not judged here. Any thread; reads every byte once,
// without copying.
bool endsEarly(const QByteArray &bytes);

// The same for the picture on device (a file), read from its start a window
// of 64 KiB at a time and left where it was, so that a large file is judged
// without being held. A device whose reads fail before the picture's end (a
// stopped read, a file that shrank) counts as one that ends early; one that
// cannot seek is not judged. The device's thread.
bool endsEarly(QIODevice *device);

} // namespace WholePicture
