// Reads the Ogg framing (RFC 3533) of one logical stream from a Sequence:
// finds pages, hands out packets or the next part of a long packet into a
// caller's buffer, and skips packet bytes without copying them. The Vorbis
// tag reader, the Vorbis packet provider and OggSequence read through it.
// Files with pages of more than one serial number are refused; page
// checksums and sequence numbers are not looked at.
#pragma once

#include <cstdint>

#include "common/types/BufferDescriptor.h"
#include "lib/media/demux/ogg/OggPacket.h"

namespace qrn { namespace media { namespace demux {

class Sequence;

namespace ogg {

class OggDepacketizer {
public:
    static const uint8_t OggSyncWord[6];
    static constexpr uint32_t HeaderSize = 27;
    static constexpr uint32_t MaxPageSize = 65307;
    static constexpr uint32_t DefaultSyncSearchLimit = 3 * MaxPageSize;
    static constexpr uint32_t ReadBufferSize = 8192;

    explicit OggDepacketizer(Sequence* source);

    // Starts over at `position`, where the caller has placed the source.
    void reset(uint64_t position);

    // Appends the next segments of the current packet to `destination`
    // (after moving the packet's unconsumed bytes to its front). True with a
    // complete packet or when the next segment does not fit; false when the
    // source ran dry (the packet is then cleared). Throws FormatError.
    bool getPacket(qrn::common::types::BufferDescriptor<uint8_t>& destination, OggPacket& packet);

    // Skips whole segments of the current packet, at most `count` bytes,
    // without copying. The packet must hold no bytes. Returns the bytes
    // skipped.
    uint32_t skipPacketBytes(uint32_t count, OggPacket& packet);

    // Sets the last granule: the granule of the last page with one that
    // begins in [position, position + window).
    void findLastGranule(uint64_t position, uint32_t window);

    int64_t getLastGranule() const { return m_LastGranule; }
    uint64_t getStreamPosition() const { return m_StreamPosition; }
    // The position of the next byte not handed out yet.
    uint64_t getLogicalPosition() const { return m_StreamPosition - m_RunLength; }
    uint32_t getPacketCounter() const { return m_PacketCounter; }
    const OggPage& getPage() const { return m_Page; }

private:
    bool fill(uint32_t min);
    void drop(uint32_t n)
    {
        m_Run += n;
        m_RunLength -= n;
    }
    void parseHeader(uint64_t pagePosition);
    void addPage(OggPacket& packet) const;
    bool finish(OggPacket& packet);
    static void rebase(qrn::common::types::BufferDescriptor<uint8_t>& destination, OggPacket& packet);

    Sequence* m_Source;
    uint64_t m_StreamPosition;
    uint64_t m_PageStart;
    uint32_t m_SyncSearchLimit;
    uint8_t* m_Run;
    uint32_t m_RunLength;
    OggPage m_Page;
    uint32_t m_PacketCounter;
    int64_t m_LastGranule;
    uint8_t m_ReadBuffer[ReadBufferSize];
};

} // namespace ogg
}}}
