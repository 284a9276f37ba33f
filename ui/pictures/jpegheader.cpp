#include "pictures/jpegheader.h"

#include <QIODevice>

#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE

#include <jpeglib.h>

namespace {

// The library's input: the device, read a small piece at a time up to
// maxHeaderBytes, and the parts it passes over skipped with a seek.
struct Source : jpeg_source_mgr
{
    QIODevice *device;
    qint64 readSoFar;
    JOCTET buffer[4096];
};

// The library's errors end the reading: it jumps back to where it began.
struct Errors : jpeg_error_mgr
{
    std::jmp_buf jump;
};

void initSource(j_decompress_ptr) {}

boolean fillInput(j_decompress_ptr info)
{
    auto *source = static_cast<Source *>(info->src);
    const qint64 room = JpegHeader::maxHeaderBytes - source->readSoFar;
    const qint64 got = room > 0 ? source->device->read(reinterpret_cast<char *>(source->buffer),
                                                       qMin<qint64>(room, sizeof source->buffer))
                                : 0;
    source->next_input_byte = source->buffer;
    if (got <= 0) {
        // The end of the file, a failed read or too much header: an end marker,
        // after which a frame without its first scan is refused.
        source->buffer[0] = 0xff;
        source->buffer[1] = JPEG_EOI;
        source->bytes_in_buffer = 2;
    } else {
        source->readSoFar += got;
        source->bytes_in_buffer = size_t(got);
    }
    return TRUE;
}

void skipInput(j_decompress_ptr info, long count)
{
    auto *source = static_cast<Source *>(info->src);
    if (count <= 0)
        return;
    // What the library passes over is not header it reads: a photo may carry
    // hundreds of tag segments, each skipped from a freshly filled buffer.
    source->readSoFar -= qMin<qint64>(count, qint64(source->bytes_in_buffer));
    if (size_t(count) <= source->bytes_in_buffer) {
        source->next_input_byte += count;
        source->bytes_in_buffer -= size_t(count);
        return;
    }
    const qint64 beyond = qint64(count) - qint64(source->bytes_in_buffer);
    source->bytes_in_buffer = 0;
    // Past the end the next read finds nothing, as it would have reading through.
    if (!source->device->seek(source->device->pos() + beyond))
        source->device->seek(source->device->size());
}

void termSource(j_decompress_ptr) {}

void errorExit(j_common_ptr info)
{
    std::longjmp(static_cast<Errors *>(info->err)->jump, 1);
}

// Warnings about a damaged file are the decoder's to give, when it decodes.
void outputMessage(j_common_ptr) {}

// Reads up to the first scan; false when the library refuses the file. Holds
// nothing that a jump out of the library would have to destroy.
bool readHeaders(jpeg_decompress_struct *info, Errors *errors, Source *source)
{
    if (setjmp(errors->jump))
        return false;
    jpeg_create_decompress(info);
    info->src = source;
    return jpeg_read_header(info, TRUE) == JPEG_HEADER_OK;
}

qint64 roundUp(qint64 value, qint64 multiple)
{
    return (value + multiple - 1) / multiple * multiple;
}

} // namespace

JpegHeader JpegHeader::read(QIODevice *device)
{
    JpegHeader header;
    if (!device || !device->isOpen() || device->isSequential())
        return header;
    const qint64 at = device->pos();
    if (!device->seek(0))
        return header;

    jpeg_decompress_struct info{};
    Errors errors{};
    info.err = jpeg_std_error(&errors);
    errors.error_exit = errorExit;
    errors.output_message = outputMessage;
    Source source{};
    source.init_source = initSource;
    source.fill_input_buffer = fillInput;
    source.skip_input_data = skipInput;
    source.resync_to_restart = jpeg_resync_to_restart;
    source.term_source = termSource;
    source.device = device;

    if (readHeaders(&info, &errors, &source)) {
        header.valid = true;
        header.pictureSize = QSize(int(info.image_width), int(info.image_height));
        header.componentCount = info.num_components;
        header.progressiveFrame = info.progressive_mode;
        header.multipleScans = jpeg_has_multiple_scans(&info);
        if (header.multipleScans) {
            // One block of 64 coefficients for every 8 x 8 samples of each
            // component, the rows and columns of blocks padded to whole units
            // of the component's sampling, as the library sets them aside.
            for (int i = 0; i < info.num_components; ++i) {
                const jpeg_component_info &component = info.comp_info[i];
                header.held += roundUp(component.width_in_blocks, component.h_samp_factor)
                               * roundUp(component.height_in_blocks, component.v_samp_factor) * qint64(sizeof(JBLOCK));
            }
        }
    }
    jpeg_destroy_decompress(&info);
    device->seek(at);
    return header;
}
