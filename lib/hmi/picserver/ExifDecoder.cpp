/*
 * Walks the directories of an EXIF block and copies their entries as typed tags into an ExifData.
 * decode checks the header and sets the byte order; decodeExifDir then reads one directory, passes
 * its values to storeEntry and calls itself for linked and chained directories. Offsets count from
 * the TIFF start, which each Context carries as its base, with the length they are checked
 * against. The visited positions and the byte total belong to one decode run, so a decoder handles
 * one block at a time.
 */
#include "lib/hmi/picserver/ExifDecoder.h"

#include <cstring>

#include "lib/hmi/picserver/ExifData.h"

namespace qrn { namespace hmi { namespace picserver {

namespace {

// The TIFF data starts after "Exif" and two bytes; IFD0 follows its 8-byte
// header.
const unsigned TIFF_START = 6;
const unsigned IFD0_OFFSET = 8;
const unsigned HEADER_SIZE = TIFF_START + IFD0_OFFSET;

bool isLink(uint16_t tag)
{
    return tag == ExifData::EXIFTAG_EXIF_IFD_POINTER || tag == ExifData::EXIFTAG_GPS_IFD_POINTER ||
           tag == ExifData::EXIFTAG_INTEROPERABILITY_IFD_POINTER;
}

// step is the size of one value in the block: the third RATIONAL is read at byte 2 * 8 = 16.
// Nothing is bounds checked here; decodeExifDir has checked the value range before.
template <class Tag, class Read>
void fill(Tag* tag, uint32_t count, const unsigned char* values, unsigned step, Read read)
{
    for (uint32_t i = 0; i < count; ++i) {
        tag->addValue(read(values + static_cast<size_t>(i) * step));
    }
}

}

ExifDecoder::ExifDecoder() : m_Log("qrn.hmi.picserver"), m_Motorola(false), m_ValueBytes(0) {}

// Below 8 bytes the marker at data[6] and data[7] cannot be read, so the answer is true without a
// look.
bool ExifDecoder::isExif(const unsigned char* data, unsigned size)
{
    if (size < 8) {
        return true;
    }
    return std::memcmp(data, "Exif", 4) == 0 &&
           ((data[6] == 'I' && data[7] == 'I') || (data[6] == 'M' && data[7] == 'M'));
}

uint16_t ExifDecoder::get16(const unsigned char* p) const
{
    return m_Motorola ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

// The casts come before the shifts because a byte promotes to int, where 0x80 or more shifted left
// by 24 would not fit.
uint32_t ExifDecoder::get32(const unsigned char* p) const
{
    if (m_Motorola) {
        return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
               static_cast<uint32_t>(p[2]) << 8 | p[3];
    }
    return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 |
           p[0];
}

// exifData is emptied before any check, so a failed call leaves no tags of an earlier picture.
// Tags stored before a later failure stay, so false does not mean that it is empty.
bool ExifDecoder::decode(const unsigned char* data, unsigned size, ExifData& exifData, const ExifTagFilter* filter)
{
    exifData.clear();
    m_Visited.clear();
    m_ValueBytes = 0;
    if (data == nullptr || size < HEADER_SIZE) {
        m_Log.at(4) << "ExifDecoder::decode() Warn: Exif data too short (" << size << " bytes)";
        return false;
    }
    const unsigned char* tiff = data + TIFF_START;
    if (tiff[0] == 'I' && tiff[1] == 'I') {
        m_Motorola = false;
    } else if (tiff[0] == 'M' && tiff[1] == 'M') {
        m_Motorola = true;
    } else {
        m_Log.at(4) << "ExifDecoder::decode() Warn: Invalid Exif alignment marker.";
        return false;
    }
    exifData.setByteOrder(m_Motorola);
    // m_Motorola must be set before this first multi-byte read. The bytes are 2A 00 in Intel order
    // and 00 2A in Motorola order, so the test also confirms the marker.
    if (get16(tiff + 2) != 0x2A) {
        m_Log.at(4) << "ExifDecoder::decode() Warn: Invalid Exif start (1)";
        return false;
    }
    uint32_t first = get32(tiff + 4);
    if (first < 8 || first > 16) {
        m_Log.at(4) << "ExifDecoder::decode() Warn: Suspicious offset of first IFD value\n";
        return false;
    }
    // The size test above keeps the subtraction from wrapping.
    Context ifd0 = {0, IFD0_OFFSET, tiff, size - TIFF_START, 0};
    return decodeExifDir(ifd0, exifData, filter);
}

// Each directory passes here before it is read. The position is recorded only after both limits
// hold, so a refused directory takes no place. A link back to a directory already entered, even to
// itself, fails the insert, which ends loops.
bool ExifDecoder::enter(uint32_t position, unsigned depth)
{
    if (depth > MAX_DEPTH) {
        m_Log.at(5) << "ExifDecoder::decodeExifDir() Error: directories nested deeper than " << MAX_DEPTH;
        return false;
    }
    if (m_Visited.size() >= MAX_DIRECTORIES) {
        m_Log.at(5) << "ExifDecoder::decodeExifDir() Error: more than " << MAX_DIRECTORIES << " directories";
        return false;
    }
    if (!m_Visited.insert(position).second) {
        m_Log.at(5) << "ExifDecoder::decodeExifDir() Error: directory at " << position << " is linked twice";
        return false;
    }
    return true;
}

bool ExifDecoder::decodeExifDir(const Context& ctx, ExifData& exifData, const ExifTagFilter* filter)
{
    if (!enter(ctx.position, ctx.depth)) {
        return false;
    }
    // 64 bits keep the sums below from wrapping. A directory is a 2-byte count and n entries of 12
    // bytes: with 3 entries at position 8 it ends at 8 + 2 + 36 = 46, which must not exceed the
    // length.
    uint64_t position = ctx.position;
    if (position + 2 > ctx.length) {
        m_Log.at(4) << "ExifDecoder::decodeExifDir() Warn: Illegally sized directory";
        return false;
    }
    uint32_t n = get16(ctx.base + position);
    if (position + 2 + 12ull * n > ctx.length) {
        m_Log.at(4) << "ExifDecoder::decodeExifDir() Warn: Illegally sized directory";
        return false;
    }
    // A directory the filter does not want is still walked, because its links may lead to one that
    // it does want.
    bool storeHere = filter == nullptr || filter->matchesDirectory(ctx.dirTag);
    for (uint32_t i = 0; i < n; ++i) {
        const unsigned char* entry = ctx.base + position + 2 + 12 * i;
        uint16_t tag = get16(entry);
        uint16_t format = get16(entry + 2);
        uint32_t count = get32(entry + 4);
        // Must come before format indexes the size table. Returning gives up the rest of this
        // directory and its chain.
        if (format > ExifTag::FORMAT_DOUBLE) {
            m_Log.at(5) << "ExifDecoder::decodeExifDir() Error: Illegal format code in EXIF dir";
            return false;
        }
        uint64_t byteCount = static_cast<uint64_t>(count) * ExifTag::EXIF_BYTES_PER_FORMAT[format];
        const unsigned char* values = entry + 8;
        // Two SHORTs take 4 bytes and are read from the entry itself; three take 6, so the entry
        // holds their offset instead.
        if (byteCount > 4) {
            uint32_t offset = get32(entry + 8);
            if (offset + byteCount > ctx.length) {
                m_Log.at(5) << "ExifDecoder::decodeExifDir() Error: Illegal pointer offset value in EXIF.";
                return false;
            }
            values = ctx.base + offset;
        }
        if (storeHere && (filter == nullptr || filter->matchesTag(tag))) {
            // The total runs over all directories, since many entries may point at the same bytes.
            // It also counts entries that storeEntry then drops.
            if (m_ValueBytes + byteCount > MAX_VALUE_BYTES) {
                m_Log.at(5) << "ExifDecoder::decodeExifDir() Error: more than " << MAX_VALUE_BYTES
                            << " bytes of values";
                return false;
            }
            m_ValueBytes += byteCount;
            storeEntry(tag, format, count, values, ctx.dirTag, exifData);
        }
        if (isLink(tag) && (filter == nullptr || filter->matchesDirectory(tag))) {
            // The four bytes at values lie inside the data: in the entry, or
            // in the checked value range of more than four bytes.
            uint32_t sub = get32(values);
            if (sub >= ctx.length) {
                m_Log.at(5) << "ExifDecoder::decodeExifDir() Error: Illegal subdirectory link";
                return false;
            }
            // The link's tag becomes the child's directory tag, which is how GPS entries reach the
            // GPS map. The child's result is ignored, so a broken subdirectory does not stop the
            // entries after the link.
            Context child = {tag, sub, ctx.base, ctx.length, ctx.depth + 1};
            decodeExifDir(child, exifData, filter);
        }
    }
    uint64_t next = position + 2 + 12ull * n;
    // Fewer than four bytes after the entries count as the end of the chain, like a stored 0.
    uint32_t nextOffset = next + 4 <= ctx.length ? get32(ctx.base + next) : 0;
    if (nextOffset == 0) {
        return true;
    }
    if (nextOffset >= ctx.length) {
        m_Log.at(5) << "ExifDecoder::decodeExifDir() Error: Illegal subdirectory link";
        return false;
    }
    // Directory tag 0 files these tags with those of IFD0, where an id already read stays. Each
    // step of the chain adds to the depth, so MAX_DEPTH limits its length as well.
    Context chained = {0, nextOffset, ctx.base, ctx.length, ctx.depth + 1};
    decodeExifDir(chained, exifData, filter);
    return true;
}

void ExifDecoder::storeEntry(uint16_t tag, uint16_t format, uint32_t count, const unsigned char* values,
                             uint16_t dirTag, ExifData& data)
{
    // These formats are dropped with a log line, UNDEFINED below without one; neither makes the
    // directory fail.
    if (format == ExifTag::FORMAT_NONE || format == ExifTag::FORMAT_FLOAT || format == ExifTag::FORMAT_DOUBLE) {
        m_Log.at(4) << "ExifDecoder::decodeExifDir() unsupported format " << format;
        return;
    }
    // A tag the data would not keep is not filled: the first of an id stays.
    if (format == ExifTag::FORMAT_UNDEFINED || !data.isFree(tag, dirTag)) {
        return;
    }
    // Each reader turns raw bytes into one value, the wider ones through get16 or get32 for the
    // byte order. The signed ones cast the unsigned result, so 0xFFFF becomes -1.
    auto u8 = [](const unsigned char* p) { return static_cast<uint8_t>(*p); };
    auto s8 = [](const unsigned char* p) { return static_cast<int8_t>(*p); };
    auto u16 = [this](const unsigned char* p) { return get16(p); };
    auto s16 = [this](const unsigned char* p) { return static_cast<int16_t>(get16(p)); };
    auto u32 = [this](const unsigned char* p) { return get32(p); };
    auto s32 = [this](const unsigned char* p) { return static_cast<int32_t>(get32(p)); };
    auto urat = [this](const unsigned char* p) { return std::make_pair(get32(p), get32(p + 4)); };
    auto srat = [this](const unsigned char* p) {
        return std::make_pair(static_cast<int32_t>(get32(p)), static_cast<int32_t>(get32(p + 4)));
    };
    switch (format) {
    case ExifTag::FORMAT_BYTE: fill(data.createByteTag(tag, dirTag), count, values, 1, u8); break;
    case ExifTag::FORMAT_ASCII:
        data.createASCIITag(tag, dirTag)->setValue(reinterpret_cast<const char*>(values), count);
        break;
    case ExifTag::FORMAT_SHORT: fill(data.createShortTag(tag, dirTag), count, values, 2, u16); break;
    case ExifTag::FORMAT_LONG: fill(data.createLongTag(tag, dirTag), count, values, 4, u32); break;
    case ExifTag::FORMAT_RATIONAL: fill(data.createRationalTag(tag, dirTag), count, values, 8, urat); break;
    case ExifTag::FORMAT_SBYTE: fill(data.createSByteTag(tag, dirTag), count, values, 1, s8); break;
    case ExifTag::FORMAT_SSHORT: fill(data.createSShortTag(tag, dirTag), count, values, 2, s16); break;
    case ExifTag::FORMAT_SLONG: fill(data.createSLongTag(tag, dirTag), count, values, 4, s32); break;
    case ExifTag::FORMAT_SRATIONAL: fill(data.createSRationalTag(tag, dirTag), count, values, 8, srat); break;
    default: break;
    }
}

}}}
