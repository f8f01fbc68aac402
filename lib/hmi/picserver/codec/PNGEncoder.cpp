/*
 * Writes an Image as an 8-bit, non-interlaced PNG file. store opens the file, creates the libpng
 * structures and closes both on each path, while write picks the colour type and collects the row
 * pointers, and writeRows does the libpng output. The two structures are members, so they stay
 * reachable for destroy after a long jump. A store succeeds only if encoding, flushing and closing
 * all succeed.
 */
#include "lib/hmi/picserver/codec/PNGEncoder.h"

#include <string>
#include <vector>

#include "lib/hmi/picserver/Image.h"
#include "lib/hmi/picserver/codec/PngMessages.h"

namespace qrn { namespace hmi { namespace picserver { namespace codec {

namespace {

// PNG colour type by channel count; -1: none.
int colorTypeFor(unsigned channels)
{
    switch (channels) {
    case 1: return PNG_COLOR_TYPE_GRAY;
    case 2: return PNG_COLOR_TYPE_GRAY_ALPHA;
    case 3: return PNG_COLOR_TYPE_RGB;
    case 4: return PNG_COLOR_TYPE_RGB_ALPHA;
    default: return -1;
    }
}

}

PNGEncoder::PNGEncoder() : m_Png(nullptr), m_Info(nullptr), m_Log("qrn.hmi.picserver") {}

PNGEncoder::~PNGEncoder()
{
    destroy();
}

// Leaves both handles null, so the repeated calls from pngInit, store and the destructor do no
// harm.
void PNGEncoder::destroy()
{
    if (m_Png != nullptr) {
        png_destroy_write_struct(&m_Png, m_Info != nullptr ? &m_Info : nullptr);
    }
    m_Png = nullptr;
    m_Info = nullptr;
}

// libpng calls this after each written row; no progress is reported.
void PNGEncoder::pngCallbackWriteRow(png_structp, png_uint_32, int) {}

bool PNGEncoder::pngInit()
{
    destroy();
    m_Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &m_Log, pngLogError, pngLogWarning);
    if (m_Png == nullptr) {
        m_Log.at(5) << "PNGEncoder::pngInit() cannot create png write struct for PNG-Lib - out of memory";
        return false;
    }
    if (setjmp(png_jmpbuf(m_Png)) != 0) {
        destroy();
        m_Log.at(5) << "PNGEncoder::pngInit() libpng error ^^";
        return false;
    }
    m_Info = png_create_info_struct(m_Png);
    if (m_Info == nullptr) {
        destroy();
        m_Log.at(5) << "PNGEncoder::pngInit() ERROR: cannot create png info struct for PNG-Lib - out of memory ^^\n";
        return false;
    }
    return true;
}

bool PNGEncoder::store(Image* image, const char* outputImagePath)
{
    // A null path must not reach the string constructor, so the log shows an empty one instead.
    const std::string path = outputImagePath != nullptr ? outputImagePath : "";
    m_Log.at(1) << "PNGEncoder::store('" << path << "')";
    if (image == nullptr || outputImagePath == nullptr) {
        m_Log.at(5) << "PNGEncoder::store('" << path << "') : no image or no path";
        return false;
    }
    // Empties an existing file before anything is encoded.
    std::FILE* file = std::fopen(outputImagePath, "wb");
    if (file == nullptr) {
        m_Log.at(5) << "PNGEncoder::store('" << path << "') : failed to open outputImagePath";
        return false;
    }
    if (!pngInit()) {
        std::fclose(file);
        destroy();
        m_Log.at(5) << "PNGEncoder::store('" << path << "') : pngInit() failed";
        return false;
    }
    bool ok = write(*image, file);
    destroy();
    // Data that never reached the disk is a failed store.
    bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    // fclose stands first so that it runs in any case. The message is limited to ok because write
    // has already logged its own failures.
    if (std::fclose(file) != 0 || (ok && !flushed)) {
        if (ok) {
            m_Log.at(5) << "PNGEncoder::store('" << path << "') : writing the file failed";
        }
        return false;
    }
    return ok;
}

bool PNGEncoder::write(Image& image, std::FILE* file)
{
    png_init_io(m_Png, file);
    png_set_write_status_fn(m_Png, pngCallbackWriteRow);
    const int colorType = colorTypeFor(image.getChannels());
    if (colorType < 0) {
        m_Log.at(5) << "PNGEncoder::encode() invalid channel count: " << static_cast<unsigned>(image.getChannels())
                    << "\n";
        return false;
    }
    // Kept in this function so that a long jump in writeRows does not pass over its destructor.
    // The entries point to the rows as getData returns them; with a row size of 300, row 2 is at
    // offset 600.
    std::vector<png_bytep> rows(image.getHeight());
    for (uint32_t y = 0; y < image.getHeight(); ++y) {
        rows[y] = image.getData(y * image.getRowSize());
    }
    return writeRows(image, colorType, rows.data());
}

// The recovery point of the write: a libpng error returns here.
bool PNGEncoder::writeRows(Image& image, int colorType, png_bytepp rows)
{
    // The point set in pngInit is dead once that function has returned, so it is set again here.
    if (setjmp(png_jmpbuf(m_Png)) != 0) {
        m_Log.at(5) << "PNGEncoder::encode() libpng error ^^";
        return false;
    }
    // A width or height of 0 is an error for libpng and ends in the branch above.
    png_set_IHDR(m_Png, m_Info, image.getWidth(), image.getHeight(), 8, colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(m_Png, m_Info);
    png_write_image(m_Png, rows);
    png_write_end(m_Png, nullptr);
    return true;
}

}}}}
