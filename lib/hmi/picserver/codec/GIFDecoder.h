// Decodes the first image of a GIF picture with giflib: reads the picture
// through a picture reader behind its own read cache, walks the records to
// the first image descriptor, and converts each row of colour indexes to
// RGBA through the image's colour map (its own, else the global one), the
// transparent index of the last graphic control extension before the image
// becoming alpha 0. The GIF handler fills a request record and calls decode;
// a request without sink stops at the first image descriptor. Animation and
// the logical screen are not looked at. One process-wide mutex lets one GIF
// decode at a time.
#pragma once

#include <cstdint>

#include <gif_lib.h>

#include "common/logging/Logger.h"
#include "common/props/Uncopyable.h"
#include "lib/hmi/picserver/io/ReadCache.h"

namespace qrn { namespace hmi { namespace picserver {

class IImageLoad;
class Image;
class IPictureReader;

namespace codec {

// A decode request.
struct gif_decode_in_t {
    const char* imgUrl = nullptr;       // handed to the reader's open
    IPictureReader* pReader = nullptr;  // byte source
    io::ReadCache* pCache = nullptr;    // set by decode to the decoder's cache
    IImageLoad* pImgLoad = nullptr;     // sink of the rows; null: header only
};

// Its answer: the size of the first image (not of the logical screen).
struct gif_decode_out_t {
    uint32_t width = 0;
    uint32_t height = 0;

    void clear() { *this = gif_decode_out_t(); }
};

class GIFDecoder : private common::props::Uncopyable {
public:
    static constexpr int CACHE_SIZE = 16384;

    GIFDecoder();

    bool decode(gif_decode_in_t* pIn, gif_decode_out_t* pOut);

    // "GIF87a" or "GIF89a"; fewer than 3 bytes pass, 3 to 5 need "GIF".
    static bool isGIF(const unsigned char* data, unsigned length);

    // The RGBA value of each of the 256 possible colour indexes: an index
    // beyond the map is transparent black, the transparent index (-1: none)
    // has alpha 0.
    using Palette = uint8_t[256][4];
    static void makePalette(const ColorMapObject& map, int transparent, Palette& palette);
    // Converts width colour indexes to RGBA through the palette.
    static void convertRow(const GifByteType* line, uint32_t width, const Palette& palette, uint8_t* rgba);

private:
    bool walkRecords(GifFileType* gif);
    bool decodeImage(GifFileType* gif, int transparent);
    // Clears the rows of image that a decode stopped at (pass, y) has not
    // written; nothing without an image.
    static void clearRowsLeft(Image* image, int pass, uint32_t y, bool interlaced);

    static int gifCallbackReadFunc(GifFileType* gif, GifByteType* buf, int size);

    io::ReadCache m_Cache;
    gif_decode_in_t* m_Request;
    gif_decode_out_t* m_Answer;
    common::logging::Logger m_Log;
};

}}}}
