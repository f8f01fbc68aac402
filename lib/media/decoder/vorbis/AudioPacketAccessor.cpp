/*
 * Packs packets that lie back to back in memory into one PacketContainer and walks through them
 * again. The 32-byte size area holds entries of 1, 2 or 4 bytes, as the width in the container's
 * flags says, and the first zero size ends the list. append() fills a container; a reader calls
 * set(), then the getters and next(), which finds each packet by adding up the sizes before it.
 */
#include "lib/media/decoder/vorbis/AudioPacketAccessor.h"

#include <cstring>

#include "common/errors/Assert.h"

namespace qrn { namespace media { namespace decoder { namespace vorbis {

namespace {

// 255 bytes still fit width 1, 256 need width 2, and 65536 need width 3.
uint8_t widthFor(uint32_t size)
{
    return size < 256 ? 1 : size <= 65535 ? 2 : 3;
}

} // namespace

uint32_t getMaxPacketCount(uint8_t width)
{
    switch (width) {
    case 1: return 32;
    case 2: return 16;
    case 3: return 8;
    default: return 0;
    }
}

void AudioPacketAccessor::set(PacketContainer* container)
{
    // Setting the container already held keeps the read position; to start again at its first
    // packet, clear() has to come first.
    if (container == m_Container)
        return;
    m_Container = container;
    m_CurrentData = container != nullptr ? container->m_Data : nullptr;
    m_Index = 0;
}

uint32_t AudioPacketAccessor::sizeAt(uint32_t index) const
{
    uint8_t width = m_Container->getWidth();
    // Makes a full area end like a partly filled one: with 32 one-byte sizes there is no stored
    // zero, so index 32 reads as 0. Width 0, a cleared container, holds nothing and gives 0 at
    // once.
    if (index >= getMaxPacketCount(width))
        return 0;
    const uint8_t* area = m_Container->m_Sizes;
    switch (width) {
    case 1: return area[index];
    case 2: { uint16_t v; std::memcpy(&v, area + 2 * index, 2); return v; }
    default: { uint32_t v; std::memcpy(&v, area + 4 * index, 4); return v; }
    }
}

void AudioPacketAccessor::setSize(uint32_t packetindex, uint32_t size)
{
    uint8_t width = m_Container->getWidth();
    QRN_ASSERT_FATAL(packetindex < getMaxPacketCount(width));
    uint8_t* area = m_Container->m_Sizes;
    if (width == 1) {
        area[packetindex] = static_cast<uint8_t>(size);
    } else if (width == 2) {
        uint16_t v = static_cast<uint16_t>(size);
        std::memcpy(area + 2 * packetindex, &v, 2);
    } else {
        std::memcpy(area + 4 * packetindex, &size, 4);
    }
}

uint32_t AudioPacketAccessor::packetCount() const
{
    uint32_t n = 0;
    while (sizeAt(n) != 0)
        ++n;
    return n;
}

void AudioPacketAccessor::widen(uint8_t width)
{
    if (width <= m_Container->getWidth())
        return;
    // The sizes are copied out before the flags change, because sizeAt() and setSize() both take
    // the entry layout from the width. The area is zeroed so that no old byte reads as a further
    // size.
    uint32_t count = packetCount();
    uint32_t sizes[32];
    for (uint32_t i = 0; i < count; ++i)
        sizes[i] = sizeAt(i);
    std::memset(m_Container->m_Sizes, 0, sizeof m_Container->m_Sizes);
    m_Container->m_Flags = static_cast<uint8_t>((m_Container->m_Flags & ~PacketContainer::WidthMask) | width);
    for (uint32_t i = 0; i < count; ++i)
        setSize(i, sizes[i]);
}

uint32_t AudioPacketAccessor::getSize() const
{
    QRN_ASSERT_FATAL(hasValidContainer());
    return sizeAt(m_Index);
}

uint8_t* AudioPacketAccessor::getBuffer() const
{
    QRN_ASSERT_FATAL(hasValidContainer());
    return m_CurrentData;
}

int64_t AudioPacketAccessor::getGranulePos() const
{
    QRN_ASSERT_FATAL(hasValidContainer());
    return m_Container->m_GranulePosition;
}

uint64_t AudioPacketAccessor::getPagePosition() const
{
    QRN_ASSERT_FATAL(hasValidContainer());
    return m_Container->m_PagePosition;
}

uint8_t AudioPacketAccessor::getEOS() const
{
    QRN_ASSERT_FATAL(hasValidContainer());
    // The flag belongs to the container, so it is reported just for the packet with no size after
    // it.
    bool last = sizeAt(m_Index + 1u) == 0;
    return (m_Container->m_Flags & PacketContainer::EndOfStream) != 0 && last ? 4 : 0;
}

bool AudioPacketAccessor::next()
{
    QRN_ASSERT_FATAL(hasValidContainer());
    uint32_t size = sizeAt(m_Index);
    if (sizeAt(m_Index + 1u) != 0) {
        ++m_Index;
        m_CurrentData += size;
        return true;
    }
    // After the last packet the accessor lets go of the container, and the getters assert until
    // set() is called again.
    clear();
    return false;
}

uint32_t AudioPacketAccessor::getContainerBufferSize() const
{
    QRN_ASSERT_FATAL(hasValidContainer());
    uint32_t total = 0;
    for (uint32_t i = 0; sizeAt(i) != 0; ++i)
        total += sizeAt(i);
    return total;
}

bool AudioPacketAccessor::append(int64_t granulePosition, uint64_t pagePosition, uint8_t* data,
                                 uint32_t size, bool endOfStream)
{
    if (size == 0 || data == nullptr || m_Container == nullptr)
        return false;
    PacketContainer& c = *m_Container;
    uint8_t needed = widthFor(size);
    uint32_t index = 0;
    // An empty container takes its pages, data start and width from this first packet; assigning
    // the flags also drops an old end-of-stream mark.
    if (c.getWidth() == 0 || sizeAt(0) == 0) {
        c.m_GranulePosition = granulePosition;
        c.m_PagePosition = pagePosition;
        c.m_Data = data;
        c.m_Flags = needed;
        std::memset(c.m_Sizes, 0, sizeof c.m_Sizes);
        m_CurrentData = data;
        m_Index = 0;
    } else {
        index = packetCount();
        // The count is checked against the wider layout before anything is changed. Ten small
        // packets and one of 300 bytes fit width 2, which holds 16; with one of 70000 bytes width
        // 3 holds 8, so the packet is refused.
        uint8_t width = needed > c.getWidth() ? needed : c.getWidth();
        if (c.m_GranulePosition != granulePosition || c.m_PagePosition != pagePosition ||
            c.m_Data + getContainerBufferSize() != data || index >= getMaxPacketCount(width))
            return false;
        widen(width);
    }
    setSize(index, size);
    if (endOfStream)
        c.m_Flags |= PacketContainer::EndOfStream;
    return true;
}

}}}}
