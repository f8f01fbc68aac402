/*
 * Produces RGBA rows, or just a size when no sink is given, from the first image descriptor of a
 * GIF stream. decode takes the process mutex, parks the request and the answer in members and
 * opens giflib, which pulls its bytes through gifCallbackReadFunc; that function gets back to the
 * members through the user data pointer. walkRecords passes over extensions up to the descriptor
 * and hands the transparent index to decodeImage, which sends rows in stream order, so interlaced
 * rows reach the sink out of sequence. The two member pointers are set only while decode runs, so
 * the private steps depend on being called from it.
 */
#include "lib/hmi/picserver/codec/GIFDecoder.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/system/Mutex.h"
#include "lib/hmi/picserver/codec/DecodeRequest.h"
#include "lib/hmi/picserver/IImageLoad.h"
#include "lib/hmi/picserver/IPictureReader.h"
#include "lib/hmi/picserver/Image.h"
#include "lib/hmi/picserver/ImageType.h"

namespace qrn { namespace hmi { namespace picserver { namespace codec {

namespace {

// One GIF decode at a time in the whole process.
common::system::Mutex g_DecodeMutex;

// Interlaced images store rows in four passes: every 8th from 0, every 8th
// from 4, every 4th from 2, every 2nd from 1.
const uint32_t START[4] = {0, 4, 2, 1};
// START and STEP share the pass index. For a height of 10 the passes give rows 0 and 8, then 4,
// then 2 and 6, then 1, 3, 5, 7 and 9, so each row comes exactly once.
const uint32_t STEP[4] = {8, 8, 4, 2};

// Graphic control extension: length, flags, delay (2 bytes), transparent index.
const int GCE_MIN_LENGTH = 4;
const GifByteType GCE_TRANSPARENCY_FLAG = 0x01;

}

GIFDecoder::GIFDecoder() : m_Cache(CACHE_SIZE), m_Request(nullptr), m_Answer(nullptr), m_Log("qrn.hmi.picserver") {}

bool GIFDecoder::isGIF(const unsigned char* data, unsigned length)
{
    if (length < 3) {
        return true;
    }
    if (data[0] != 'G' || data[1] != 'I' || data[2] != 'F') {
        return false;
    }
    // True for a short prefix means "not ruled out" rather than "recognised"; a firm answer needs
    // 6 bytes.
    if (length < 6) {
        return true;
    }
    return data[3] == '8' && (data[4] == '7' || data[4] == '9') && data[5] == 'a';
}

// giflib compares the returned count with the size it asked for, so a short read makes the giflib
// call in progress fail. That failure then surfaces in decode, walkRecords or decodeImage.
int GIFDecoder::gifCallbackReadFunc(GifFileType* gif, GifByteType* buf, int size)
{
    GIFDecoder* self = static_cast<GIFDecoder*>(gif->UserData);
    // Checked before the cast below, which would turn a negative size into a huge unsigned one.
    if (size < 0) {
        self->m_Log.at(5) << "GIFDecoder::gifCallbackReadFunc() invalid size to read " << size;
        return 0;
    }
    gif_decode_in_t* in = self->m_Request;
    unsigned got = in->pCache->read(buf, static_cast<unsigned>(size), *in->pReader);
    if (got != static_cast<unsigned>(size)) {
        self->m_Log.at(5) << "GIFDecoder::gifCallbackReadFunc() read error for " << in->imgUrl << "'";
    }
    return static_cast<int>(got);
}

bool GIFDecoder::decode(gif_decode_in_t* pIn, gif_decode_out_t* pOut)
{
    if (!validRequest("GIFDecoder", pIn, pOut, m_Log)) {
        return false;
    }
    // Held until return, so the reader's input and the sink calls also run under it: a slow source
    // delays the other GIF decodes of the process.
    common::system::MutexGuard lock(g_DecodeMutex);
    pOut->clear();
    // The cache is a member and outlives a decode, so what it holds of an earlier picture has to
    // go before this one is read.
    m_Cache.clear();
    pIn->pCache = &m_Cache;
    // Must be set before DGifOpen, which already reads the GIF signature through the read
    // function.
    m_Request = pIn;
    m_Answer = pOut;
    bool ok = false;
    if (!pIn->pReader->open(std::string(pIn->imgUrl))) {
        m_Log.at(5) << "GIFDecoder::decode() Could not open image '" << pIn->imgUrl << "'";
    } else {
        int error = D_GIF_SUCCEEDED;
        // The user data is the decoder: the read function finds the request
        // and its cache through it.
        GifFileType* gif = DGifOpen(this, gifCallbackReadFunc, &error);
        if (gif == nullptr) {
            m_Log.at(5) << "GIFDecoder::loadImage(): DGifOpen() FAILED. Reason: " << GifErrorString(error);
        } else {
            ok = walkRecords(gif);
            // Frees gif together with its colour maps, so nothing taken from it may be used
            // afterwards. The close result is not looked at: ok already holds the outcome of the
            // walk.
            DGifCloseFile(gif, &error);
            if (ok && pIn->pImgLoad != nullptr) {
                pIn->pImgLoad->finish();
            }
        }
        // Closed only where open succeeded, and after giflib is done with the stream.
        pIn->pReader->close();
    }
    m_Request = nullptr;
    m_Answer = nullptr;
    return ok;
}

bool GIFDecoder::walkRecords(GifFileType* gif)
{
    // -1 stands for no transparent colour: makePalette compares it with indexes from 0 to 255, so
    // it matches none.
    int transparent = -1;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
            m_Log.at(5) << "GIFDecoder::loadImage(): FAILED DGifGetRecordType() failed!!!";
            return false;
        }
        switch (type) {
        case EXTENSION_RECORD_TYPE: {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) {
                m_Log.at(5) << "GIFDecoder::loadImage(): FAILED DGifGetExtension failed";
                return false;
            }
            if (code == GRAPHICS_EXT_FUNC_CODE) {
                // The last graphic control extension before the image decides.
                bool flagged = block != nullptr && block[0] >= GCE_MIN_LENGTH && (block[1] & GCE_TRANSPARENCY_FLAG);
                // block[0] is the length byte, so the flags are block[1] and the index is
                // block[4]. The bytes 4, 1, 10, 0, 7 give index 7; with flags 0 they give -1,
                // which also cancels the index of an earlier extension.
                transparent = flagged ? block[4] : -1;
            }
            // giflib hands out one sub-block per call and sets block to null at the end of the
            // extension. All have to be taken, or the next record type would be read from
            // extension data.
            while (block != nullptr) {
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
                    m_Log.at(5) << "GIFDecoder::loadImage(): FAILED DGifGetExtensionNext failed";
                    return false;
                }
            }
            break;
        }
        case IMAGE_DESC_RECORD_TYPE:
            if (DGifGetImageDesc(gif) == GIF_ERROR) {
                m_Log.at(5) << "GIFDecoder::loadImage(): FAILED DGifGetImageDesc() failed!!!";
                return false;
            }
            m_Answer->width = static_cast<uint32_t>(gif->Image.Width);
            m_Answer->height = static_cast<uint32_t>(gif->Image.Height);
            // Without a sink the size just stored is the whole answer and no pixel is
            // decompressed. Either way the walk ends here, so later images are not reached.
            return m_Request->pImgLoad == nullptr || decodeImage(gif, transparent);
        case TERMINATE_RECORD_TYPE:
            return true;
        default:
            m_Log.at(5) << "GIFDecoder::loadImage(): FAILED unknown record type in GIF file";
            break;
        }
    }
}

bool GIFDecoder::decodeImage(GifFileType* gif, int transparent)
{
    const ColorMapObject* map = gif->Image.ColorMap != nullptr ? gif->Image.ColorMap : gif->SColorMap;
    if (map == nullptr || map->Colors == nullptr) {
        m_Log.at(5) << "GIFDecoder::loadImage(): FAILED the image has no colour map";
        return false;
    }
    const uint32_t width = m_Answer->width;
    const uint32_t height = m_Answer->height;
    // The product is taken in 64 bits so that it cannot wrap before the comparison. The check
    // stands ahead of the sink's init, so a refused picture never asks for a pixel buffer.
    if (width == 0 || height == 0 || static_cast<uint64_t>(width) * height > MAX_PICTURE_PIXELS) {
        m_Log.at(5) << "GIFDecoder::loadImage(): FAILED image of " << width << "x" << height
                    << " pixels: none or above " << MAX_PICTURE_PIXELS;
        return false;
    }
    IImageLoad* sink = m_Request->pImgLoad;
    // Every row is written, so a plain Image is not zero-filled first; the
    // rows a failed decode leaves out are cleared then.
    Image* image = sink->getImage();
    // Only a sink that is itself the Image takes the overwrite path. For any other sink image is
    // set to null, which later turns clearRowsLeft into a no-op.
    if (image != nullptr && image == sink) {
        image->initForOverwrite(width, height, 4);
    } else {
        image = nullptr;
        sink->init(width, height, 4);
    }
    Palette palette;
    makePalette(*map, transparent, palette);
    // Zeroed: a failed first read converts no undefined indexes.
    std::vector<GifPixelType> line(width, 0);
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * 4);
    const int passes = gif->Image.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        uint32_t first = gif->Image.Interlace ? START[pass] : 0;
        uint32_t step = gif->Image.Interlace ? STEP[pass] : 1;
        // A pass whose first row lies beyond the height is empty: with 3 rows, pass 1 starts at 4
        // and reads no line.
        for (uint32_t y = first; y < height; y += step) {
            bool read = DGifGetLine(gif, line.data(), static_cast<int>(width)) != GIF_ERROR;
            if (!read) {
                m_Log.at(5) << "GIFDecoder::loadImage(): FAILED DGifGetLine() failed in row " << y << ": "
                            << GifErrorString(gif->Error);
            }
            if (read) {
                convertRow(line.data(), width, palette, rgba.data());
            }
            if (!read || !sink->setData(0u, y, rgba.data(), static_cast<uint32_t>(rgba.size()))) {
                // Row y counts as not written, whether its read failed or the sink refused it.
                clearRowsLeft(image, pass, y, passes > 1);
                return false;
            }
        }
    }
    return true;
}

void GIFDecoder::clearRowsLeft(Image* image, int pass, uint32_t y, bool interlaced)
{
    if (image == nullptr) {
        return;
    }
    if (!interlaced) {
        image->clearRows(y, 1);
        return;
    }
    // Follows the order of decodeImage: the rest of the current pass, then the later passes in
    // full. A stop in pass 2 at row 6 of 10 clears 6, then 1, 3, 5, 7 and 9, while rows 0, 8, 4
    // and 2 keep their pixels.
    image->clearRows(y, STEP[pass]);
    for (int later = pass + 1; later < 4; ++later) {
        image->clearRows(START[later], STEP[later]);
    }
}

void GIFDecoder::makePalette(const ColorMapObject& map, int transparent, Palette& palette)
{
    for (int index = 0; index < 256; ++index) {
        uint8_t* entry = palette[index];
        // Filling all 256 entries lets convertRow do without a range check: with a map of 4
        // colours, index 200 finds zeros here instead of reading past Colors.
        if (index >= map.ColorCount) {
            std::memset(entry, 0, 4);
            continue;
        }
        const GifColorType& c = map.Colors[index];
        entry[0] = c.Red;
        entry[1] = c.Green;
        entry[2] = c.Blue;
        entry[3] = index == transparent ? 0 : 255;
    }
}

void GIFDecoder::convertRow(const GifByteType* line, uint32_t width, const Palette& palette, uint8_t* rgba)
{
    // rgba needs room for width * 4 bytes; decodeImage sizes its row buffer that way.
    for (uint32_t x = 0; x < width; ++x, rgba += 4) {
        std::memcpy(rgba, palette[line[x]], 4);
    }
}

}}}}
