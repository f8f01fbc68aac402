/*
 * Turns the rows of an Image into one malloc-family memory block. encode sets up the error
 * handling and the recovery point, and compress then drives libjpeg row by row. libjpeg writes
 * through the three InMemoryDestinationManager callbacks, which share the Destination record with
 * encode through client_data. Errors and warnings jump back into encode, which frees the block and
 * the compressor. After a success the block belongs to the caller.
 */
#include "lib/hmi/picserver/codec/JPGEncoder.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/hmi/picserver/Image.h"

namespace qrn { namespace hmi { namespace picserver { namespace codec {

JPGEncoder::JPGEncoder() : m_Log("qrn.hmi.picserver"), m_Quality(DEFAULT_QUALITY), m_DctMethod(0) {}

bool JPGEncoder::setQuality(unsigned q)
{
    if (q > 100) {
        return false;
    }
    m_Quality = q;
    return true;
}

bool JPGEncoder::setDctMethod(int m)
{
    if (m > 2) {
        return false;
    }
    m_DctMethod = m;
    return true;
}

// Enlarges the block by bytes, adding in 64 bits so that a sum above 4 GB is refused instead of
// wrapping. A failed realloc leaves the old block allocated, so it is freed here, and the null
// buffer then tells compress that memory ran out.
bool JPGEncoder::grow(Destination& dest, uint32_t bytes)
{
    uint64_t capacity = static_cast<uint64_t>(dest.capacity) + bytes;
    void* grown = capacity <= 0xFFFFFFFFu ? std::realloc(dest.buffer, static_cast<size_t>(capacity)) : nullptr;
    if (grown == nullptr) {
        std::free(dest.buffer);
        dest.buffer = nullptr;
        dest.capacity = 0;
        dest.length = 0;
        return false;
    }
    dest.buffer = static_cast<JOCTET*>(grown);
    dest.capacity = static_cast<uint32_t>(capacity);
    return true;
}

void JPGEncoder::InMemoryDestinationManagerInit(jpeg_compress_struct* cinfo)
{
    Destination& dest = *static_cast<Destination*>(cinfo->client_data);
    dest.length = 0;
    if (dest.capacity < INITIAL_BYTES && !grow(dest, INITIAL_BYTES - dest.capacity)) {
        dest.pub.next_output_byte = nullptr;
        dest.pub.free_in_buffer = 0;
        return;
    }
    dest.pub.next_output_byte = dest.buffer;
    dest.pub.free_in_buffer = dest.capacity;
}

// libjpeg calls this when the block is full, so the whole capacity counts as written, whatever
// free_in_buffer says. The first growth goes from 16384 to 24576 bytes: writing goes on at offset
// 16384 with 8192 bytes free. The pointer is set anew because realloc may have moved the block.
boolean JPGEncoder::InMemoryDestinationManagerEmptyBuffer(jpeg_compress_struct* cinfo)
{
    Destination& dest = *static_cast<Destination*>(cinfo->client_data);
    dest.length = dest.capacity;
    if (!grow(dest, GROWTH_BYTES)) {
        dest.pub.next_output_byte = nullptr;
        dest.pub.free_in_buffer = 0;
        return FALSE;
    }
    dest.pub.next_output_byte = dest.buffer + dest.length;
    dest.pub.free_in_buffer = dest.capacity - dest.length;
    return TRUE;
}

// Runs inside jpeg_finish_compress and sets the final length. With a capacity of 24576 and 5000
// bytes still free, 19576 bytes were written.
void JPGEncoder::InMemoryDestinationManagerFinish(jpeg_compress_struct* cinfo)
{
    Destination& dest = *static_cast<Destination*>(cinfo->client_data);
    uint32_t written = dest.capacity - static_cast<uint32_t>(dest.pub.free_in_buffer);
    if (written > dest.length) {
        dest.length = written;
    }
}

// libjpeg requires that error_exit does not return. The jump lands in encode, so it is valid only
// while encode is still running.
void JPGEncoder::ErrorExit(jpeg_common_struct* cinfo)
{
    std::longjmp(static_cast<Destination*>(cinfo->client_data)->jump, 1);
}

// A warning (negative level) means damaged output: it ends the encode like
// an error. Trace messages are ignored.
void JPGEncoder::CatchWarnings(jpeg_common_struct* cinfo, int level)
{
    if (level < 0) {
        ErrorExit(cinfo);
    }
}

unsigned char* JPGEncoder::encode(Image* image, unsigned* length)
{
    if (length != nullptr) {
        *length = 0;
    }
    if (image == nullptr || image->getSize() == 0 || image->getChannels() == 0 || image->getChannels() > 4) {
        return nullptr;
    }
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    Destination dest;
    // Zeroed so that jpeg_destroy_compress finds a null memory manager and does nothing if
    // jpeg_create_compress itself fails.
    std::memset(&cinfo, 0, sizeof cinfo);
    std::memset(&dest, 0, sizeof dest);
    cinfo.err = jpeg_std_error(&err);
    err.error_exit = ErrorExit;
    err.emit_message = CatchWarnings;
    // Set before the first call that can fail, because ErrorExit finds the jump buffer through it.
    cinfo.client_data = &dest;
    // The row without alpha, allocated before the recovery point.
    std::vector<JSAMPLE> row(static_cast<size_t>(image->getWidth()) * 3);
    if (setjmp(dest.jump) != 0) {
        char text[64];
        std::snprintf(text, sizeof text, "JPGEncoder::ErrorExit(): msg_code: %d", err.msg_code);
        m_Log.at(5) << text;
        std::free(dest.buffer);
        jpeg_destroy_compress(&cinfo);
        return nullptr;
    }
    if (!compress(cinfo, dest, *image, row.data())) {
        std::free(dest.buffer);
        jpeg_destroy_compress(&cinfo);
        return nullptr;
    }
    if (length != nullptr) {
        *length = dest.length;
    }
    return dest.buffer;
}

bool JPGEncoder::compress(jpeg_compress_struct& cinfo, Destination& dest, Image& image, JSAMPLE* row)
{
    jpeg_create_compress(&cinfo);
    cinfo.client_data = &dest;
    dest.pub.init_destination = InMemoryDestinationManagerInit;
    dest.pub.empty_output_buffer = InMemoryDestinationManagerEmptyBuffer;
    dest.pub.term_destination = InMemoryDestinationManagerFinish;
    cinfo.dest = &dest.pub;
    const unsigned channels = image.getChannels();
    // Grey and alpha, RGB and alpha: the alpha channel is dropped.
    const unsigned colours = (channels == 2 || channels == 4) ? channels - 1 : channels;
    cinfo.image_width = image.getWidth();
    cinfo.image_height = image.getHeight();
    cinfo.input_components = static_cast<int>(colours);
    cinfo.in_color_space = colours == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // Needs in_color_space to be set already, and resets quality and DCT method, so those two must
    // follow it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, static_cast<int>(m_Quality), FALSE);
    cinfo.dct_method = (m_DctMethod == 1 || m_DctMethod == 2) ? static_cast<J_DCT_METHOD>(m_DctMethod) : JDCT_ISLOW;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW source = image.getData(cinfo.next_scanline * image.getRowSize());
        if (colours != channels) {
            for (uint32_t x = 0; x < cinfo.image_width; ++x) {
                // For RGBA, pixel 2 is copied from byte 8 of the source to byte 6 of row.
                std::memcpy(row + x * colours, source + x * channels, colours);
            }
            source = row;
        }
        jpeg_write_scanlines(&cinfo, &source, 1);
        // When the block cannot grow, libjpeg may suspend without taking the row. next_scanline
        // then stays where it is, and without this check the loop would not end.
        if (dest.buffer == nullptr) {
            m_Log.at(5) << "JPGEncoder::encode() out of memory for the output";
            return false;
        }
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return dest.buffer != nullptr;
}

}}}}
