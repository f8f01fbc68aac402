/*
 * Fills and drains the ring between the worker and the player. A run alternates between looking
 * for the next fragment of the wanted stream and copying it, and the player sees the fragment as a
 * slot only once it is complete. The player takes the oldest slot, consumes its bytes in
 * contiguous parts and releases it, which gives the space back. The end of the data and failures
 * travel through the same slots as markers, so the player meets them after the audio queued before
 * them.
 */
#include "lib/media/decoder/wma/ASFSampleStreamProvider.h"

#include <algorithm>
#include <exception>

#include "common/errors/Assert.h"
#include "lib/media/demux/asf/ASFPacketReader.h"

namespace qrn { namespace media { namespace decoder { namespace wma {

using qrn::media::demux::asf::ASFPacketReader;

namespace {
const uint32_t AVAILABLE_AFTER_MS = 5000;
const uint32_t LATE_SLOT_MS = 100;

uint32_t roundUp8(uint32_t n) { return (n + 7u) & ~7u; }
}

ASFSampleStreamProvider::ASFSampleStreamProvider(uint8_t* ring, uint32_t size, ASFPacketReader* reader,
                                                 uint32_t preroll, uint32_t duration, uint8_t streamNumber)
    : m_Ring(ring), m_Size(size), m_Reader(reader), m_Preroll(preroll), m_Duration(duration),
      m_StreamNumber(streamNumber)
{
}

bool ASFSampleStreamProvider::shouldRun() const
{
    // A quarter of the slots free as well as a quarter of the ring: where
    // small fragments fill the slots before the bytes, the worker is posted
    // once per quarter of the slots, not once per slot the player releases.
    const uint16_t filled = static_cast<uint16_t>(m_WriteCount.load() - m_ReadCount.load());
    return m_FillState.load() != fs_Ended && SLOTS - filled >= SLOTS / 4 && freeBytes() >= m_Size / 4;
}

void ASFSampleStreamProvider::reset()
{
    m_Available = false;
    m_FillState = fs_Looking;
    m_WaitingForObjectStart = true;
    m_WriteCount = 0;
    m_ReadCount = 0;
    // The ring is emptied by moving the reading side up to the writing side; a fragment copied in
    // part is given up as well.
    m_ReadOffset = m_WriteOffset;
    m_BytesReleased = m_BytesWritten.load();
    m_ConsumedMs = m_QueuedMs.load();
}

void ASFSampleStreamProvider::run()
{
    try {
        while (!slotsFull() && freeBytes() != 0 && m_FillState.load() != fs_Ended && !m_StopRequested) {
            if (m_FillState.load() == fs_Looking)
                findFragment();
            else
                copyFragment();
        }
    } catch (const std::exception&) {
        // A read threw: the player ends the play with a read failure.
        push(k_ReadFailed, m_SlotBytes, roundUp8(m_SlotBytes) - m_SlotBytes);
        m_FillState = fs_Ended;
    }
    // Set however the run ended: a short file never reaches AVAILABLE_AFTER_MS and a full ring may
    // hold less, and the player would otherwise go on waiting.
    m_Available = true;
}

void ASFSampleStreamProvider::findFragment()
{
    const int32_t r = m_Reader->nextFragment();
    if (r == ASFPacketReader::r_End) {
        push(k_End, 0, 0);
        m_FillState = fs_Ended;
        return;
    }
    if (r != ASFPacketReader::r_Fragment) {
        push(k_Malformed, 0, 0);
        m_FillState = fs_Ended;
        return;
    }
    // The low seven bits are the stream number, the top bit is the key frame flag. After a reset,
    // fragments are skipped until one begins a media object, so that the kit does not start on the
    // tail of one.
    if ((m_Reader->getStreamNumber() & 0x7F) != m_StreamNumber ||
        (m_WaitingForObjectStart && m_Reader->getOffsetIntoMediaObject() != 0))
        return;
    const int64_t size = m_Reader->getFragment().getRemaining();
    // The player gets a slot only when it is complete, so a fragment that exceeds the ring once
    // rounded up to 8 could never be handed over.
    if (static_cast<int64_t>(m_Size) < ((size + 7) & ~static_cast<int64_t>(7))) {
        push(k_Malformed, 0, 0);
        m_FillState = fs_Ended;
        return;
    }
    m_SlotBytes = 0;
    const uint32_t time = m_Reader->getPresentationTime();
    m_PayloadTime = time > m_Preroll ? time - m_Preroll : 0;
    m_WaitingForObjectStart = false;
    m_FillState = fs_Copying;
}

void ASFSampleStreamProvider::copyFragment()
{
    auto& fragment = m_Reader->getFragment();
    // Stops at the end of the ring: with a size of 1000, offset 900 and 400 bytes free, this call
    // takes at most 100 and a later one goes on at offset 0.
    const uint32_t want = std::min(freeBytes(), m_Size - m_WriteOffset);
    const uint32_t got = fragment.read(m_Ring + m_WriteOffset, want);
    if (got != 0) {
        m_SlotBytes += got;
        advanceWrite(got);
        return;
    }
    if (fragment.getRemaining() != 0) {
        // The file ended inside the fragment.
        push(k_End, m_SlotBytes, 0);
        m_FillState = fs_Ended;
        return;
    }
    completeSlot();
}

void ASFSampleStreamProvider::completeSlot()
{
    Slot& s = m_Slots[m_WriteCount.load() % SLOTS];
    s.m_Kind = k_Data;
    s.m_Size = m_SlotBytes;
    const bool first = m_Reader->isFirstFragment();
    s.m_FirstFragment = first;
    s.m_Time = first ? m_PayloadTime : 0;
    s.m_PacketPosition = first ? m_Reader->getPacketStart() : 0;
    s.m_Duration = first ? m_Reader->getPacketDuration() : 0;
    s.m_MediaObjectStart = m_Reader->getOffsetIntoMediaObject() == 0;
    // Keeps the buffered time within the track: with a duration of 10000 and a payload time of
    // 9900, a packet of 250 ms counts for 100.
    if (m_PayloadTime >= m_Duration)
        s.m_Duration = LATE_SLOT_MS;
    else if (m_Duration - m_PayloadTime < s.m_Duration)
        s.m_Duration = m_Duration - m_PayloadTime;
    s.m_Gap = roundUp8(m_SlotBytes) - m_SlotBytes;
    advanceWrite(s.m_Gap);
    m_QueuedMs = m_QueuedMs.load() + s.m_Duration;
    if (!m_Available && m_QueuedMs.load() > AVAILABLE_AFTER_MS)
        m_Available = true;
    m_FillState = fs_Looking;
    m_WriteCount = static_cast<uint16_t>(m_WriteCount.load() + 1);
}

void ASFSampleStreamProvider::push(uint32_t kind, uint32_t size, uint32_t gap)
{
    QRN_ASSERT_FATAL(!slotsFull());
    Slot& s = m_Slots[m_WriteCount.load() % SLOTS];
    s = Slot();
    s.m_Kind = kind;
    s.m_Size = size;
    s.m_Gap = gap;
    advanceWrite(gap);
    m_WriteCount = static_cast<uint16_t>(m_WriteCount.load() + 1);
}

void ASFSampleStreamProvider::advanceWrite(uint32_t n)
{
    m_WriteOffset = (m_WriteOffset + n) % m_Size;
    // The total may wrap at 32 bits; freeBytes() uses only the difference of the two totals, which
    // stays right.
    m_BytesWritten = m_BytesWritten.load() + n;
}

ASFSampleStreamProvider::Slot& ASFSampleStreamProvider::getPacket()
{
    QRN_ASSERT_FATAL(hasFilledSlots());
    return m_Slots[m_ReadCount.load() % SLOTS];
}

uint32_t ASFSampleStreamProvider::getPacketData(const uint8_t** data)
{
    QRN_ASSERT_FATAL(hasFilledSlots());
    *data = m_Ring + m_ReadOffset;
    // A slot that wraps comes in two parts: 250 bytes at offset 900 of a ring of 1000 give 100,
    // then 150 after those are consumed.
    return std::min(m_Size - m_ReadOffset, getPacket().m_Size);
}

void ASFSampleStreamProvider::consumePacketData(uint32_t amount)
{
    QRN_ASSERT_FATAL(hasFilledSlots());
    QRN_ASSERT_FATAL(amount <= getPacket().m_Size);
    getPacket().m_Size -= amount;
    m_ReadOffset = (m_ReadOffset + amount) % m_Size;
    // From here on the worker may overwrite these bytes, so the caller must be done with them.
    m_BytesReleased = m_BytesReleased.load() + amount;
}

void ASFSampleStreamProvider::releasePacket()
{
    QRN_ASSERT_FATAL(hasFilledSlots());
    const Slot& s = getPacket();
    m_ConsumedMs += s.m_Duration;
    m_ReadOffset = (m_ReadOffset + s.m_Size + s.m_Gap) % m_Size;
    m_BytesReleased = m_BytesReleased.load() + s.m_Size + s.m_Gap;
    // Advanced last, since the worker may then refill the slot that s refers to.
    m_ReadCount = static_cast<uint16_t>(m_ReadCount.load() + 1);
}

}}}}
