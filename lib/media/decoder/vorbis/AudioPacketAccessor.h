// A queue slot of the Vorbis packet provider and the accessor that reads and
// fills it: a container groups consecutive packets that end on the same Ogg
// page and lie back to back in the provider's ring, so one slot describes up
// to 32 small packets with one granule and page position. The provider
// fills containers on the decoder's worker; the player reads them on the
// decoder thread.
#pragma once

#include <cstdint>

namespace qrn { namespace media { namespace decoder { namespace vorbis {

struct PacketContainer {
    static constexpr uint8_t WidthMask = 0x0F;
    static constexpr uint8_t EndOfStream = 0x10;

    int64_t m_GranulePosition = 0;
    uint64_t m_PagePosition = 0;
    uint8_t* m_Data = nullptr;
    uint8_t m_Flags = 0; // size width in bits 0-3, end of stream 0x10
    uint8_t m_Sizes[32] = {};

    void clear() { *this = PacketContainer(); }
    uint8_t getWidth() const { return m_Flags & WidthMask; }
};

// Packets a size area holds at a width (1: uint8, 2: uint16, 3: uint32).
uint32_t getMaxPacketCount(uint8_t width);

class AudioPacketAccessor {
public:
    void set(PacketContainer* container);
    void clear() { set(nullptr); }
    bool hasValidContainer() const { return m_Container != nullptr; }
    bool hasPacket() const { return m_Container != nullptr && getSize() != 0; }
    PacketContainer* getContainer() const { return m_Container; }

    uint32_t getSize() const;
    uint8_t* getBuffer() const;
    int64_t getGranulePos() const;
    uint64_t getPagePosition() const;
    // 4 (the Ogg end-of-stream flag) for the last packet of a stream's end.
    uint8_t getEOS() const;
    // To the next packet; false (and cleared) when there is none.
    bool next();
    // Bytes from the first packet's start to the end of the last one.
    uint32_t getContainerBufferSize() const;
    // Takes the packet when the container is empty, or when it ends on the
    // same page, follows the current packet in memory and fits the size area.
    bool append(int64_t granulePosition, uint64_t pagePosition, uint8_t* data, uint32_t size,
                bool endOfStream);

private:
    uint32_t sizeAt(uint32_t index) const;
    void setSize(uint32_t index, uint32_t size);
    void widen(uint8_t width);
    uint32_t packetCount() const;

    PacketContainer* m_Container = nullptr;
    uint8_t* m_CurrentData = nullptr;
    uint8_t m_Index = 0;
};

}}}}
