/*
 * Turns an uncompressed bitmap into 8-bit RGB rows and hands them to the request's sink. A decode
 * runs in file order through one cache: file header, info header with its masks, palette or gap,
 * then pixel rows. The header step leaves the distance to the pixels in m_Gap and the palette
 * entry size in m_PaletteEntryBytes, and the palette step fills m_Palette, so the steps can't be
 * reordered. The per-depth methods differ just in whether they read a palette and in the row
 * converter they pass to decodeRows. A process-wide mutex is held throughout a decode.
 */
#include "lib/hmi/picserver/codec/BMPDecoder.h"

#include <cstring>
#include <string>

#include "common/system/Mutex.h"
#include "lib/hmi/picserver/codec/DecodeRequest.h"
#include "lib/hmi/picserver/IImageLoad.h"
#include "lib/hmi/picserver/IPictureReader.h"
#include "lib/hmi/picserver/ImageType.h"

namespace qrn { namespace hmi { namespace picserver { namespace codec {

namespace {

// One BMP decode at a time in the whole process.
common::system::Mutex g_DecodeMutex;

const uint16_t SIGNATURE = 0x4D42;  // "BM"
const unsigned FILE_HEADER_BYTES = 14;
const uint32_t CORE_HEADER_BYTES = 12;  // OS/2 1.x
const uint32_t INFO_HEADER_BYTES = 40;
const uint32_t BI_RLE8 = 1;
const uint32_t BI_RLE4 = 2;
const uint32_t BI_BITFIELDS = 3;

// Assembling the value byte by byte gives the little-endian reading on any host and needs no
// alignment: 0x42, 0x4D becomes 0x4D42.
uint16_t le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t le32(const uint8_t* p)
{
    // Each byte is widened to unsigned before its shift; otherwise it would be promoted to int and
    // the top byte would be shifted into the sign bit.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Apart from 12, each accepted size is at least 40, which decodeHead relies on when it reads 40
// bytes and subtracts that from the size.
bool knownHeaderSize(uint32_t size)
{
    switch (size) {
    case 12: case 40: case 52: case 56: case 108: case 124: return true;
    default: return false;
    }
}

}

BMPDecoder::BMPDecoder() : m_Cache(CACHE_SIZE), m_Log("qrn.hmi.picserver"), m_Gap(0), m_PaletteEntryBytes(4) {}

bool BMPDecoder::isBMP(const unsigned char* data, unsigned length)
{
    // Too few bytes to contradict the signature count as a match.
    if (length < 2) {
        return true;
    }
    if (data[0] != 'B' || data[1] != 'M') {
        return false;
    }
    // The header size occupies bytes 14 to 17, so it can be tested only from 18 bytes on; shorter
    // data is judged by the signature alone.
    return length < 18 || knownHeaderSize(le32(data + 14));
}

// Gives a right shift when positive and a left shift when negative. For 0x7C00 the highest bit is
// 14, so the shift is 7; for 0x001F it is 4, so the shift is -3.
int32_t BMPDecoder::maskShift(uint32_t mask)
{
    // The search below ends only at a set bit, so an empty mask must leave here.
    if (mask == 0) {
        return 0;
    }
    int32_t top = 31;
    while ((mask & (1u << top)) == 0) {
        --top;
    }
    return top - 7;
}

// With mask 0x001F and shift -3 a full channel of 31 becomes 248, not 255. A mask wider than 8
// bits loses its low bits instead, so the result fits a byte.
uint8_t BMPDecoder::maskedValue(uint32_t pixel, uint32_t mask, int32_t shift)
{
    uint32_t v = pixel & mask;
    return static_cast<uint8_t>(shift >= 0 ? v >> shift : v << -shift);
}

// Header, palette and row bytes all pass through the cache, as do the skips, so they share one
// read position; reading from the reader directly would lose the bytes already buffered.
unsigned BMPDecoder::read(bmp_decode_in_t* pIn, void* dst, unsigned n)
{
    return pIn->pCache->read(dst, n, *pIn->pReader);
}

bool BMPDecoder::decode(bmp_decode_in_t* pIn, bmp_decode_out_t* pOut)
{
    common::system::MutexGuard lock(g_DecodeMutex);
    m_Log.at(1) << "BMPDecoder::decode()";
    // Bytes buffered from the previous picture must not be served as the start of this one.
    m_Cache.clear();
    if (!validRequest("BMPDecoder", pIn, pOut, m_Log)) {
        return false;
    }
    pIn->pCache = &m_Cache;
    pOut->clear();
    if (!pIn->pReader->open(std::string(pIn->imgUrl))) {
        m_Log.at(5) << "BMPDecoder::decode() could not open image '" << pIn->imgUrl << "'.";
        return false;
    }
    // The reader is open from here on, so each way out below closes it.
    if (!decodeHead(pIn, pOut)) {
        pIn->pReader->close();
        return false;
    }
    if (pIn->pImgLoad == nullptr) {
        pIn->pReader->close();
        return true;
    }
    // The sink learns the size before the first row arrives. From here finish is called in every
    // case, even when the depth is unsupported or a row fails; only the return value tells whether
    // the picture is complete.
    pIn->pImgLoad->init(pOut->width, pOut->height, 3);
    bool ok = false;
    switch (pOut->bitsPerPixel) {
    case 1: ok = decodeBPP1(pIn, pOut); break;
    case 4: ok = decodeBPP4(pIn, pOut); break;
    case 8: ok = decodeBPP8(pIn, pOut); break;
    case 16: ok = decodeBPP16(pIn, pOut); break;
    case 24: ok = decodeBPP24(pIn, pOut); break;
    case 32: ok = decodeBPP32(pIn, pOut); break;
    default:
        m_Log.at(5) << "BMPDecoder::decode() Unsupported bpp bitmap points per pixel count: "
                    << static_cast<unsigned>(pOut->bitsPerPixel);
        break;
    }
    pIn->pImgLoad->finish();
    pIn->pReader->close();
    return ok;
}

// Starts the count of m_Gap. With 256 four-byte colours and a 40-byte header the pixel offset is
// 1078: the gap is 1064 here, 1024 after decodeHead and 0 after readPalette.
bool BMPDecoder::readBitmapFileHeader(bmp_decode_in_t* pIn, bmp_decode_out_t* pOut)
{
    uint8_t h[FILE_HEADER_BYTES];
    if (read(pIn, h, sizeof h) != sizeof h) {
        m_Log.at(5) << "BMPDecoder::readBitmapFileHeader() got not the expected number of bytes. ";
        return false;
    }
    if (le16(h) != SIGNATURE) {
        m_Log.at(5) << "BMPDecoder::decodeHead() Image is not a BMP file. ";
        return false;
    }
    uint32_t fileSize = le32(h + 2);
    uint32_t pixelOffset = le32(h + 10);
    pOut->pixelDataSize = fileSize - pixelOffset;
    // The gap is counted from the end of the file header; decodeHead takes
    // off the info header and the masks.
    m_Gap = pixelOffset - FILE_HEADER_BYTES;
    return true;
}

// Reads the info header in two steps, because its first 4 bytes tell how long the rest is. It
// leaves the read position at the end of the header and masks, with m_Gap counting from there.
bool BMPDecoder::decodeHead(bmp_decode_in_t* pIn, bmp_decode_out_t* pOut)
{
    if (!readBitmapFileHeader(pIn, pOut)) {
        return false;
    }
    uint8_t ih[INFO_HEADER_BYTES] = {};
    if (read(pIn, ih, 4) != 4) {
        m_Log.at(5) << "BMPDecoder::decodeHead() IH got not the expected number of bytes. ";
        return false;
    }
    const uint32_t headerSize = le32(ih);
    if (!knownHeaderSize(headerSize)) {
        m_Log.at(5) << "BMPDecoder::decodeHead() Not a supported bitmap.";
        return false;
    }
    int64_t width;
    int64_t height;
    uint16_t bitCount;
    uint32_t compression = 0;
    uint32_t coloursUsed = 0;
    const bool core = headerSize == CORE_HEADER_BYTES;
    // The size field is already read, so 8 bytes remain of a core header and 36 of the others.
    // Anything a larger header holds beyond 40 bytes is read as masks or skipped further down.
    const unsigned rest = core ? CORE_HEADER_BYTES - 4 : INFO_HEADER_BYTES - 4;
    if (read(pIn, ih + 4, rest) != rest) {
        m_Log.at(5) << "BMPDecoder::decodeHead() IH got not the expected number of bytes. ";
        return false;
    }
    if (core) {
        // OS/2 core header: 16-bit width and height, 3-byte palette entries.
        width = le16(ih + 4);
        // The 16-bit height is taken as signed, so a negative value means top-down rows here too.
        height = static_cast<int16_t>(le16(ih + 6));
        bitCount = le16(ih + 10);
        m_PaletteEntryBytes = 3;
    } else {
        width = static_cast<int32_t>(le32(ih + 4));
        height = static_cast<int32_t>(le32(ih + 8));
        bitCount = le16(ih + 14);
        compression = le32(ih + 16);
        coloursUsed = le32(ih + 32);
        m_PaletteEntryBytes = 4;
    }
    if (compression == BI_RLE8 || compression == BI_RLE4) {
        m_Log.at(5) << "BMPDecoder::decodeHead() Unsupported bitmap - RLE";
        return false;
    }
    uint32_t maskBytes = 0;
    if (compression == BI_BITFIELDS) {
        uint8_t masks[16];
        // A 52-byte header has room for three masks after its first 40 bytes, one of 56 or more
        // for four. After a 40-byte header three masks follow.
        maskBytes = headerSize > 55 ? 16 : 12;
        if (read(pIn, masks, maskBytes) != maskBytes) {
            m_Log.at(5) << "BMPDecoder::decodeHead() Bitmask got not the expected number of bytes. ";
            return false;
        }
        pOut->redMask = le32(masks);
        pOut->greenMask = le32(masks + 4);
        pOut->blueMask = le32(masks + 8);
        pOut->alphaMask = maskBytes == 16 ? le32(masks + 12) : 0;
        // The shifts are worked out once here, so that the row converters need not search the
        // masks for each pixel.
        pOut->redShift = maskShift(pOut->redMask);
        pOut->greenShift = maskShift(pOut->greenMask);
        pOut->blueShift = maskShift(pOut->blueMask);
    }
    // Bounding the width first keeps the later row sizes small and the 64-bit pixel product below
    // from overflowing.
    if (width < 0 || width > MAX_WIDTH) {
        m_Log.at(5) << "BMPDecoder::decodeHead() width bigger than completely arbitrary value: " << width;
        return false;
    }
    // The height in 64 bits: the top-down form of the most negative height
    // has no 32-bit absolute value.
    const int64_t rows = height < 0 ? -height : height;
    if (width == 0 && rows != 0) {
        // Rows without pixels: nothing to decode, however many they are.
        m_Log.at(5) << "BMPDecoder::decodeHead() " << rows << " rows of width 0";
        return false;
    }
    // At the greatest width of 20000, 3355 rows (67,100,000 pixels) pass and 3356 (67,120,000) are
    // refused. A 0x0 picture passes and yields no rows.
    if (static_cast<uint64_t>(width) * static_cast<uint64_t>(rows) > MAX_PICTURE_PIXELS) {
        m_Log.at(5) << "BMPDecoder::decodeHead() " << width << "x" << rows << " pixels exceed the limit of "
                    << MAX_PICTURE_PIXELS;
        return false;
    }
    pOut->width = static_cast<uint32_t>(width);
    pOut->height = static_cast<uint32_t>(rows);
    pOut->channels = 3;
    // A depth above 255 is stored as 0, which decode rejects. Plain truncation would turn 264 into
    // 8 and let it pass for a palette picture.
    pOut->bitsPerPixel = static_cast<uint8_t>(bitCount > 0xFF ? 0 : bitCount);
    pOut->compression = compression;
    pOut->coloursUsed = coloursUsed;
    pOut->bottomUp = height >= 0;
    // Masks that follow a 40-byte header lie before the pixel data; those
    // of a larger header are part of it.
    m_Gap -= headerSize + (headerSize == INFO_HEADER_BYTES ? maskBytes : 0);
    // What is left of a large header: 108 bytes with four masks leave 52 to skip, without masks
    // 68. Sizes 52 and 56 with masks leave nothing.
    uint32_t headerRest = headerSize > INFO_HEADER_BYTES ? headerSize - INFO_HEADER_BYTES - maskBytes : 0;
    if (headerRest != 0 && pIn->pCache->skip(headerRest, *pIn->pReader) != headerRest) {
        m_Log.at(5) << "BMPDecoder::decodeHead() SROH got not the expected number of bytes. ";
        return false;
    }
    return true;
}

// Moves the read position to the first pixel row. Afterwards the gap is 0, so a second call would
// skip nothing.
bool BMPDecoder::skipGap(bmp_decode_in_t* pIn, const char* name)
{
    if (m_Gap != 0 && pIn->pCache->skip(m_Gap, *pIn->pReader) != m_Gap) {
        m_Log.at(5) << "BMPDecoder::" << name << "() SO got not the expected number of bytes. ";
        return false;
    }
    m_Gap = 0;
    return true;
}

// Reads the colours that follow the headers, then skips to the pixels. It serves depths 1, 4 and 8
// only, so the table has at most 256 entries.
bool BMPDecoder::readPalette(bmp_decode_in_t* pIn, bmp_decode_out_t* pOut, const char* name)
{
    const uint32_t most = 1u << pOut->bitsPerPixel;
    if (pOut->coloursUsed > most) {
        m_Log.at(5) << "BMPDecoder::" << name << "() file corrupt, more than " << most
                    << " colors: " << pOut->coloursUsed;
        return false;
    }
    if (pOut->coloursUsed == 0) {
        // Zero stands for a full table. The count is written back because paletteRow uses it as
        // the limit for indices.
        pOut->coloursUsed = most;
    }
    const uint32_t bytes = pOut->coloursUsed * m_PaletteEntryBytes;
    std::vector<uint8_t> entries(bytes);
    if (read(pIn, entries.data(), bytes) != bytes) {
        m_Log.at(5) << "BMPDecoder::" << name << "() RNC got not the expected number of bytes. ";
        return false;
    }
    m_Palette.resize(static_cast<size_t>(pOut->coloursUsed) * 3);
    for (uint32_t i = 0; i < pOut->coloursUsed; ++i) {
        const uint8_t* e = entries.data() + i * m_PaletteEntryBytes;
        // Entries are stored blue, green, red; a fourth byte, if present, is dropped.
        m_Palette[i * 3] = e[2];
        m_Palette[i * 3 + 1] = e[1];
        m_Palette[i * 3 + 2] = e[0];
    }
    // A palette larger than the room before the pixel data leaves a wrapped
    // gap, whose skip falls short.
    m_Gap -= bytes;
    return skipGap(pIn, name);
}

// Reads the rows in stored order and passes each to the sink under its top-down row number. The
// position must already be at the first pixel row. A short read, a bad colour index or a refusal
// by the sink ends the decode, and rows delivered before that stay with the sink.
bool BMPDecoder::decodeRows(bmp_decode_in_t* pIn, bmp_decode_out_t* pOut, uint32_t bitsPerPixel, const char* name,
                            RowConverter convert)
{
    // Rows are padded to whole 32-bit words. Width and depth are bounded, so
    // this fits in 32 bits.
    const uint32_t stored = static_cast<uint32_t>((static_cast<uint64_t>(pOut->width) * bitsPerPixel + 31) / 32 * 4);
    const uint32_t rgbBytes = pOut->width * 3;
    std::vector<uint8_t> row(stored > 0 ? stored : 1);
    std::vector<uint8_t> rgb(rgbBytes > 0 ? rgbBytes : 1);
    for (uint32_t i = 0; i < pOut->height; ++i) {
        unsigned got = read(pIn, row.data(), stored);
        if (got != stored) {
            m_Log.at(5) << "BMPDecoder::" << name << "() RR got not the expected number of bytes. wanted " << stored
                        << " and got " << got << " in row " << i;
            return false;
        }
        // In a bottom-up picture of 3 rows, the first stored row goes to row 2.
        uint32_t y = pOut->bottomUp ? pOut->height - 1 - i : i;
        uint32_t bad = 0;
        bool converted = (this->*convert)(row.data(), rgb.data(), *pOut, bad);
        if (!converted) {
            m_Log.at(5) << "BMPDecoder::" << name << "() Colour offset out of range in row " << i << " and col "
                        << bad;
        }
        // A row with a bad index is still delivered before the decode stops.
        if (!pIn->pImgLoad->setData(0u, y, rgb.data(), rgbBytes) || !converted) {
            return false;
        }
    }
    return true;
}

// Unpacks 1, 2 or 8 pixels per byte. At 4 bits pixel 0 uses shift 4 and pixel 1 shift 0; at 1 bit
// pixel 10 is in byte 1 with shift 5.
bool BMPDecoder::paletteRow(uint8_t* row, uint8_t* rgb, const bmp_decode_out_t& out, uint32_t& bad) const
{
    const unsigned bits = out.bitsPerPixel;
    const unsigned perByte = 8 / bits;
    const unsigned mask = (1u << bits) - 1;
    for (uint32_t x = 0; x < out.width; ++x) {
        // The leftmost pixel is in the high bits of its byte.
        unsigned shift = (perByte - 1 - x % perByte) * bits;
        uint32_t index = (row[x / perByte] >> shift) & mask;
        // The palette holds exactly coloursUsed triples, so a higher index would read past its
        // end.
        if (index >= out.coloursUsed) {
            bad = x;
            return false;
        }
        std::memcpy(rgb + x * 3, m_Palette.data() + index * 3, 3);
    }
    return true;
}

// Compression 0 and the masks have their own branches; any other code that decodeHead lets through
// is read as 5-6-5. Samples are moved to the high bits, so full green is 248 in 5-5-5 and 252 in
// 5-6-5.
bool BMPDecoder::row16(uint8_t* row, uint8_t* rgb, const bmp_decode_out_t& out, uint32_t&) const
{
    for (uint32_t x = 0; x < out.width; ++x, rgb += 3) {
        uint32_t v = le16(row + x * 2);
        if (out.compression == 0) {
            // 5-5-5, the top bit unused.
            rgb[0] = static_cast<uint8_t>((v & 0x7C00) >> 7);
            rgb[1] = static_cast<uint8_t>((v & 0x03E0) >> 2);
            rgb[2] = static_cast<uint8_t>((v & 0x001F) << 3);
        } else if (out.compression == BI_BITFIELDS) {
            rgb[0] = maskedValue(v, out.redMask, out.redShift);
            rgb[1] = maskedValue(v, out.greenMask, out.greenShift);
            rgb[2] = maskedValue(v, out.blueMask, out.blueShift);
        } else {
            // 5-6-5.
            rgb[0] = static_cast<uint8_t>((v & 0xF800) >> 8);
            rgb[1] = static_cast<uint8_t>((v & 0x07E0) >> 3);
            rgb[2] = static_cast<uint8_t>((v & 0x001F) << 3);
        }
    }
    return true;
}

// Swaps blue, green, red into red, green, blue. The loop counts pixels, so the padding at the end
// of the row is never touched.
bool BMPDecoder::row24(uint8_t* row, uint8_t* rgb, const bmp_decode_out_t& out, uint32_t&) const
{
    for (uint32_t x = 0; x < out.width; ++x, row += 3, rgb += 3) {
        rgb[0] = row[2];
        rgb[1] = row[1];
        rgb[2] = row[0];
    }
    return true;
}

bool BMPDecoder::row32(uint8_t* row, uint8_t* rgb, const bmp_decode_out_t& out, uint32_t&) const
{
    // In place: pixel x moves from offset 4x to 3x, in rising x, so no pixel
    // is overwritten before it is read.
    for (uint32_t x = 0; x < out.width; ++x) {
        if (out.compression == BI_BITFIELDS) {
            swapForBiBitfields(row, x * 4, x * 3, &out);
        } else {
            swapForBiRGB(row, x * 4, x * 3);
        }
    }
    std::memcpy(rgb, row, static_cast<size_t>(out.width) * 3);
    return true;
}

void BMPDecoder::swapForBiRGB(uint8_t* buffer, uint32_t from, uint32_t to)
{
    if (buffer == nullptr) {
        return;
    }
    // All three bytes are fetched before any is written, because source and target overlap: for
    // pixel 0 they start at the same offset, and writing red first would destroy blue.
    uint8_t b = buffer[from];
    uint8_t g = buffer[from + 1];
    uint8_t r = buffer[from + 2];
    buffer[to] = r;
    buffer[to + 1] = g;
    buffer[to + 2] = b;
}

void BMPDecoder::swapForBiBitfields(uint8_t* buffer, uint32_t from, uint32_t to, const bmp_decode_out_t* pOut)
{
    if (buffer == nullptr || pOut == nullptr) {
        return;
    }
    // The whole pixel is loaded before the first write, since the target range may overlap it.
    uint32_t v = le32(buffer + from);
    buffer[to] = maskedValue(v, pOut->redMask, pOut->redShift);
    buffer[to + 1] = maskedValue(v, pOut->greenMask, pOut->greenShift);
    buffer[to + 2] = maskedValue(v, pOut->blueMask, pOut->blueShift);
}

// The palette must come first: it moves the read position to the rows and sets the index limit. If
// it fails, no row is read.
bool BMPDecoder::decodeBPP1(bmp_decode_in_t* pIn, bmp_decode_out_t* pOut)
{
    return readPalette(pIn, pOut, "decodeBPP1") && decodeRows(pIn, pOut, 1, "decodeBPP1", &BMPDecoder::paletteRow);
}

bool BMPDecoder::decodeBPP4(bmp_decode_in_t* pIn, bmp_decode_out_t* pOut)
{
    return readPalette(pIn, pOut, "decodeBPP4") && decodeRows(pIn, pOut, 4, "decodeBPP4", &BMPDecoder::paletteRow);
}

bool BMPDecoder::decodeBPP8(bmp_decode_in_t* pIn, bmp_decode_out_t* pOut)
{
    return readPalette(pIn, pOut, "decodeBPP8") && decodeRows(pIn, pOut, 8, "decodeBPP8", &BMPDecoder::paletteRow);
}

// Depths of 16 bits and more use no palette; colour entries stored before the pixels fall within
// the gap and are skipped.
bool BMPDecoder::decodeBPP16(bmp_decode_in_t* pIn, bmp_decode_out_t* pOut)
{
    return skipGap(pIn, "decodeBPP16") && decodeRows(pIn, pOut, 16, "decodeBPP16", &BMPDecoder::row16);
}

bool BMPDecoder::decodeBPP24(bmp_decode_in_t* pIn, bmp_decode_out_t* pOut)
{
    return skipGap(pIn, "decodeBPP24") && decodeRows(pIn, pOut, 24, "decodeBPP24", &BMPDecoder::row24);
}

bool BMPDecoder::decodeBPP32(bmp_decode_in_t* pIn, bmp_decode_out_t* pOut)
{
    return skipGap(pIn, "decodeBPP32") && decodeRows(pIn, pOut, 32, "decodeBPP32", &BMPDecoder::row32);
}

}}}}
