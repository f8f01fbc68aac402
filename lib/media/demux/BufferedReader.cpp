/*
 * Serves reads from one contiguous window of the source held in the lent buffer. read picks where
 * the window should start, changeBufferStart moves it there while keeping the bytes both windows
 * share, and fill loads the gaps. Positions are relative to the range; m_RangeStart is added just
 * before the source is asked. A short source read leaves the window partly filled, and a later
 * read tries again.
 */
#include "lib/media/demux/BufferedReader.h"

#include <algorithm>
#include <cstring>

#include "common/errors/Assert.h"
#include "lib/media/demux/LocatorBuilder.h"

namespace qrn { namespace media { namespace demux {

BufferedReader::BufferedReader(Reader* source, qrn::common::types::BufferDescriptor<uint8_t> buffer,
                               int64_t start, int64_t length)
    : m_Source(source),
      m_Buffer(buffer.getData()),
      m_BufferSize(buffer.getSize()),
      m_RangeStart(start),
      m_RangeSize(length < 0 ? 0 : length),
      m_CacheStart(0),
      m_CacheFill(0)
{
    // With the buffer no larger than the range, a full window fits inside it, which the assertions
    // in changeBufferStart rely on.
    if (m_BufferSize > m_RangeSize)
        m_BufferSize = static_cast<uint32_t>(m_RangeSize);
}

bool BufferedReader::describe(LocatorBuilder& builder)
{
    if (!m_Source->describe(builder))
        return false;
    builder.addRange(m_RangeStart, m_RangeSize);
    return true;
}

uint32_t BufferedReader::read(int64_t pos, void* buffer, uint32_t n)
{
    if (pos < 0 || pos >= m_RangeSize || n == 0 || m_BufferSize == 0)
        return 0;
    if (n > m_RangeSize - pos)
        n = static_cast<uint32_t>(m_RangeSize - pos);
    uint32_t len = std::min(n, m_BufferSize);
    // The margin shrinks for a large block so that both fit the buffer.
    uint32_t margin = std::min(m_BufferSize - len, m_BufferSize / 4);
    int64_t start = m_CacheStart;
    // With a buffer of 1000 and 100 bytes wanted at 5000 the margin is 250: a backward miss loads
    // 4350 to 5350, a forward miss 4750 to 5750.
    if (pos < m_CacheStart)
        start = pos + len + margin - m_BufferSize;
    else if (pos + len > m_CacheStart + m_CacheFill)
        start = pos - margin;
    start = std::min(start, m_RangeSize - m_BufferSize);
    start = std::max<int64_t>(start, 0);
    if (start != m_CacheStart || m_CacheFill < m_BufferSize)
        changeBufferStart(start);
    if (pos < m_CacheStart || pos >= m_CacheStart + m_CacheFill)
        return 0;
    uint32_t count = static_cast<uint32_t>(std::min<int64_t>(len, m_CacheStart + m_CacheFill - pos));
    std::memcpy(buffer, m_Buffer + (pos - m_CacheStart), count);
    return count;
}

uint32_t BufferedReader::fill(int64_t position, uint32_t offset, uint32_t length)
{
    uint32_t got = m_Source->read(m_RangeStart + position, m_Buffer + offset, length);
    return std::min(got, length);
}

void BufferedReader::changeBufferStart(int64_t newStart)
{
    int64_t oldStart = m_CacheStart;
    int64_t oldEnd = m_CacheStart + m_CacheFill;
    int64_t newEnd = newStart + m_BufferSize;
    QRN_ASSERT_FATAL(oldEnd <= m_RangeSize);
    QRN_ASSERT_FATAL(newEnd <= m_RangeSize);
    int64_t overlapStart = std::max(oldStart, newStart);
    int64_t overlapEnd = std::min(oldEnd, newEnd);
    uint32_t fillCount = 0;
    if (overlapStart < overlapEnd) {
        std::memmove(m_Buffer + (overlapStart - newStart), m_Buffer + (overlapStart - oldStart),
                     static_cast<size_t>(overlapEnd - overlapStart));
        // The gap before the kept bytes must fill completely. After a short read they would lie
        // behind a hole, so they are given up and loaded again below.
        if (newStart < overlapStart) {
            uint32_t want = static_cast<uint32_t>(overlapStart - newStart);
            uint32_t got = fill(newStart, 0, want);
            fillCount = got == want ? static_cast<uint32_t>(overlapEnd - newStart) : got;
        } else {
            fillCount = static_cast<uint32_t>(overlapEnd - overlapStart);
        }
    }
    m_CacheStart = newStart;
    m_CacheFill = fillCount;
    if (m_CacheFill < m_BufferSize)
        m_CacheFill += fill(m_CacheStart + m_CacheFill, m_CacheFill, m_BufferSize - m_CacheFill);
    QRN_ASSERT_FATAL(m_CacheFill <= m_BufferSize);
}

}}}
