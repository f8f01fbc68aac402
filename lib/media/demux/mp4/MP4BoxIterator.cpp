/*
 * Keeps two ranges per walk: the region still to be visited and the unread payload of the current
 * box. Taking a box moves the region past it at once, so payload reads and skips do not disturb
 * the walk. Call next() before touching the payload, which is empty until then.
 */
#include "lib/media/demux/mp4/MP4BoxIterator.h"

#include <algorithm>

#include "lib/media/demux/Reader.h"

namespace qrn { namespace media { namespace demux { namespace mp4 {

MP4BoxIterator::MP4BoxIterator(Reader* file, int64_t start, int64_t length)
    : m_File(file), m_RegionPosition(start), m_RegionLeft(std::max<int64_t>(length, 0))
{
}

MP4BoxIterator::MP4BoxIterator(const MP4BoxIterator& parent, bool /*children*/)
    : m_File(parent.m_File), m_RegionPosition(parent.m_PayloadPosition), m_RegionLeft(parent.m_PayloadLeft)
{
}

uint32_t MP4BoxIterator::next()
{
    if (m_RegionLeft < 8)
        return 0;
    uint8_t h[8];
    Reader::readT(*m_File, static_cast<uint64_t>(m_RegionPosition), h, sizeof h);
    m_RegionPosition += 8;
    m_RegionLeft -= 8;
    const int64_t size = static_cast<int64_t>(static_cast<uint32_t>(h[0]) << 24 | static_cast<uint32_t>(h[1]) << 16 |
                                              static_cast<uint32_t>(h[2]) << 8 | h[3]);
    int64_t payload = size - 8;
    if (size < 8 || payload > m_RegionLeft)
        payload = m_RegionLeft;
    m_Type = static_cast<uint32_t>(h[4]) << 24 | static_cast<uint32_t>(h[5]) << 16 |
             static_cast<uint32_t>(h[6]) << 8 | h[7];
    m_PayloadPosition = m_RegionPosition;
    m_PayloadLeft = payload;
    // A box of size 20 at position 100 in a 50-byte region gets payload bytes 108 to 119 and
    // leaves the region at 120 with 30 bytes.
    m_RegionPosition += payload;
    m_RegionLeft -= payload;
    return m_Type;
}

void MP4BoxIterator::skip(int64_t n)
{
    n = std::min(std::max<int64_t>(n, 0), m_PayloadLeft);
    m_PayloadPosition += n;
    m_PayloadLeft -= n;
}

uint32_t MP4BoxIterator::readPayload(void* destination, uint32_t n)
{
    uint8_t* out = static_cast<uint8_t*>(destination);
    const uint32_t want = static_cast<uint32_t>(std::min<int64_t>(n, m_PayloadLeft));
    uint32_t done = 0;
    // A read may deliver fewer bytes than asked, so the loop goes on until the wanted count is in
    // or a read gives 0.
    while (done < want) {
        const uint32_t got = m_File->read(m_PayloadPosition + done, out + done, want - done);
        if (got == 0)
            break;
        done += std::min(got, want - done);
    }
    skip(done);
    return done;
}

uint32_t MP4BoxIterator::readU32()
{
    uint8_t b[4];
    if (m_PayloadLeft < 4 || readPayload(b, 4) != 4)
        return 0;
    return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 |
           b[3];
}

void MP4BoxIterator::descend()
{
    // The payload ends where the remaining region begins, so joining the two needs only the
    // earlier start and the summed lengths.
    m_RegionPosition = m_PayloadPosition;
    m_RegionLeft += m_PayloadLeft;
    m_PayloadLeft = 0;
}

}}}}
