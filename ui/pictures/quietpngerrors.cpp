#include "pictures/quietpngerrors.h"

#include <dlfcn.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>

namespace {

thread_local bool readsCancelled = false;

} // namespace

void QuietPngErrors::setReadsCancelled(bool cancelled)
{
    readsCancelled = cancelled;
}

// The program's own png_error comes before libpng's for every library that calls
// it, Qt's PNG reader included. It ends the decode the way libpng's does, by
// unwinding to the reader's recovery point, only without printing when the
// failure was asked for; everything else goes to libpng's own.
extern "C" void png_error(png_const_structrp png, png_const_charp message)
{
    if (readsCancelled && png)
        png_longjmp(png, 1);
    using Report = void (*)(png_const_structrp, png_const_charp);
    static const Report libpngError = reinterpret_cast<Report>(dlsym(RTLD_NEXT, "png_error"));
    if (libpngError)
        libpngError(png, message); // does not return
    // Never without libpng loaded; what libpng itself would do.
    std::fprintf(stderr, "libpng error: %s\n", message ? message : "undefined");
    if (png)
        png_longjmp(png, 1);
    std::abort();
}
