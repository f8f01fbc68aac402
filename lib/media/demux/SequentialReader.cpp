/*
 * Keeps a position in the source and a count of bytes left, and moves both by the same amount, so
 * that their sum, the end of the window, stays fixed. Reads and skips are cut to the bytes left
 * before the source is asked.
 */
#include "lib/media/demux/SequentialReader.h"

#include <algorithm>

#include "lib/media/demux/LocatorBuilder.h"
#include "lib/media/demux/Reader.h"

namespace qrn { namespace media { namespace demux {

SequentialReader::SequentialReader(Reader* source, int64_t start, int64_t length)
    : m_Source(source), m_Position(start), m_Remaining(length < 0 ? 0 : length)
{
}

uint32_t SequentialReader::read(void* destination, uint32_t n)
{
    if (m_Source == nullptr || n == 0 || m_Remaining <= 0) {
        return 0;
    }
    // The minimum is taken in 64 bits; it never exceeds n, so the narrowing loses nothing.
    uint32_t wanted = static_cast<uint32_t>(std::min<int64_t>(n, m_Remaining));
    uint32_t got = m_Source->read(m_Position, destination, wanted);
    // A count above the request would make the remaining bytes negative.
    got = std::min(got, wanted);
    m_Position += got;
    m_Remaining -= got;
    return got;
}

uint32_t SequentialReader::readExact(void* destination, uint32_t n)
{
    if (m_Source == nullptr || n == 0 || m_Remaining <= 0)
        return 0;
    uint32_t wanted = static_cast<uint32_t>(std::min<int64_t>(n, m_Remaining));
    // Position and remaining bytes change only after this returns, so a throw leaves the place in
    // the stream as it was.
    Reader::readT(*m_Source, static_cast<uint64_t>(m_Position), destination, wanted);
    m_Position += wanted;
    m_Remaining -= wanted;
    return wanted;
}

int64_t SequentialReader::skip(int64_t n)
{
    if (m_Source == nullptr || n <= 0) {
        return 0;
    }
    int64_t passed = std::min(n, m_Remaining);
    m_Position += passed;
    m_Remaining -= passed;
    return passed;
}

bool SequentialReader::describe(LocatorBuilder& builder)
{
    if (m_Source == nullptr || !m_Source->describe(builder)) {
        return false;
    }
    // Describes what is still unread, not the window as constructed; what was read or skipped
    // before is left out.
    builder.addRange(m_Position, m_Remaining);
    return true;
}

void SequentialReader::stepBack(int64_t n)
{
    m_Position -= n;
    m_Remaining += n;
}

}}}
