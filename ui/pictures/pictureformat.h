#pragma once
// Which pictures the program reads: PNG, JPEG and GIF, the formats the upload
// dialog offers and covers come in, told apart by their first bytes. The
// image readers would otherwise pick any reader they know (icons, bitmaps and
// the like) from a file's content or name, and such a reader may decode far
// more than its header announces; those bytes are no picture here.

#include <QByteArray>

class QImageReader;

namespace PictureFormat {

// The first bytes that tell the format: PNG's signature is the longest.
constexpr int headBytes = 8;

// "png", "jpeg" or "gif" when head begins as such a picture does (PNG's
// signature, JPEG's start-of-image marker, "GIF87a" or "GIF89a"), empty for
// anything else. Any thread.
QByteArray of(const QByteArray &head);

// Makes reader read the picture on its device with the reader of the format
// its first bytes tell, and with no other: the readers' own choice by content
// or by file name is turned off. False, and nothing set, when the bytes are
// of no format the program reads. Looks at the device's first bytes without
// taking them; call before anything is asked of reader. Any thread.
bool choose(QImageReader &reader);

} // namespace PictureFormat
