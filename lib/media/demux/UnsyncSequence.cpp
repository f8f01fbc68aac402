/*
 * Passes a source's bytes on through a 256-byte block and leaves out a 0x00 that directly follows
 * 0xFF. Reading and skipping share nextByte, so the 0xFF state carries over block refills and from
 * call to call.
 */
#include "lib/media/demux/UnsyncSequence.h"

#include "lib/media/demux/LocatorBuilder.h"

namespace qrn { namespace media { namespace demux {

UnsyncSequence::UnsyncSequence(Sequence* source, bool previousWasFF)
    : m_Source(source), m_Fill(0), m_Index(0), m_PreviousWasFF(previousWasFF)
{
}

bool UnsyncSequence::takeRaw(uint8_t& byte)
{
    if (m_Index >= m_Fill) {
        m_Fill = m_Source->read(m_Block, BLOCK_SIZE);
        m_Index = 0;
        if (m_Fill == 0)
            return false;
    }
    byte = m_Block[m_Index++];
    return true;
}

bool UnsyncSequence::nextByte(uint8_t& byte)
{
    if (!takeRaw(byte))
        return false;
    // One zero is dropped per 0xFF: FF 00 00 gives FF 00, since the replacement byte is delivered
    // even if it is zero and sets the flag anew.
    if (m_PreviousWasFF && byte == 0x00 && !takeRaw(byte))
        return false;
    m_PreviousWasFF = byte == 0xFF;
    return true;
}

uint32_t UnsyncSequence::read(void* destination, uint32_t n)
{
    uint8_t* out = static_cast<uint8_t*>(destination);
    uint32_t count = 0;
    while (count < n && nextByte(out[count]))
        ++count;
    return count;
}

int64_t UnsyncSequence::skip(int64_t n)
{
    int64_t count = 0;
    uint8_t byte;
    while (count < n && nextByte(byte))
        ++count;
    return count;
}

bool UnsyncSequence::describe(LocatorBuilder& builder)
{
    if (!m_Source->describe(builder))
        return false;
    builder.addUnsync(m_Fill - m_Index, m_PreviousWasFF);
    return true;
}

}}}
