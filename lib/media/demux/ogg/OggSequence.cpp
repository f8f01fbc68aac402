/*
 * Serves the packet bytes of an Ogg source as one plain byte run. Both read and skip first drain a
 * segment left over from an earlier read, then let the depacketizer work on the request itself. A
 * segment larger than the room left is not handed out in part, so read fetches it into a 255-byte
 * side area, gives out what was asked for and keeps the rest pending.
 */
#include "lib/media/demux/ogg/OggSequence.h"

#include <algorithm>
#include <cstring>

#include "common/errors/Assert.h"
#include "lib/media/demux/LocatorBuilder.h"

namespace qrn { namespace media { namespace demux { namespace ogg {

using qrn::common::types::BufferDescriptor;

OggSequence::OggSequence(Sequence* source) : m_Source(source), m_Depacketizer(source) {}

uint32_t OggSequence::takePending(uint8_t* destination, uint32_t n)
{
    uint32_t count = std::min(n, m_PendingSegmentBuffer.getSize());
    if (count > 0) {
        // A null destination drops the bytes, which is how skip uses it.
        if (destination != nullptr)
            std::memcpy(destination, m_PendingSegmentBuffer.getData(), count);
        m_PendingSegmentBuffer.advance(count);
    }
    return count;
}

// The next bytes of the payload, whichever packet they belong to.
bool OggSequence::getPacket(BufferDescriptor<uint8_t>& destination)
{
    m_Packet.m_Data = BufferDescriptor<uint8_t>();
    m_Packet.m_HeldBytes = 0;
    m_Packet.m_IsComplete = false;
    return m_Depacketizer.getPacket(destination, m_Packet);
}

uint32_t OggSequence::read(void* destination, uint32_t n)
{
    uint8_t* out = static_cast<uint8_t*>(destination);
    uint32_t done = takePending(out, n);
    while (done < n) {
        BufferDescriptor<uint8_t> room(out + done, n - done);
        if (!getPacket(room))
            break;
        uint32_t added = m_Packet.m_Data.getSize();
        done += added;
        // An empty packet also adds nothing, but it is complete and so does not mean that the room
        // is too small.
        if (added > 0 || m_Packet.m_IsComplete)
            continue;
        // The next segment is larger than the room left: read it aside.
        QRN_ASSERT_FATAL(m_PendingSegmentBuffer.isEmpty());
        // A lacing value is one byte, so a segment fits here: asked for 100 bytes with a 255-byte
        // segment next, read hands out 100 and leaves 155 pending.
        BufferDescriptor<uint8_t> area(m_PendingArea, sizeof m_PendingArea);
        if (!getPacket(area))
            break;
        m_PendingSegmentBuffer = m_Packet.m_Data;
        done += takePending(out + done, n - done);
    }
    return done;
}

int64_t OggSequence::skip(int64_t n)
{
    if (n <= 0)
        return 0;
    int64_t done = takePending(nullptr, static_cast<uint32_t>(std::min<int64_t>(n, 255)));
    // Below 255 bytes the next segment may reach past the target, so the tail goes through read,
    // which can split it.
    while (n - done >= 255) {
        m_Packet.m_Data = BufferDescriptor<uint8_t>();
        m_Packet.m_HeldBytes = 0;
        m_Packet.m_IsComplete = false;
        uint32_t piece = static_cast<uint32_t>(std::min<int64_t>(n - done, 0xFFFFFFFFu));
        uint32_t skipped = m_Depacketizer.skipPacketBytes(piece, m_Packet);
        if (skipped == 0)
            break;
        done += skipped;
    }
    uint8_t scrap[512];
    while (done < n) {
        uint32_t chunk = static_cast<uint32_t>(std::min<int64_t>(n - done, sizeof scrap));
        uint32_t got = read(scrap, chunk);
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

bool OggSequence::describe(LocatorBuilder& builder)
{
    if (!m_Source->describe(builder))
        return false;
    builder.addOgg();
    return true;
}

}}}}
