/*
 * Cuts a stream of Ogg pages into packets with a small state machine: search for a page header,
 * read its segment table, then take the body segment by segment until the table is used up and the
 * search starts again. getPacket copies segments to the caller, while skipPacketBytes passes over
 * them; both advance the same page state, read buffer and packet counter. The source is read
 * ahead, so its position is m_RunLength bytes past the next byte to be parsed. A long packet is
 * fetched by calling getPacket again with the same OggPacket, which also records the pages its
 * bytes came from.
 */
#include "lib/media/demux/ogg/OggDepacketizer.h"

#include <algorithm>
#include <cstring>

#include "common/errors/Assert.h"
#include "lib/media/demux/FormatError.h"
#include "lib/media/demux/Sequence.h"

namespace qrn { namespace media { namespace demux { namespace ogg {

using qrn::common::types::BufferDescriptor;

const uint8_t OggDepacketizer::OggSyncWord[6] = {'O', 'g', 'g', 'S', 0, 0};

namespace {

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

int64_t le64(const uint8_t* p)
{
    return static_cast<int64_t>(uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32);
}

} // namespace

OggDepacketizer::OggDepacketizer(Sequence* source)
    : m_Source(source), m_StreamPosition(0), m_PageStart(0),
      m_SyncSearchLimit(DefaultSyncSearchLimit), m_Run(m_ReadBuffer), m_RunLength(0),
      m_PacketCounter(1), m_LastGranule(-1)
{
}

// Drops the bytes read ahead but does not move the source. The known serial number survives, so a
// page of another stream is still refused after a seek. Packet numbers start again only at
// position 0; elsewhere they run on.
void OggDepacketizer::reset(uint64_t position)
{
    m_StreamPosition = position;
    m_PageStart = position;
    if (position == 0)
        m_PacketCounter = 1;
    m_Page.m_State = OggPage::Searching;
    m_Run = m_ReadBuffer;
    m_RunLength = 0;
}

// Makes at least min bytes available at m_Run. A min above ReadBufferSize could never be met; the
// callers ask for 27 or at most 255. On false, the bytes that did arrive stay in the buffer.
bool OggDepacketizer::fill(uint32_t min)
{
    // Counts from the last page header found. By default the limit is 3 × 65307 = 195921 bytes,
    // more than the largest page and a full read buffer together, so a well-formed page does not
    // reach it.
    if (m_StreamPosition - m_PageStart > m_SyncSearchLimit)
        throw FormatError("Couldn't find Ogg sync word.");
    if (m_RunLength >= min)
        return true;
    // Moves the unread bytes to the front to make room behind them; the two areas can overlap.
    std::memmove(m_ReadBuffer, m_Run, m_RunLength);
    m_Run = m_ReadBuffer;
    while (m_RunLength < min) {
        uint32_t got = m_Source->read(m_ReadBuffer + m_RunLength, ReadBufferSize - m_RunLength);
        if (got == 0)
            break;
        m_RunLength += got;
        m_StreamPosition += got;
    }
    return m_RunLength >= min;
}

void OggDepacketizer::parseHeader(uint64_t pagePosition)
{
    QRN_ASSERT_FATAL(m_RunLength >= HeaderSize);
    m_Page.m_Flags = m_Run[5];
    m_Page.m_GranulePosition = le64(m_Run + 6);
    uint32_t serial = le32(m_Run + 14);
    m_Page.m_BodyConsumed = 0;
    m_Page.m_SegmentCount = m_Run[26];
    m_Page.m_PagePosition = pagePosition;
    if (m_Page.m_SegmentCount == 0) {
        // An empty page: keep searching inside its header.
        drop(1);
        return;
    }
    // The first page with segments fixes the serial number that later ones must carry.
    if (!m_Page.m_SerialKnown) {
        m_Page.m_Serial = serial;
        m_Page.m_SerialKnown = true;
    } else if (m_Page.m_Serial != serial) {
        throw FormatError("Ogg stream is muxed");
    }
    m_Page.m_State = OggPage::SegmentTablePending;
    drop(HeaderSize);
}

// Records that the packet's bytes from its present size on come from the current page, starting at
// m_BodyConsumed. It must therefore run before a segment of that page is appended.
void OggDepacketizer::addPage(OggPacket& packet) const
{
    OggPacketPage entry{m_Page.m_GranulePosition, m_Page.m_PagePosition, m_Page.m_BodyConsumed,
                        packet.m_Data.getSize()};
    if (packet.m_PageCount > 0) {
        OggPacketPage& last = packet.m_Pages[packet.m_PageCount - 1];
        // A read that resumes on the page where the last one stopped needs no second entry.
        if (last.m_PagePosition == entry.m_PagePosition)
            return;
        if (last.m_PacketOffset == entry.m_PacketOffset) {
            // The packet took nothing from that page.
            last = entry;
            return;
        }
    }
    if (packet.m_PageCount < OggPacket::MaxPages)
        packet.m_Pages[packet.m_PageCount++] = entry;
}

// Makes the unconsumed bytes and their page entries start at offset 0 of the destination. With
// entries at packet offsets 0, 100 and 300 and 150 bytes consumed, the first goes, the second
// moves 50 bytes into its page body at offset 0, and the third gets offset 150.
void OggDepacketizer::rebase(BufferDescriptor<uint8_t>& destination, OggPacket& packet)
{
    uint32_t keep = packet.m_Data.getSize();
    if (keep == 0) {
        packet.m_PageCount = 0;
        packet.m_Data = BufferDescriptor<uint8_t>();
        return;
    }
    QRN_ASSERT_FATAL(keep <= destination.getSize());
    uint32_t consumed = packet.consumedBytes();
    // Keep the pages from the one that holds the first unconsumed byte on.
    uint32_t first = 0;
    while (first + 1 < packet.m_PageCount && packet.m_Pages[first + 1].m_PacketOffset <= consumed)
        ++first;
    uint32_t kept = 0;
    for (uint32_t i = first; i < packet.m_PageCount; ++i) {
        OggPacketPage page = packet.m_Pages[i];
        if (page.m_PacketOffset < consumed) {
            page.m_BodyOffset += consumed - page.m_PacketOffset;
            page.m_PacketOffset = 0;
        } else {
            page.m_PacketOffset -= consumed;
        }
        packet.m_Pages[kept++] = page;
    }
    packet.m_PageCount = kept;
    // The held bytes may already lie in this same buffer, hence memmove.
    std::memmove(destination.getData(), packet.m_Data.getData(), keep);
    packet.m_Data = BufferDescriptor<uint8_t>(destination.getData(), keep);
    // New segments now land directly behind the kept bytes, which lets getPacket join them into
    // one range.
    destination.advance(keep);
}

bool OggDepacketizer::getPacket(BufferDescriptor<uint8_t>& destination, OggPacket& packet)
{
    // A complete packet must be consumed in full before the next one is asked for.
    QRN_ASSERT_FATAL(packet.m_Data.isEmpty() || !packet.m_IsComplete);
    rebase(destination, packet);
    packet.m_PacketNumber = m_PacketCounter;
    packet.m_IsComplete = false;
    // Covers a read that resumes inside a page. If that page is already used up, the next page's
    // entry takes the place of this one.
    if (m_Page.m_State != OggPage::Searching || m_Page.m_SegmentCount != 0)
        addPage(packet);

    for (;;) {
        if (m_Page.m_State == OggPage::Searching) {
            if (!fill(HeaderSize))
                break;
            // Five bytes only: the sixth byte of a header holds the flags, which vary from page to
            // page.
            if (std::memcmp(m_Run, OggSyncWord, 5) != 0) {
                drop(1);
                continue;
            }
            // Taken before parseHeader, which drops bytes and so shifts this difference.
            uint64_t position = m_StreamPosition - m_RunLength;
            m_PageStart = position;
            parseHeader(position);
            if (m_Page.m_State != OggPage::Searching)
                addPage(packet);
        } else if (m_Page.m_State == OggPage::SegmentTablePending) {
            if (!fill(m_Page.m_SegmentCount))
                break;
            std::memcpy(m_Page.m_Lacing, m_Run, m_Page.m_SegmentCount);
            drop(m_Page.m_SegmentCount);
            m_Page.m_NextSegment = 0;
            m_Page.m_State = OggPage::InBody;
        } else {
            uint32_t length = m_Page.m_Lacing[m_Page.m_NextSegment];
            // The segment stays unread and the packet incomplete, so a later call with more room
            // resumes here. 255 free bytes hold any segment.
            if (destination.getSize() < length)
                return finish(packet);
            if (!fill(length))
                break;
            uint8_t* target = destination.getData();
            if (length > 0)
                std::memcpy(target, m_Run, length);
            drop(length);
            destination.advance(length);
            m_Page.m_BodyConsumed += length;
            if (++m_Page.m_NextSegment == m_Page.m_SegmentCount)
                m_Page.m_State = OggPage::Searching;
            if (packet.m_Data.isEmpty())
                packet.m_Data = BufferDescriptor<uint8_t>(target, length);
            else if (packet.m_Data.getData() + packet.m_Data.getSize() == target)
                packet.m_Data = BufferDescriptor<uint8_t>(packet.m_Data.getData(),
                                                          packet.m_Data.getSize() + length);
            // A segment of 255 means that the packet goes on, if need be on the next page; a
            // shorter one ends it. A packet of 510 bytes is thus stored as 255, 255, 0.
            if (length < 255) {
                packet.m_IsComplete = true;
                return finish(packet);
            }
        }
    }
    packet.clear();
    return false;
}

bool OggDepacketizer::finish(OggPacket& packet)
{
    packet.m_HeldBytes = packet.m_Data.getSize();
    packet.m_Flags = m_Page.m_Flags;
    // The flag stays only once the page has no segments left: of two packets on the last page,
    // just the second carries it.
    if (m_Page.m_State == OggPage::InBody)
        packet.m_Flags &= static_cast<uint8_t>(~OggPacket::FlagLastPage);
    // Parts of a long packet share one number, as only a complete packet moves the counter.
    if (packet.m_IsComplete)
        ++m_PacketCounter;
    return true;
}

uint32_t OggDepacketizer::skipPacketBytes(uint32_t count, OggPacket& packet)
{
    QRN_ASSERT_FATAL(packet.m_Data.isEmpty());
    uint32_t sum = 0;
    // With 255 bytes still allowed, the one-segment read below cannot exceed count.
    while (count - sum >= 255 && !packet.m_IsComplete) {
        if (m_Page.m_State != OggPage::InBody) {
            // Read one segment the normal way: this finds the next page.
            uint8_t segment[255];
            BufferDescriptor<uint8_t> area(segment, sizeof segment);
            if (!getPacket(area, packet))
                return sum;
            sum += packet.m_Data.getSize();
            // The bytes lie in a local array, so the packet must not keep pointing at them.
            packet.m_Data = BufferDescriptor<uint8_t>();
            packet.m_HeldBytes = 0;
            continue;
        }
        while (m_Page.m_State == OggPage::InBody) {
            uint32_t length = m_Page.m_Lacing[m_Page.m_NextSegment];
            // Segments are not split: with count 600 and segments of 255, two are skipped and 510
            // is returned.
            if (length > count - sum)
                return sum;
            uint32_t buffered = std::min(length, m_RunLength);
            drop(buffered);
            if (length > buffered) {
                // Reached only when the read buffer has been emptied, so the source stands exactly
                // at the rest of the segment.
                int64_t skipped = m_Source->skip(length - buffered);
                m_StreamPosition += static_cast<uint64_t>(skipped);
                if (skipped < static_cast<int64_t>(length - buffered)) {
                    // The source ended inside the segment.
                    packet.clear();
                    m_Page.m_State = OggPage::Searching;
                    return sum + buffered + static_cast<uint32_t>(skipped);
                }
            }
            // Kept in step with the skipped bytes, since addPage takes its body offsets from it.
            m_Page.m_BodyConsumed += length;
            sum += length;
            if (++m_Page.m_NextSegment == m_Page.m_SegmentCount)
                m_Page.m_State = OggPage::Searching;
            if (length < 255) {
                packet.m_IsComplete = true;
                // This path does not go through finish, so it counts the packet itself.
                ++m_PacketCounter;
                break;
            }
        }
    }
    packet.m_Data = BufferDescriptor<uint8_t>();
    packet.m_HeldBytes = 0;
    return sum;
}

// Reads through the window packet by packet and looks only at the page entries. The source must
// already stand at `position`. Afterwards the reading position has moved on, so reading elsewhere
// needs another reset. When no page qualifies, m_LastGranule keeps its value.
void OggDepacketizer::findLastGranule(uint64_t position, uint32_t window)
{
    reset(position);
    OggPacket packet;
    OggPacketPage best{-1, 0, 0, 0};
    bool found = false;
    uint8_t area[4096];
    try {
        while (getLogicalPosition() < position + window) {
            m_SyncSearchLimit = static_cast<uint32_t>(m_StreamPosition - position) + ReadBufferSize;
            // The data is not needed; emptying it meets getPacket's precondition and lets the same
            // area be filled again.
            packet.m_Data = BufferDescriptor<uint8_t>();
            BufferDescriptor<uint8_t> destination(area, sizeof area);
            if (!getPacket(destination, packet))
                break;
            if (packet.m_PageCount == 0)
                continue;
            // The page on which the read stopped: its granule counts the
            // samples of the packets completed on it.
            const OggPacketPage& page = packet.m_Pages[packet.m_PageCount - 1];
            if (page.m_GranulePosition >= 0 &&
                (m_LastGranule < 0 || page.m_GranulePosition < m_LastGranule)) {
                best = page;
                found = true;
            }
        }
    } catch (...) {
        // The limit is a member, so it is restored on this way out too, or later reads would run
        // with the changed one.
        m_SyncSearchLimit = DefaultSyncSearchLimit;
        throw;
    }
    if (found && best.m_PagePosition >= position)
        m_LastGranule = best.m_GranulePosition;
    m_SyncSearchLimit = DefaultSyncSearchLimit;
}

}}}}
