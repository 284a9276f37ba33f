// Part of nubilo-decoder alone: an allocation that fails there means the
// process reached the memory limit it set on itself, whichever library asked.
// Left to themselves the image readers take a failed allocation as a broken
// file, or Qt throws where nothing catches; either way the program could not
// tell a picture too large from one that is no picture. So every allocation
// goes through glibc's own allocator as usual, and one that fails ends the
// process at once with the status that says so.

#include "pictures/decoderequest.h"

#include <cstddef>

#include <unistd.h>

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

extern "C" {

void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *pointer, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *pointer);

namespace {

void *checked(void *pointer, size_t size)
{
    if (!pointer && size != 0)
        _exit(DecodeRequest::outOfMemoryStatus);
    return pointer;
}

} // namespace

void *malloc(size_t size)
{
    return checked(__libc_malloc(size), size);
}

void *calloc(size_t count, size_t size)
{
    return checked(__libc_calloc(count, size), count * size == 0 ? 0 : 1);
}

void *realloc(void *pointer, size_t size)
{
    return checked(__libc_realloc(pointer, size), size);
}

void free(void *pointer)
{
    __libc_free(pointer);
}

void *memalign(size_t alignment, size_t size)
{
    return checked(__libc_memalign(alignment, size), size);
}

void *aligned_alloc(size_t alignment, size_t size)
{
    return checked(__libc_memalign(alignment, size), size);
}

int posix_memalign(void **pointer, size_t alignment, size_t size)
{
    if (alignment % sizeof(void *) != 0 || (alignment & (alignment - 1)) != 0)
        return 22; // EINVAL, as glibc says it
    *pointer = checked(__libc_memalign(alignment, size), size);
    return 0;
}

} // extern "C"

#endif

#if defined(__SANITIZE_ADDRESS__)
// A sanitised decoder ends right after its answer: what it still holds then is
// no leak worth a report, and the report's exit status would read as a failure.
extern "C" const char *__asan_default_options()
{
    return "detect_leaks=0";
}
#endif
