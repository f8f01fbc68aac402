// Decodes Windows bitmap files (1, 4, 8, 16, 24 and 32 bits per pixel,
// uncompressed or with colour masks; the OS/2 core header too) into 8-bit
// RGB rows. The BMP handler fills a request record and calls decode; a
// request without sink reads only the headers. Run-length compressed
// bitmaps are refused; there is no transparency. The bytes come through a
// picture reader behind the decoder's own read cache. One process-wide mutex
// lets one BMP decode at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "common/logging/Logger.h"
#include "common/props/Uncopyable.h"
#include "lib/hmi/picserver/io/ReadCache.h"

namespace qrn { namespace hmi { namespace picserver {

class IImageLoad;
class IPictureReader;

namespace codec {

// A decode request.
struct bmp_decode_in_t {
    const char* imgUrl = nullptr;       // handed to the reader's open
    IPictureReader* pReader = nullptr;  // byte source
    io::ReadCache* pCache = nullptr;    // set by decode to the decoder's cache
    IImageLoad* pImgLoad = nullptr;     // sink of the rows; null: header only
};

// Its answer, from the file and info headers.
struct bmp_decode_out_t {
    uint32_t width = 0;
    uint32_t height = 0;       // absolute value of the stored height
    uint8_t channels = 0;      // of the delivered rows: 3
    uint8_t bitsPerPixel = 0;
    uint32_t pixelDataSize = 0;  // file size minus pixel data offset
    uint32_t redMask = 0;
    uint32_t greenMask = 0;
    uint32_t blueMask = 0;
    uint32_t alphaMask = 0;
    int32_t redShift = 0;
    int32_t greenShift = 0;
    int32_t blueShift = 0;
    uint32_t compression = 0;
    uint32_t coloursUsed = 0;
    bool bottomUp = false;     // the last row is stored first

    void clear() { *this = bmp_decode_out_t(); }
};

class BMPDecoder : private common::props::Uncopyable {
public:
    static constexpr int CACHE_SIZE = 16384;
    static constexpr uint32_t MAX_WIDTH = 20000;

    BMPDecoder();

    bool decode(bmp_decode_in_t* pIn, bmp_decode_out_t* pOut);

    // "BM" and, with 18 bytes or more, an info header of 12, 40, 52, 56,
    // 108 or 124 bytes; fewer than 2 bytes pass.
    static bool isBMP(const unsigned char* data, unsigned length);

    // The shift that moves a mask's highest bit to bit 7 (0 for no mask),
    // and a channel value through a mask and its shift: the mask's bits
    // become the high bits of the sample, the low bits stay 0.
    static int32_t maskShift(uint32_t mask);
    static uint8_t maskedValue(uint32_t pixel, uint32_t mask, int32_t shift);

private:
    // Converts one stored row (which it may overwrite) into 3 x width bytes
    // of RGB; false with the pixel in `bad` when a palette index has no
    // colour.
    using RowConverter = bool (BMPDecoder::*)(uint8_t* row, uint8_t* rgb, const bmp_decode_out_t& out,
                                              uint32_t& bad) const;

    bool readBitmapFileHeader(bmp_decode_in_t* pIn, bmp_decode_out_t* pOut);
    bool decodeHead(bmp_decode_in_t* pIn, bmp_decode_out_t* pOut);
    bool decodeBPP1(bmp_decode_in_t* pIn, bmp_decode_out_t* pOut);
    bool decodeBPP4(bmp_decode_in_t* pIn, bmp_decode_out_t* pOut);
    bool decodeBPP8(bmp_decode_in_t* pIn, bmp_decode_out_t* pOut);
    bool decodeBPP16(bmp_decode_in_t* pIn, bmp_decode_out_t* pOut);
    bool decodeBPP24(bmp_decode_in_t* pIn, bmp_decode_out_t* pOut);
    bool decodeBPP32(bmp_decode_in_t* pIn, bmp_decode_out_t* pOut);

    bool readPalette(bmp_decode_in_t* pIn, bmp_decode_out_t* pOut, const char* name);
    bool skipGap(bmp_decode_in_t* pIn, const char* name);
    bool decodeRows(bmp_decode_in_t* pIn, bmp_decode_out_t* pOut, uint32_t bitsPerRow, const char* name,
                    RowConverter convert);
    unsigned read(bmp_decode_in_t* pIn, void* dst, unsigned n);

    bool paletteRow(uint8_t* row, uint8_t* rgb, const bmp_decode_out_t& out, uint32_t& bad) const;
    bool row16(uint8_t* row, uint8_t* rgb, const bmp_decode_out_t& out, uint32_t& bad) const;
    bool row24(uint8_t* row, uint8_t* rgb, const bmp_decode_out_t& out, uint32_t& bad) const;
    bool row32(uint8_t* row, uint8_t* rgb, const bmp_decode_out_t& out, uint32_t& bad) const;
    // 4 bytes at offset from of buffer become 3 at offset to.
    static void swapForBiRGB(uint8_t* buffer, uint32_t from, uint32_t to);
    static void swapForBiBitfields(uint8_t* buffer, uint32_t from, uint32_t to, const bmp_decode_out_t* pOut);

    io::ReadCache m_Cache;
    common::logging::Logger m_Log;
    // Bytes between the read position and the first pixel row.
    uint32_t m_Gap;
    // Bytes per palette entry: 4, or 3 in the OS/2 core format.
    uint32_t m_PaletteEntryBytes;
    // The palette as red, green, blue triples.
    std::vector<uint8_t> m_Palette;
};

}}}}
