/*
 * Steps through chunks by keeping two things apart: the window still to be walked, and a payload
 * reader for the current chunk. Moving on advances the window past the whole chunk at once, so the
 * next header is found however much of the payload was read.
 */
#include "lib/media/demux/RIFFChunkIterator.h"

#include "lib/media/demux/Reader.h"

namespace qrn { namespace media { namespace demux {

RIFFChunkIterator::RIFFChunkIterator(Reader* file, uint64_t start, uint64_t length)
    : m_File(file), m_Position(start), m_Remaining(length), m_Payload(file, static_cast<int64_t>(start), 0)
{
}

// Starts at the parent's read point and leaves the parent where it is.
RIFFChunkIterator::RIFFChunkIterator(const RIFFChunkIterator& parent, bool /*child*/)
    : m_File(parent.m_File),
      m_Position(parent.getPayloadOffset()),
      m_Remaining(parent.getPayloadSize()),
      m_Payload(parent.m_File, static_cast<int64_t>(m_Position), 0)
{
}

bool RIFFChunkIterator::next()
{
    if (m_Remaining < 8)
        return false;
    uint8_t header[8];
    Reader::readT(*m_File, m_Position, header, sizeof header);
    m_Position += 8;
    m_Remaining -= 8;
    uint64_t size = static_cast<uint64_t>(header[4]) | static_cast<uint64_t>(header[5]) << 8 |
                    static_cast<uint64_t>(header[6]) << 16 | static_cast<uint64_t>(header[7]) << 24;
    // With 10 bytes left, a size of 10 or more is cut to 10 without a pad; a size of 9 has its pad
    // and also uses up all 10.
    if (m_Remaining <= size) {
        size = m_Remaining;
        m_Pad = false;
    } else {
        m_Pad = (size & 1) != 0;
    }
    m_ChunkId = static_cast<uint32_t>(header[0]) | static_cast<uint32_t>(header[1]) << 8 |
                static_cast<uint32_t>(header[2]) << 16 | static_cast<uint32_t>(header[3]) << 24;
    m_Payload = SequentialReader(m_File, static_cast<int64_t>(m_Position), static_cast<int64_t>(size));
    const uint64_t step = size + (m_Pad ? 1 : 0);
    m_Position += step;
    m_Remaining -= step;
    return true;
}

void RIFFChunkIterator::descend()
{
    const uint64_t unread = getPayloadSize();
    // The pad byte was already taken off the window, so it is added back: 5 unread bytes, a pad
    // and 20 bytes behind give 26.
    const uint64_t after = m_Remaining + (m_Pad ? 1 : 0);
    m_Position = getPayloadOffset();
    m_Remaining = unread + after;
    // Cleared so that a second call does not count the pad again.
    m_Pad = false;
    m_Payload = SequentialReader(m_File, static_cast<int64_t>(m_Position), 0);
}

uint32_t RIFFChunkIterator::read(void* buffer, uint32_t size)
{
    return m_Payload.readExact(buffer, size);
}

}}}
