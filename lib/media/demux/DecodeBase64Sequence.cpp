/*
 * Hands out decoded bytes from a source of base64 text in groups of 4 characters. A group that
 * yields more than the caller asked for leaves up to 2 bytes in m_Preserved, and the next read or
 * skip takes those before it touches the source. The initial skip runs at the first read or skip,
 * so making the object reads nothing. Skips pass whole groups undecoded and decode just the group
 * they end in.
 */
#include "lib/media/demux/DecodeBase64Sequence.h"

#include <cstring>

#include "common/errors/Assert.h"
#include "lib/media/demux/Base64.h"
#include "lib/media/demux/FormatError.h"
#include "lib/media/demux/LocatorBuilder.h"

namespace qrn { namespace media { namespace demux {

namespace {

// One group of 4 characters to up to 3 bytes; "=" padding shortens it.
uint32_t decodeGroup(const char* group, uint8_t* out)
{
    // Padding counts as 0 here, and three bytes are written whatever the count, so out needs room
    // for 3.
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 6) | base64Sextet(group[i]);
    out[0] = static_cast<uint8_t>(value >> 16);
    out[1] = static_cast<uint8_t>(value >> 8);
    out[2] = static_cast<uint8_t>(value);
    // Tested first, since "TQ==" has both signs and holds one byte.
    if (group[2] == '=')
        return 1;
    if (group[3] == '=')
        return 2;
    return 3;
}

} // namespace

DecodeBase64Sequence::DecodeBase64Sequence(Sequence* source, int64_t initialSkip)
    : m_Source(source), m_InitialSkip(initialSkip), m_Preserved{0, 0}, m_PreservedCount(0)
{
}

bool DecodeBase64Sequence::applyInitialSkip()
{
    if (m_InitialSkip == 0)
        return true;
    uint32_t wanted = static_cast<uint32_t>(m_InitialSkip);
    if (performSkip(wanted) < wanted)
        return false;
    // Cleared after a full skip; a read whose skip falls short returns 0 rather than bytes from
    // before the wanted start.
    m_InitialSkip = 0;
    return true;
}

uint32_t DecodeBase64Sequence::takePreserved(uint8_t* destination, uint32_t n)
{
    uint32_t count = n < m_PreservedCount ? n : m_PreservedCount;
    if (destination != nullptr)
        std::memcpy(destination, m_Preserved, count);
    std::memmove(m_Preserved, m_Preserved + count, m_PreservedCount - count);
    m_PreservedCount -= count;
    return count;
}

uint32_t DecodeBase64Sequence::read(void* destination, uint32_t n)
{
    if (!applyInitialSkip())
        return 0;
    uint8_t* out = static_cast<uint8_t*>(destination);
    uint32_t delivered = takePreserved(out, n);
    char work[WORK_CHARS];
    uint32_t held = 0;
    while (delivered < n) {
        // Rounded up to whole groups: 4 bytes need 2 groups or 8 characters. 64 bits keep counts
        // near 2^32 from wrapping.
        uint64_t groups = (static_cast<uint64_t>(n - delivered) + 2) / 3;
        uint64_t wanted = groups * 4 - held;
        if (wanted > WORK_CHARS - held)
            wanted = WORK_CHARS - held;
        uint32_t got = m_Source->read(work + held, static_cast<uint32_t>(wanted));
        if (got == 0) {
            // An end between groups is a normal end; with 1 to 3 characters held it is an error.
            if (held == 0)
                return delivered;
            throw FormatError("base64: unfinished group");
        }
        uint32_t total = held + got;
        uint32_t complete = total / 4;
        for (uint32_t g = 0; g < complete; ++g) {
            uint8_t bytes[3];
            uint32_t count = decodeGroup(work + 4 * g, bytes);
            uint32_t copy = n - delivered < count ? n - delivered : count;
            std::memcpy(out + delivered, bytes, copy);
            delivered += copy;
            // Just the group that completes the request can leave bytes, and m_Preserved was
            // drained before the loop began. A request for 4 takes 4 of the 6 bytes in 2 groups
            // and leaves 2.
            uint32_t toPreserve = count - copy;
            QRN_ASSERT_FATAL(toPreserve < 3);
            std::memcpy(m_Preserved + m_PreservedCount, bytes + copy, toPreserve);
            m_PreservedCount += toPreserve;
        }
        held = total - complete * 4;
        std::memmove(work, work + complete * 4, held);
    }
    QRN_ASSERT_FATAL(held == 0); // numberOfRestEncodedBytes == 0
    return delivered;
}

int64_t DecodeBase64Sequence::skip(int64_t n)
{
    if (!applyInitialSkip())
        return 0;
    return performSkip(static_cast<uint32_t>(n));
}

uint32_t DecodeBase64Sequence::performSkip(uint32_t count)
{
    if (count < m_PreservedCount) {
        takePreserved(nullptr, count);
        return count;
    }
    uint32_t skipped = takePreserved(nullptr, m_PreservedCount);
    uint32_t left = count - skipped;
    // Skipping 10 bytes with nothing preserved passes 3 groups or 12 characters, then reads one
    // group, drops its first byte and keeps 2.
    int64_t chars = static_cast<int64_t>(left / 3) * 4;
    int64_t passed = 0;
    while (passed < chars) {
        int64_t step = m_Source->skip(chars - passed);
        if (step <= 0)
            return skipped + 3 * static_cast<uint32_t>(passed / 4);
        passed += step;
    }
    uint32_t rest = left % 3;
    if (rest != 0) {
        char group[4];
        uint32_t got = 0;
        while (got < 4) {
            uint32_t step = m_Source->read(group + got, 4 - got);
            if (step == 0)
                return skipped + (left / 3) * 3;
            got += step;
        }
        decodeAndStoreRestDecodedBytes(group, 3 - rest);
    }
    return count;
}

void DecodeBase64Sequence::decodeAndStoreRestDecodedBytes(const char* group, uint32_t bytesToPreserve)
{
    QRN_ASSERT_FATAL(2 >= bytesToPreserve);
    uint8_t bytes[3];
    // The first 3 - bytesToPreserve bytes are dropped: with 2 to preserve, a full group keeps 2
    // and a group of 2 bytes keeps 1.
    uint32_t count = decodeGroup(group, bytes);
    // A padded last group holds fewer bytes than a full one.
    uint32_t keep = count >= 3 - bytesToPreserve ? count - (3 - bytesToPreserve) : 0;
    std::memcpy(m_Preserved, bytes + (count - keep), keep);
    m_PreservedCount = keep;
}

bool DecodeBase64Sequence::describe(LocatorBuilder& builder)
{
    if (!m_Source->describe(builder))
        return false;
    builder.addBase64(m_InitialSkip);
    return true;
}

}}}
