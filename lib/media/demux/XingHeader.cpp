/*
 * Finds the first plausible MPEG frame header in a buffer, looks for a Xing or Info marker behind
 * its side information and reads the optional fields in the order frames, bytes, table. From the
 * frame count and the header's sample rate it works out the play time in seconds. parse() starts
 * by clearing the results and the table, so a failed parse leaves no old values.
 */
#include "lib/media/demux/XingHeader.h"

#include <cstring>

namespace qrn { namespace media { namespace demux {

namespace {

uint32_t readBE32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

enum XingFlags { xf_Frames = 1, xf_Bytes = 2, xf_Toc = 4, xf_Quality = 8 };

} // namespace

void XingHeader::clear()
{
    m_Vbr = false;
    m_Valid = false;
    m_PlayTime = 0;
    m_ByteCount = 0;
}

void XingHeader::parse(const uint8_t* b, uint32_t length)
{
    clear();
    m_Toc.clear();
    // Frame sync is 11 bits; the version bits that follow are 3 (MPEG-1),
    // 2 (MPEG-2) or 0 (MPEG-2.5), 1 is reserved.
    uint32_t i = 0;
    while (i + 10 < length && !(b[i] == 0xFF && (b[i + 1] & 0xE0) == 0xE0 && (b[i + 1] & 0x18) != 0x08))
        ++i;
    // The first match decides: with no marker at its offset parsing ends, and no later frame is
    // tried.
    if (i + 10 >= length)
        return;
    const uint32_t version = (b[i + 1] >> 3) & 3;
    const bool mpeg1 = version == 3;
    const bool mono = (b[i + 3] & 0xC0) == 0xC0;
    const uint32_t sideInfo = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    // MPEG-1 stereo has the marker 4 + 32 = 36 bytes from the frame start, MPEG-2 mono 4 + 9 = 13.
    uint32_t p = i + 4 + sideInfo;
    if (p + 8 > length)
        return;
    uint32_t step;
    if (std::memcmp(b + p, "Xing", 4) == 0) {
        m_Vbr = true;
        step = 3;
    } else if (std::memcmp(b + p, "Info", 4) == 0) {
        step = 5;
    } else {
        return;
    }
    // Set before the fields are read: a header cut short stays valid, with play time and byte
    // count 0.
    m_Valid = true;
    const uint32_t flags = readBE32(b + p + 4);
    p += 8;
    uint32_t frames = 0;
    uint32_t bytes = 0;
    if (flags & xf_Frames) {
        if (p + 4 > length)
            return;
        frames = readBE32(b + p);
        p += 4;
    }
    if (flags & xf_Bytes) {
        if (p + 4 > length)
            return;
        bytes = readBE32(b + p);
        p += 4;
    }
    if (flags & xf_Toc) {
        if (p + TOC_ENTRIES > length)
            return;
        uint32_t previous = 0;
        for (uint32_t k = 0; k < TOC_ENTRIES; ++k) {
            uint8_t entry = b[p + k];
            // With step 5 and a previous entry of 10, 15 still passes and 16 marks the stream as
            // VBR.
            if (entry > previous + step)
                m_Vbr = true; // uneven steps: the bit rate varies
            previous = entry;
            m_Toc.push_back(entry);
        }
        p += TOC_ENTRIES;
    }
    if ((flags & xf_Quality) && p + 4 > length)
        return;

    static const uint32_t RATES_MPEG1[3] = {44100, 48000, 32000};
    static const uint32_t RATES_MPEG2[3] = {22050, 24000, 16000};
    static const uint32_t RATES_MPEG25[3] = {11025, 12000, 8000};
    const uint32_t layer = (b[i + 1] >> 1) & 3; // 3 layer I, 2 layer II, 1 layer III
    const uint32_t rateIndex = (b[i + 2] >> 2) & 3;
    if (layer == 0 || rateIndex == 3)
        return;
    const uint32_t samples = layer == 3 ? 384 : (layer == 2 || mpeg1) ? 1152 : 576;
    const uint32_t rate =
        mpeg1 ? RATES_MPEG1[rateIndex] : version == 2 ? RATES_MPEG2[rateIndex] : RATES_MPEG25[rateIndex];
    m_ByteCount = bytes;
    // The product needs 64 bits: 4,000,000 frames of 1152 samples exceed 32. At 44100 Hz, 1000
    // such frames give 26 seconds.
    m_PlayTime = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(frames) * samples / rate));
}

}}}
