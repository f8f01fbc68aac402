// Walks the boxes of an MP4/M4A file (ISO base media file format) over a
// Reader: a box is a 32-bit big-endian size (header included) and a type.
// A size of 0, below 8 (the 64-bit marker 1 included) or past the region
// makes the box run to the end of its region, so truncated files still give
// what they hold. The MP4 parser walks a file with one iterator per level;
// `descend` continues a walk inside the current box without a new one.
#pragma once

#include <cstdint>

namespace qrn { namespace media { namespace demux {
class Reader;
namespace mp4 {

class MP4BoxIterator {
public:
    static constexpr uint32_t fourCC(const char (&t)[5])
    {
        return static_cast<uint32_t>(static_cast<uint8_t>(t[0])) << 24 |
               static_cast<uint32_t>(static_cast<uint8_t>(t[1])) << 16 |
               static_cast<uint32_t>(static_cast<uint8_t>(t[2])) << 8 |
               static_cast<uint32_t>(static_cast<uint8_t>(t[3]));
    }

    MP4BoxIterator(Reader* file, int64_t start, int64_t length);
    // Walks the unread payload of the parent's current box.
    explicit MP4BoxIterator(const MP4BoxIterator& parent, bool children);

    // The next box's type, 0 at the end of the region.
    uint32_t next();
    // Advances the read point in the payload by at most what is left.
    void skip(int64_t n);
    // Reads at most the payload left at the read point and advances it.
    uint32_t readPayload(void* destination, uint32_t n);
    // 4 big-endian bytes of the payload; 0 when fewer than 4 remain.
    uint32_t readU32();
    // Continues the walk inside the rest of the current payload, then with
    // the boxes after it.
    void descend();

    Reader* getFile() const { return m_File; }
    uint32_t getType() const { return m_Type; }
    int64_t getPayloadPosition() const { return m_PayloadPosition; }
    int64_t getPayloadLeft() const { return m_PayloadLeft; }

private:
    Reader* m_File;
    int64_t m_RegionPosition;
    int64_t m_RegionLeft;
    uint32_t m_Type = 0;
    int64_t m_PayloadPosition = 0;
    int64_t m_PayloadLeft = 0;
};

}}}}
