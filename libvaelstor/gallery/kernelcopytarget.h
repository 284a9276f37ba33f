#pragma once
// KernelCopyTarget: what an output stream that writes into a plain file offers
// beside std::ostream, so that a download's merge can copy the parked blocks
// into that file inside the kernel (copy_file_range) instead of through the
// stream. The merge looks for it with dynamic_cast on the stream the
// application handed in; a stream without it is copied into through its
// buffer, whatever that buffer is, so a buffer that counts or transforms the
// bytes sees every one of them.
//
// Implemented by the application's stream type; the library owns no instance.

namespace Vaelstor {

class KernelCopyTarget
{
public:
    virtual ~KernelCopyTarget() = default;

    // Called on the download's worker thread right after the stream was
    // flushed. The descriptor the stream's own buffer writes through, or -1
    // when the bytes must go through the stream (not open, or a buffer that is
    // not the file's). Bytes written to it at its file position count as
    // written through the stream, so the stream keeps no put position or
    // unwritten bytes apart from the descriptor's. The descriptor stays the
    // stream's: the caller never closes it.
    virtual int kernelCopyDescriptor() = 0;

protected:
    KernelCopyTarget() = default;
    KernelCopyTarget(const KernelCopyTarget &) = default;
    KernelCopyTarget &operator=(const KernelCopyTarget &) = default;
};

} // namespace Vaelstor
