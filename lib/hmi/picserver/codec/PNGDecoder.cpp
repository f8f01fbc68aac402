/*
 * Pushes a picture chunk by chunk from the reader into libpng and passes the decoded rows to a
 * sink. decode takes the process-wide lock and fills the Progress record, which links the push
 * loop with the three callbacks. The callbacks run inside png_process_data: the header callback
 * fixes the output format, the row callback delivers or collects rows, and the end callback marks
 * the picture complete. The loop reads these flags to decide when to stop. A callback refuses by
 * raising a libpng error, which jumps back into pushChunks.
 */
#include "lib/hmi/picserver/codec/PNGDecoder.h"

#include <csetjmp>
#include <cstring>
#include <string>

#include "common/system/Mutex.h"
#include "lib/hmi/picserver/codec/DecodeRequest.h"
#include "lib/hmi/picserver/codec/PngMessages.h"
#include "lib/hmi/picserver/IImageLoad.h"
#include "lib/hmi/picserver/IPictureReader.h"

namespace qrn { namespace hmi { namespace picserver { namespace codec {

namespace {

// One PNG decode at a time in the whole process.
common::system::Mutex g_DecodeMutex;

// Screen gamma, and the file gamma assumed without a gAMA chunk: their
// product is 1, so such pictures keep their samples.
const double SCREEN_GAMMA = 2.2;
const double DEFAULT_FILE_GAMMA = 0.45455;

}

PNGDecoder::PNGDecoder() : m_Png(nullptr), m_Info(nullptr), m_Log("qrn.hmi.picserver") {}

PNGDecoder::~PNGDecoder()
{
    // A virtual call in a destructor reaches the version of this class, not an override in a
    // derived class.
    pngCleanup();
}

bool PNGDecoder::isPNG(const unsigned char* data, unsigned length)
{
    if (length < 8) {
        return true;
    }
    return png_sig_cmp(data, 0, 8) == 0;
}

// May be called repeatedly, and with only part of the structures created, since the handles are
// null afterwards. Swapping with an empty vector gives the interlace memory back, which clear()
// would not do.
void PNGDecoder::pngCleanup()
{
    if (m_Png != nullptr) {
        png_destroy_read_struct(&m_Png, m_Info != nullptr ? &m_Info : nullptr, nullptr);
    }
    m_Png = nullptr;
    m_Info = nullptr;
    std::vector<png_byte>().swap(m_Progress.interlaceBuffer);
}

void PNGDecoder::pngSetCallbacks()
{
    // libpng keeps the address of m_Progress and hands it to the callbacks, so the record must
    // stay in place while m_Png exists.
    png_set_progressive_read_fn(m_Png, &m_Progress, pngCallbackHeaderAvailable, pngCallbackRowAvailable,
                                pngCallbackComplete);
}

bool PNGDecoder::pngInit()
{
    pngCleanup();
    // The version text is the one of the header we were built with: libpng
    // refuses a structure for another minor version.
    m_Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &m_Log, pngLogError, pngLogWarning);
    if (m_Png == nullptr) {
        m_Log.at(5) << "PNGDecoder::pngInit() cannot create png read struct for PNG-Lib - out of memory";
        return false;
    }
    // This recovery point ends with the function. pushChunks sets its own before any data is
    // processed.
    if (setjmp(png_jmpbuf(m_Png)) != 0) {
        m_Log.at(5) << "PNGDecoder::pngInit() libpng error ^^";
        return false;
    }
    m_Info = png_create_info_struct(m_Png);
    if (m_Info == nullptr) {
        m_Log.at(5) << "PNGDecoder::pngInit() ERROR: cannot create png info struct for PNG-Lib - out of memory ^^";
        png_destroy_read_struct(&m_Png, nullptr, nullptr);
        m_Png = nullptr;
        return false;
    }
    return true;
}

bool PNGDecoder::decode(const png_decode_in_t* pIn, png_decode_out_t* pOut)
{
    if (!validRequest("PNGDecoder", pIn, pOut, m_Log)) {
        return false;
    }
    pOut->clear();
    // Held until decode returns, so it covers the shared progress state as well as the libpng
    // calls.
    common::system::MutexGuard lock(g_DecodeMutex);
    m_Progress.in = pIn;
    m_Progress.out = pOut;
    m_Progress.log = &m_Log;
    m_Progress.interlaced = false;
    m_Progress.headerSeen = false;
    m_Progress.complete = false;
    bool ok = decodeLocked(pIn);
    // The records belong to the caller, so no pointer to them is kept after the call.
    m_Progress.in = nullptr;
    m_Progress.out = nullptr;
    return ok;
}

bool PNGDecoder::decodeLocked(const png_decode_in_t* pIn)
{
    if (!pngInit() || m_Png == nullptr || m_Info == nullptr) {
        m_Log.at(5) << "PNGDecoder::decode() PNG-Lib not initialized. See start-up error messages!";
        pngCleanup();
        return false;
    }
    if (!pIn->pReader->open(std::string(pIn->imgUrl))) {
        m_Log.at(5) << "PNGDecoder::decode() Could not open image '" << pIn->imgUrl << "'";
        pngCleanup();
        return false;
    }
    pngSetCallbacks();
    bool ok = false;
    {
        // Allocated outside pushChunks, because a long jump there must not pass over the
        // destructor of a vector.
        std::vector<png_byte> chunk(CHUNK_SIZE);
        ok = pushChunks(pIn, chunk.data());
    }
    pngCleanup();
    pIn->pReader->close();
    return ok;
}

// The recovery point of the read: a libpng error (or a refusal of a
// callback raised as one) returns here.
bool PNGDecoder::pushChunks(const png_decode_in_t* pIn, png_bytep chunk)
{
    if (setjmp(png_jmpbuf(m_Png)) != 0) {
        m_Log.at(5) << "PNGDecoder::decode() libpng error ^^";
        return false;
    }
    const bool headerOnly = pIn->pImgLoad == nullptr && pIn->pBuffer == nullptr;
    const png_decode_out_t* out = m_Progress.out;
    for (;;) {
        unsigned got = pIn->pReader->read(chunk, CHUNK_SIZE);
        uint64_t interlaceBytes = static_cast<uint64_t>(out->height) * out->rowBytes;
        // The header callback ran in an earlier round, so its sizes are known here. An interlaced
        // RGB picture of 1200 x 1200 needs 3600 * 1200 = 4320000 bytes and is refused. The test
        // comes before the one for complete, so a large picture that fits into a single chunk is
        // refused too. Header requests have already returned by then.
        if (m_Progress.interlaced && interlaceBytes > INTERLACE_MAX_BYTES) {
            m_Log.at(4) << "PNGDecoder::decode(): interlaced png was too big to be loaded. Size: " << interlaceBytes
                        << "bytes , Max allowed: " << INTERLACE_MAX_BYTES << "bytes";
            return false;
        }
        if (m_Progress.complete) {
            // Whatever follows the end chunk is not looked at.
            return true;
        }
        if (got == 0) {
            // A picture that ends before its end chunk (or, for a header
            // request, before its header) is refused.
            if (!(headerOnly && m_Progress.headerSeen)) {
                m_Log.at(5) << "PNGDecoder::decode() '" << pIn->imgUrl << "' ends before "
                            << (m_Progress.headerSeen ? "its last row" : "its header");
                return false;
            }
            return true;
        }
        // Runs the callbacks. Their errors jump to the setjmp above, which is valid because this
        // function is still active.
        png_process_data(m_Png, m_Info, chunk, got);
        if (headerOnly && m_Progress.headerSeen) {
            return true;
        }
    }
}

// libpng calls this once the chunks before the image data are read, so gAMA and tRNS are known.
// The transformations must be requested before png_read_update_info, and row size and channel
// count read after it. A 4-bit palette picture 100 pixels wide then reports 300 bytes per row, or
// 400 with tRNS.
void PNGDecoder::pngCallbackHeaderAvailable(png_structp png, png_infop info)
{
    Progress* p = static_cast<Progress*>(png_get_progressive_ptr(png));
    if (p == nullptr || p->out == nullptr) {
        return;
    }
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int depth = 0;
    int colorType = 0;
    int interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colorType, &interlace, nullptr, nullptr);
    p->out->width = width;
    p->out->height = height;
    p->out->colorType = static_cast<uint8_t>(colorType);

    double fileGamma = DEFAULT_FILE_GAMMA;
    if (!png_get_gAMA(png, info, &fileGamma)) {
        fileGamma = DEFAULT_FILE_GAMMA;
    }
    // A file gamma of 1.0 gives a product of 2.2, so the samples of such a picture are converted.
    png_set_gamma(png, SCREEN_GAMMA, fileGamma);
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        // tRNS becomes an alpha channel.
        png_set_palette_to_rgb(png);
    } else if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8) {
        png_set_expand_gray_1_2_4_to_8(png);
    }
    if (depth == 16) {
        // Scales with rounding instead of dropping the low byte: without gamma conversion, a
        // sample of 255 out of 65535 becomes 1, not 0.
        png_set_scale_16(png);
    }
    p->out->passes = static_cast<uint8_t>(png_set_interlace_handling(png));
    p->headerSeen = true;
    png_read_update_info(png, info);
    p->out->rowBytes = static_cast<uint32_t>(png_get_rowbytes(png, info));
    p->out->channels = png_get_channels(png, info);

    IImageLoad* sink = p->in != nullptr ? p->in->pImgLoad : nullptr;
    if (sink != nullptr) {
        sink->init(width, height, p->out->channels);
    }
    if (interlace != PNG_INTERLACE_NONE) {
        p->interlaced = true;
        uint64_t bytes = static_cast<uint64_t>(p->out->rowBytes) * height;
        // Larger pictures get no buffer; decode refuses them.
        if (sink != nullptr && bytes <= INTERLACE_MAX_BYTES) {
            p->interlaceBuffer.assign(static_cast<size_t>(bytes), 0);
        }
    }
}

// For interlaced pictures libpng calls this in several passes for the same row, with a null newRow
// where a pass changes nothing. Those rows are merged in the interlace buffer and reach the sink
// only at the end; other rows go straight to the sink.
void PNGDecoder::pngCallbackRowAvailable(png_structp png, png_bytep newRow, png_uint_32 rowNum, int)
{
    Progress* p = static_cast<Progress*>(png_get_progressive_ptr(png));
    if (p == nullptr || newRow == nullptr || p->in == nullptr || p->in->pImgLoad == nullptr || rowNum >= p->out->height) {
        return;
    }
    const uint32_t rowBytes = p->out->rowBytes;
    if (p->interlaced) {
        if (!p->interlaceBuffer.empty()) {
            // Writes only the pixels of the current pass and keeps those of earlier ones. With 300
            // bytes per row, row 3 starts at byte 900.
            png_progressive_combine_row(png, p->interlaceBuffer.data() + static_cast<size_t>(rowNum) * rowBytes,
                                        newRow);
        }
        return;
    }
    if (!p->in->pImgLoad->setData(0u, rowNum, newRow, rowBytes)) {
        png_error(png, "failed setting image data");
    }
}

// Hands an assembled interlaced picture to the sink in one piece. complete is set last: if the
// sink refuses the data, png_error leaves before finish() and before the flag, and the decode
// fails.
void PNGDecoder::pngCallbackComplete(png_structp png, png_infop)
{
    Progress* p = static_cast<Progress*>(png_get_progressive_ptr(png));
    if (p == nullptr) {
        return;
    }
    IImageLoad* sink = p->in != nullptr ? p->in->pImgLoad : nullptr;
    if (p->interlaced && sink != nullptr && !p->interlaceBuffer.empty()) {
        if (!sink->setData(0u, p->interlaceBuffer.data(), static_cast<uint32_t>(p->interlaceBuffer.size()))) {
            png_error(png, "failed setting image data");
        }
    }
    std::vector<png_byte>().swap(p->interlaceBuffer);
    if (sink != nullptr) {
        sink->finish();
    }
    p->complete = true;
}

}}}}
