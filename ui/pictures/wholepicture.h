#pragma once
// Whether the bytes of a fetched picture reach the end their format marks.
// A transfer can end early without anyone noticing (a connection closed
// inside a chunked body may pass for a whole reply), and the image readers
// then fill the missing part with grey instead of failing: such bytes must
// count as a failed fetch, never as the picture. JPEG, PNG and GIF say where
// they end; for any other format the decoder alone judges.

#include <QByteArray>

namespace WholePicture {

// True when bytes begin as a JPEG, PNG or GIF picture and stop before that
// format's end (JPEG's end-of-image marker, PNG's IEND chunk, GIF's trailer),
// or in the middle of a segment, chunk or block. Bytes after the end (padding
// some writers add) are allowed; data of any other kind, or that breaks the
// format's structure, is not judged here. Any thread; reads every byte once,
// without copying.
bool endsEarly(const QByteArray &bytes);

} // namespace WholePicture
