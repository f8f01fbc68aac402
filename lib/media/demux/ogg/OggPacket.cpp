/*
 * Maps the first unconsumed byte of a packet back to its page and its offset in that page's body,
 * using the recorded page entries.
 */
#include "lib/media/demux/ogg/OggPacket.h"

namespace qrn { namespace media { namespace demux { namespace ogg {

bool OggPacket::locateFirstUnconsumed(uint64_t& pagePosition, uint32_t& bodyOffset) const
{
    if (m_PageCount == 0)
        return false;
    uint32_t byte = consumedBytes();
    uint32_t entry = 0;
    // With entries at packet offsets 0 and 100, byte 150 belongs to the second, 50 bytes past its
    // body offset.
    while (entry + 1 < m_PageCount && m_Pages[entry + 1].m_PacketOffset <= byte)
        ++entry;
    pagePosition = m_Pages[entry].m_PagePosition;
    bodyOffset = m_Pages[entry].m_BodyOffset + (byte - m_Pages[entry].m_PacketOffset);
    return true;
}

}}}}
