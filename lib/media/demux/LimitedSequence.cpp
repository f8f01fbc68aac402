/*
 * Forwards reads and skips to the source, clamped to a remaining count that falls by what the
 * source actually delivered.
 */
#include "lib/media/demux/LimitedSequence.h"

#include <algorithm>

#include "lib/media/demux/LocatorBuilder.h"

namespace qrn { namespace media { namespace demux {

LimitedSequence::LimitedSequence(Sequence* source, int64_t length)
    : m_Source(source), m_Remaining(length < 0 ? 0 : length)
{
}

uint32_t LimitedSequence::read(void* destination, uint32_t n)
{
    // Compared in 64 bits, so a remainder above 4 GiB is not truncated; the result never exceeds
    // n.
    uint32_t wanted = static_cast<uint32_t>(std::min<int64_t>(n, m_Remaining));
    if (wanted == 0)
        return 0;
    uint32_t got = std::min(m_Source->read(destination, wanted), wanted);
    m_Remaining -= got;
    return got;
}

int64_t LimitedSequence::skip(int64_t n)
{
    int64_t wanted = std::min(n, m_Remaining);
    if (wanted <= 0)
        return 0;
    int64_t passed = std::min(m_Source->skip(wanted), wanted);
    // A negative result counts as nothing passed, or the subtraction would enlarge the window.
    if (passed < 0)
        passed = 0;
    m_Remaining -= passed;
    return passed;
}

bool LimitedSequence::describe(LocatorBuilder& builder)
{
    if (!m_Source->describe(builder))
        return false;
    builder.addRange(0, m_Remaining);
    return true;
}

}}}
