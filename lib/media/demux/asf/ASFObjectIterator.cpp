/*
 * Steps through sibling ASF objects by reading each 24-byte header and exposing the bytes behind
 * it as a bounded payload. next() moves m_Position past the whole payload at once, so it doesn't
 * matter to the following call how much of the payload was read, skipped or taken. Payload calls
 * are only meaningful after next() has returned true.
 */
#include "lib/media/demux/asf/ASFObjectIterator.h"

#include <algorithm>
#include <cstring>

#include "lib/media/demux/Reader.h"

namespace qrn { namespace media { namespace demux { namespace asf {

namespace {
const int64_t OBJECT_HEADER_BYTES = 24;
// A Data Object of at most this size has an unknown size (it is being
// written, or was cut) and takes the rest of the region.
const uint64_t SMALLEST_DATA_OBJECT = 50;
}

ASFObjectIterator::ASFObjectIterator(Reader* file, int64_t start, int64_t length)
    : m_File(file), m_Position(start), m_Remaining(length < 0 ? 0 : length), m_Guid(), m_Payload(nullptr, 0, 0)
{
}

// This has the signature of a copy constructor: copying a non-const iterator starts a walk over
// its children and doesn't duplicate it. The outer iterator doesn't move.
ASFObjectIterator::ASFObjectIterator(ASFObjectIterator& outer)
    : ASFObjectIterator(outer.m_File, outer.m_Payload.getPosition(), outer.m_Payload.getRemaining())
{
}

bool ASFObjectIterator::next()
{
    if (m_Remaining < OBJECT_HEADER_BYTES)
        return false;
    uint8_t header[OBJECT_HEADER_BYTES];
    Reader::readT(*m_File, static_cast<uint64_t>(m_Position), header, sizeof header);
    std::memcpy(m_Guid.m_Bytes, header, sizeof m_Guid.m_Bytes);
    uint64_t size = 0;
    for (int i = 7; i >= 0; --i)
        size = (size << 8) | header[16 + i];
    m_Position += OBJECT_HEADER_BYTES;
    m_Remaining -= OBJECT_HEADER_BYTES;
    const bool toTheEnd = size == 0 || (m_Guid == ASF_Data_Object && size <= SMALLEST_DATA_OBJECT);
    // A size of 1 to 23 can't even cover the header. m_Guid already names the refused object here,
    // while m_Payload is still the previous one.
    if (!toTheEnd && size < static_cast<uint64_t>(OBJECT_HEADER_BYTES))
        return false;
    // toTheEnd is tested first, so a size of 0 never reaches the subtraction. A size of 124 with
    // 80 bytes left gives a payload of 80, not 100.
    if (toTheEnd || (size >> 32) != 0 || size - OBJECT_HEADER_BYTES > static_cast<uint64_t>(m_Remaining)) {
        m_Payload = SequentialReader(m_File, m_Position, m_Remaining);
        m_Position += m_Remaining;
        m_Remaining = 0;
        return true;
    }
    const int64_t length = static_cast<int64_t>(size) - OBJECT_HEADER_BYTES;
    m_Payload = SequentialReader(m_File, m_Position, length);
    m_Position += length;
    m_Remaining -= length;
    return true;
}

SequentialReader ASFObjectIterator::take(int64_t n)
{
    // A negative n gives an empty sequence.
    const int64_t length = std::max<int64_t>(0, std::min(n, m_Payload.getRemaining()));
    SequentialReader part(m_File, m_Payload.getPosition(), length);
    m_Payload.skip(length);
    return part;
}

}}}}
