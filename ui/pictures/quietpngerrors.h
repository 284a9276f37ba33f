#pragma once
// Keeps the terminal quiet when a picture decode is stopped (an upload preview,
// a cover, a captcha no longer wanted). The decode stops a PNG picture by
// failing the reader's next read; Qt's PNG reader leaves
// libpng's error handler unset, so libpng would print "libpng error: Read
// Error" for it on the standard error before it unwinds. Errors of a thread
// whose reads fail on purpose unwind without a word; every other PNG error is
// reported as libpng does it.

namespace QuietPngErrors {

// Whether the reads of the calling thread fail on purpose from now on. Set by
// the device that refuses them, cleared when that device goes.
void setReadsCancelled(bool cancelled);

} // namespace QuietPngErrors
