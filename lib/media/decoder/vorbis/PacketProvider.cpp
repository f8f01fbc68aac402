/*
 * Reads Ogg packets into a ring buffer and queues them in containers for the player.
 * bufferDataStep() gets free ring space from getPacketBuffer(), lets the depacketizer fill it,
 * uses the third packet to set up the Vorbis decoder and groups later ones through
 * processAudioPacket() until a container is committed. The player takes containers with
 * getNextPacket() and gives their bytes back with releaseAudioPacket(). Queue, ring pointers,
 * pending packet and seek target are shared under one mutex, which is let go during the file read.
 * parseMetadata() has to run before the worker is started.
 */
#include "lib/media/decoder/vorbis/PacketProvider.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstring>
#include <exception>

#include "common/errors/Assert.h"
#include "common/system/Mutex.h"
#include "lib/media/decoder/QualitySignal.h"
#include "lib/media/demux/FormatError.h"
#include "lib/media/demux/IOError.h"
#include "lib/media/demux/SequentialReader.h"

namespace qrn { namespace media { namespace decoder { namespace vorbis {

using qrn::common::system::MutexGuard;
using qrn::common::system::MutexRelease;
using qrn::common::types::BufferDescriptor;
using qrn::media::demux::ogg::OggDepacketizer;
using qrn::media::demux::ogg::OggPacket;

namespace {

void putLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The smallest n with 2^n >= v: 2048 gives 11, while 0 and 1 give 0.
uint8_t log2Of(uint32_t v)
{
    uint8_t n = 0;
    while ((1u << n) < v)
        ++n;
    return n;
}

int headerIn(vorbis_info* info, vorbis_comment* comment, uint8_t* data, uint32_t size, bool first)
{
    ogg_packet op;
    std::memset(&op, 0, sizeof op);
    op.packet = data;
    op.bytes = size;
    // libvorbis accepts the identification header only in a packet marked as the beginning of the
    // stream.
    op.b_o_s = first ? 1 : 0;
    return vorbis_synthesis_headerin(info, comment, &op);
}

} // namespace

// The ring starts empty, with the write pointer at its start and the live start at its end, so the
// whole ring counts as free. A container is committed once it holds more than 1/32 of the ring:
// with 65536 bytes, more than 2048.
PacketProvider::PacketProvider(qrn::media::demux::Reader* file, uint8_t* ring, uint32_t ringSize,
                               BufferDescriptor<char> textBuffer, qrn::media::common::Loggable* owner)
    : m_FileReader(file), m_Parser(file, textBuffer), m_Ring(ring), m_RingSize(ringSize), m_WritePointer(ring),
      m_LiveStart(ring + ringSize), m_AveragePacketSize(1), m_SeekTarget(-1), m_FirstPacketNumber(-1),
      m_CommitThreshold(ringSize / 32), m_HasPending(false), m_LastGranule(-1), m_Owner(owner)
{
    QRN_ASSERT_FATAL(ringSize == 0 || ring != NULL);
    vorbis_info_init(&m_VorbisInfo);
    m_WriteAccessor.set(&m_PacketQueue.writeSlot());
}

PacketProvider::~PacketProvider()
{
    vorbis_info_clear(&m_VorbisInfo);
}

bool PacketProvider::isUsable()
{
    MutexGuard guard(getMutex());
    return m_Parser.isValid();
}

// There is no flag of its own for this: the parser's validity decides, and once it is gone
// bufferDataStep() returns ps_Kept.
void PacketProvider::markUnusable()
{
    MutexGuard guard(getMutex());
    m_Parser.invalidate();
}

int64_t PacketProvider::getFirstPacketNumber()
{
    MutexGuard guard(getMutex());
    return m_FirstPacketNumber;
}

// Returns the copy taken under the lock after each read, since the depacketizer itself may be at
// work in bufferDataStep() with the mutex released.
uint64_t PacketProvider::getLogicalPosition()
{
    MutexGuard guard(getMutex());
    return m_LogicalPosition;
}

uint32_t PacketProvider::getUsedRingBytes()
{
    MutexGuard guard(getMutex());
    return usedBytes();
}

// Live data runs from m_LiveStart to m_WritePointer and may wrap. In a ring of 1000 with the live
// start at 700 and the write pointer at 200, 200 + 1000 - 700 = 500 bytes are used, including any
// tail skipped at the wrap.
uint32_t PacketProvider::usedBytes() const
{
    if (m_WritePointer == m_LiveStart)
        return 0;
    if (m_WritePointer > m_LiveStart)
        return static_cast<uint32_t>(m_WritePointer - m_LiveStart);
    return static_cast<uint32_t>(m_WritePointer + m_RingSize - m_LiveStart);
}

// Ring bytes can belong to queued containers, to the pending packet or to the container still
// being filled. Just when all three are empty may getPacketBuffer() reset the ring pointers.
bool PacketProvider::anyLive()
{
    return m_PacketQueue.hasFilledSlots() || m_HasPending || m_WriteAccessor.hasPacket();
}

bool PacketProvider::parseMetadata()
{
    QRN_ASSERT_FATAL(!BackgroundDataProvider::isRunning());
    MutexGuard guard(getMutex());
    try {
        m_Parser.parse();
        m_LogicalPosition = m_Parser.getDepacketizer().getLogicalPosition();
        // One step is run here, so that success also means the setup header was accepted and the
        // first container is queued.
        if (m_Parser.isValid() && (!canProcess() || bufferDataStep() != ps_Produced))
            m_Parser.invalidate();
        if (m_Parser.isValid()) {
            // The last granule is searched with a reader of its own, so that
            // production goes on where it stands.
            uint64_t size = m_Parser.getFileSize();
            // The search begins 4096 bytes before the end and goes back 8192 at a time, at most to
            // 195920 bytes before the end. For a file of 1000000 bytes it starts at 995904, then
            // 987712, and makes its last try at 804080. A file of up to 4096 bytes gets one try
            // from 0.
            uint64_t floor = size > 195920 ? size - 195920 : 0;
            uint64_t start = size > 4096 ? size - 4096 : 0;
            for (;;) {
                qrn::media::demux::SequentialReader source(m_FileReader, static_cast<int64_t>(start),
                                                           static_cast<int64_t>(size - start));
                OggDepacketizer depacketizer(&source);
                depacketizer.findLastGranule(start, 8192);
                m_LastGranule = depacketizer.getLastGranule();
                if (m_LastGranule >= 0 || start <= floor)
                    break;
                start = start >= floor + 8192 ? start - 8192 : floor;
            }
            if (m_LastGranule < 0)
                m_Parser.invalidate();
        }
    } catch (const qrn::media::demux::IOError&) {
        // A read error goes to the caller and leaves the parser valid; the other exceptions caught
        // below mark the file as unusable.
        throw;
    } catch (const std::exception& e) {
        m_Owner->logLevel(4, "PacketProvider::parseMetadata: %s", e.what());
        m_Parser.invalidate();
    }
    return m_Parser.isValid();
}

// Gives the oldest queued container, or null when two rounds of processOrWait() bring none. The
// slot stays in the queue, so calling again returns the same one until releaseAudioPacket() or a
// seek removes it.
PacketContainer* PacketProvider::getNextPacket()
{
    {
        MutexGuard guard(getMutex());
        if (m_PacketQueue.hasFilledSlots())
            return &m_PacketQueue.readSlot();
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!processOrWait())
            break;
        MutexGuard guard(getMutex());
        if (m_PacketQueue.hasFilledSlots())
            return &m_PacketQueue.readSlot();
    }
    // A last look, because a container may have been queued even though processOrWait() returned
    // false.
    MutexGuard guard(getMutex());
    return m_PacketQueue.hasFilledSlots() ? &m_PacketQueue.readSlot() : nullptr;
}

void PacketProvider::releaseAudioPacket()
{
    MutexGuard guard(getMutex());
    QRN_ASSERT_FATAL(m_PacketQueue.hasFilledSlots());
    AudioPacketAccessor reader;
    reader.set(&m_PacketQueue.readSlot());
    // Frees all packets of the container at once. The end is worked out before clear(), which
    // wipes the data pointer and the sizes. The live start moves to the end of the freed bytes,
    // not to the next container, so a tail skipped at a wrap counts as used until the next
    // release.
    m_LiveStart = m_PacketQueue.readSlot().m_Data + reader.getContainerBufferSize();
    m_PacketQueue.readSlot().clear();
    ++m_PacketQueue.m_Read;
}

// Moves production to a byte offset and drops everything queued. While the worker is active the
// move is left to it, since its step may be reading with the mutex released; otherwise it is made
// here. Offsets outside the file are refused, and the file size itself is allowed.
bool PacketProvider::seekTo(int64_t offset)
{
    {
        MutexGuard guard(getMutex());
        if (offset < 0 || static_cast<uint64_t>(offset) > m_Parser.getFileSize())
            return false;
        if (static_cast<uint64_t>(offset) == m_LogicalPosition &&
            !anyLive())
            return true;
    }
    if (!isSynchronous() && isRunning() && !isRunningPaused()) {
        {
            MutexGuard guard(getMutex());
            m_SeekTarget = offset;
        }
        for (;;) {
            {
                MutexGuard guard(getMutex());
                // bufferDataStep() sets the target back to -1 once it has moved, which is the sign
                // waited for here.
                if (m_SeekTarget < 0)
                    break;
            }
            if (!processOrWait())
                break;
        }
        {
            MutexGuard guard(getMutex());
            if (m_SeekTarget < 0) {
                resetProcessState();
                return true;
            }
        }
        // The worker produces no more (the end, a stall, no room): it leaves
        // its step at once and pauses or ends; then the move is made here.
        while (isRunning() && !isRunningPaused())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    MutexGuard guard(getMutex());
    // Cleared before the move, so that a later step does not carry out the same seek again.
    m_SeekTarget = -1;
    reposition(static_cast<uint64_t>(offset));
    resetProcessState();
    return true;
}

void PacketProvider::reposition(uint64_t offset)
{
    // The accessor is cleared first because set() ignores a container it already holds, and the
    // write slot may be the same one afterwards. The ring pointers are left alone: with nothing
    // live, the next getPacketBuffer() resets them.
    m_WriteAccessor.clear();
    while (m_PacketQueue.hasFilledSlots()) {
        m_PacketQueue.readSlot().clear();
        ++m_PacketQueue.m_Read;
    }
    m_PacketQueue.writeSlot().clear();
    m_WriteAccessor.set(&m_PacketQueue.writeSlot());
    m_PendingPacket.clear();
    m_HasPending = false;
    // The first audio packet after the move sets this again.
    m_FirstPacketNumber = -1;
    m_Parser.setPosition(offset);
    m_LogicalPosition = m_Parser.getDepacketizer().getLogicalPosition();
}

// A seek target still waiting decides over the present position: one before the end of the file
// makes the provider unfinished again. Takes no lock itself.
bool PacketProvider::isFinished()
{
    // Packets still held by the producer are handed over by a further step.
    if (m_SeekTarget < 0)
        return m_LogicalPosition >= m_Parser.getFileSize() &&
               !m_HasPending && !m_WriteAccessor.hasPacket();
    return m_SeekTarget > 0 && static_cast<uint64_t>(m_SeekTarget) >= m_Parser.getFileSize();
}

// The fuller of ring and queue counts, as either one can stop production. The 16-bit cast takes
// the difference modulo 65536: a write count of 2 and a read count of 65534 give 4 slots. A ring
// of size 0 reports full, which also avoids dividing by zero.
uint32_t PacketProvider::getFillLevel()
{
    if (m_RingSize == 0)
        return 100;
    uint64_t ring = uint64_t(usedBytes()) * 100 / m_RingSize;
    uint64_t queue = uint64_t(uint16_t(m_PacketQueue.m_Write - m_PacketQueue.m_Read)) * 100 / QueueSize;
    return static_cast<uint32_t>(std::max(ring, queue));
}

bool PacketProvider::canProcess()
{
    // A seek can go ahead even with queue and ring full, because reposition() empties them first.
    if (m_SeekTarget >= 0)
        return true;
    if (!m_PacketQueue.hasFreeSlots())
        return false;
    // This check has side effects: getPacketBuffer() may reset the ring pointers or move the
    // pending packet, so the mutex must be held.
    return getPacketBuffer().getSize() > 0;
}

bool PacketProvider::canProduce()
{
    // Asked while the worker runs paused, so the state is read directly: the
    // getter of the last state is only for a provider back from the worker.
    MutexGuard guard(getMutex());
    return canContinue() && canProcess();
}

// Returns one unbroken free area of the ring, or an empty descriptor if none is large enough. An
// incomplete packet has to continue in one piece, so it either stays where it is with room to grow
// or is copied to the start of the new area.
BufferDescriptor<uint8_t> PacketProvider::getPacketBuffer()
{
    if (!anyLive()) {
        m_WritePointer = m_Ring;
        m_LiveStart = m_Ring + m_RingSize;
    }
    uint8_t* ringEnd = m_Ring + m_RingSize;
    uint32_t pendingSize = m_HasPending ? m_PendingPacket.m_Data.getSize() : 0;
    // A pending packet needs its own size plus 255 bytes, the largest Ogg segment. Otherwise the
    // estimate is 4/3 of the average packet, at least 255 and at most a third of the ring: an
    // average of 600 asks for 800 in a ring of 65536.
    uint32_t needed = pendingSize > 0 ? pendingSize + 255
                                      : std::min(std::max(255u, 4 * m_AveragePacketSize / 3), m_RingSize / 3);
    bool incomplete = m_HasPending && !m_PendingPacket.m_IsComplete;
    // The packet can grow in place up to the live data if it lies in the free gap before it, or up
    // to the ring's end if it lies behind the live data.
    if (incomplete && pendingSize > 0) {
        uint8_t* start = m_PendingPacket.m_Data.getData();
        uint8_t* end = start + pendingSize;
        uint8_t* limit = nullptr;
        if (end <= m_LiveStart && start < m_LiveStart && start >= m_WritePointer)
            limit = m_LiveStart;
        else if (start > m_LiveStart && end <= ringEnd)
            limit = ringEnd;
        if (limit != nullptr && static_cast<uint32_t>(limit - start) > needed)
            return BufferDescriptor<uint8_t>(start, static_cast<uint32_t>(limit - start));
    }
    uint8_t* areaStart = nullptr;
    uint32_t areaSize = 0;
    if (m_WritePointer < m_LiveStart) {
        areaStart = m_WritePointer;
        areaSize = static_cast<uint32_t>(m_LiveStart - m_WritePointer);
        if (areaSize == m_RingSize && !m_HasPending)
            needed = std::min(needed, areaSize - 1);
    } else if (m_WritePointer > m_LiveStart) {
        // Free space is the tail and the part before the live data. The tail is used while it is
        // large enough; otherwise writing wraps to the ring's start and the tail stays unused for
        // this round.
        if (static_cast<uint32_t>(ringEnd - m_WritePointer) > needed) {
            areaStart = m_WritePointer;
            areaSize = static_cast<uint32_t>(ringEnd - m_WritePointer);
        } else {
            areaStart = m_Ring;
            areaSize = static_cast<uint32_t>(m_LiveStart - m_Ring);
        }
    }
    if (areaStart == nullptr || areaSize <= needed)
        return BufferDescriptor<uint8_t>();
    if (incomplete && pendingSize > 0) {
        QRN_ASSERT_FATAL(m_PendingPacket.m_Data.getSize() < areaSize);
        // Old and new place may overlap, hence memmove. The descriptor must follow, as the
        // depacketizer appends behind the bytes it names.
        std::memmove(areaStart, m_PendingPacket.m_Data.getData(), pendingSize);
        m_PendingPacket.m_Data = BufferDescriptor<uint8_t>(areaStart, pendingSize);
    }
    return BufferDescriptor<uint8_t>(areaStart, areaSize);
}

void PacketProvider::storePacket(const OggPacket& packet)
{
    m_WritePointer = packet.m_Data.getData() + packet.m_Data.getSize();
    // A running average that gives the new packet a quarter of the weight: an average of 400 and a
    // packet of 800 give 500.
    m_AveragePacketSize = (3 * m_AveragePacketSize + packet.m_Data.getSize()) / 4;
}

// Hands the open container to the player and opens the next slot. With the queue full the accessor
// is left without a container, and bufferDataStep() attaches one after a slot is freed.
void PacketProvider::commitWriteContainer()
{
    ++m_PacketQueue.m_Write;
    if (m_PacketQueue.hasFreeSlots()) {
        m_PacketQueue.writeSlot().clear();
        m_WriteAccessor.set(&m_PacketQueue.writeSlot());
    } else {
        m_WriteAccessor.clear();
    }
}

bool PacketProvider::appendPacket(const OggPacket& packet)
{
    // A packet may span several pages; the last one, where it ends, supplies the granule and page
    // position.
    const auto& page = packet.m_Pages[packet.m_PageCount > 0 ? packet.m_PageCount - 1 : 0];
    return m_WriteAccessor.append(page.m_GranulePosition, page.m_PagePosition, packet.m_Data.getData(),
                                  packet.m_Data.getSize(), (packet.m_Flags & OggPacket::FlagLastPage) != 0);
}

// Returns true when the step should end because a container was committed, and false when reading
// should go on. A packet that finds the queue full is kept as pending, to be the first of the next
// container.
bool PacketProvider::processAudioPacket(OggPacket& packet)
{
    m_HasPending = false;
    if (!packet.m_IsComplete) {
        m_PendingPacket = packet;
        m_HasPending = true;
        return false;
    }
    if (packet.m_Data.isEmpty()) {
        // Read on from the next page.
        m_Parser.setPosition(m_LogicalPosition);
        return false;
    }
    if (m_FirstPacketNumber == -1)
        m_FirstPacketNumber = packet.m_PacketNumber;
    if (appendPacket(packet)) {
        if (m_WriteAccessor.getContainerBufferSize() <= m_CommitThreshold) {
            storePacket(packet);
            // A waiting player gets the container at once, however small; otherwise it stays open
            // to collect more packets.
            if (isConsumerWaiting()) {
                commitWriteContainer();
                return true;
            }
            return false;
        }
        commitWriteContainer();
        storePacket(packet);
        return true;
    }
    // The packet did not fit the open container, for example because it ends on another page, so
    // that one is closed and the packet starts a new one.
    if (m_WriteAccessor.hasPacket())
        commitWriteContainer();
    if (!m_PacketQueue.hasFreeSlots()) {
        m_PendingPacket = packet;
        m_HasPending = true;
        // The write pointer has to pass the kept packet too, or the next area handed out would
        // overwrite it.
        storePacket(packet);
        return true;
    }
    bool success = appendPacket(packet);
    QRN_ASSERT_FATAL(success);
    storePacket(packet);
    return true;
}

bool PacketProvider::readSetupHeader(OggPacket& packet)
{
    const auto& p = m_Parser;
    if (p.getChannels() > 8 || p.getSampleRate() > 96000)
        return false;
    BufferDescriptor<uint8_t>& data = packet.m_Data;
    if (data.getSize() < 7 || data[0] != 5 || std::memcmp(data.getData() + 1, "vorbis", 6) != 0)
        return false;
    // The decoder takes its setup through its three header packets: the
    // first two are rebuilt from the values read, the third is the packet.
    uint8_t id[30] = {1, 'v', 'o', 'r', 'b', 'i', 's'};
    putLe32(id + 7, p.getVersion());
    id[11] = p.getChannels();
    putLe32(id + 12, p.getSampleRate());
    putLe32(id + 16, p.getBitRateMaximum());
    putLe32(id + 20, p.getBitRateNominal());
    putLe32(id + 24, p.getBitRateMinimum());
    // The low four bits hold the exponent of the short block and the high four that of the long
    // one: 256 and 2048 give 0xB8.
    id[28] = static_cast<uint8_t>(log2Of(p.getBlockSize1()) << 4 | log2Of(p.getBlockSize0()));
    id[29] = 1;
    // An empty comment header: vendor length 0, comment count 0 and the closing framing bit.
    uint8_t comments[16] = {3, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // Drops the setup of an earlier pass, so that reading the headers again starts from an empty
    // structure.
    vorbis_info_clear(&m_VorbisInfo);
    vorbis_info_init(&m_VorbisInfo);
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    bool ok = headerIn(&m_VorbisInfo, &comment, id, sizeof id, true) == 0 &&
              headerIn(&m_VorbisInfo, &comment, comments, sizeof comments, false) == 0 &&
              headerIn(&m_VorbisInfo, &comment, data.getData(), data.getSize(), false) == 0;
    vorbis_comment_clear(&comment);
    data.advance(data.getSize());
    return ok;
}

// Produces until a container is committed or something stops it: no room, the end, an error or an
// invalid parser. Called with the mutex held and a free queue slot, or with a seek target, which
// empties the queue first.
int32_t PacketProvider::bufferDataStep()
{
    if (m_SeekTarget >= 0) {
        reposition(static_cast<uint64_t>(m_SeekTarget));
        m_SeekTarget = -1;
    }
    QRN_ASSERT_FATAL(m_PacketQueue.hasFreeSlots());
    // A commit that filled the queue left no container to write into; the
    // player has freed a slot since.
    if (!m_WriteAccessor.hasValidContainer()) {
        m_PacketQueue.writeSlot().clear();
        m_WriteAccessor.set(&m_PacketQueue.writeSlot());
    }
    // A complete pending packet was kept because the queue was full, so the container just
    // attached is empty and must accept it. Its bytes are already counted by the write pointer.
    if (m_HasPending && m_PendingPacket.m_IsComplete) {
        bool addedPacket = appendPacket(m_PendingPacket);
        QRN_ASSERT_FATAL(addedPacket);
        m_PendingPacket.clear();
        m_HasPending = false;
    }
    int32_t state = ps_Idle;
    bool progress = false;
    bool committed = false;
    for (;;) {
        if (!m_Parser.isValid())
            break;
        if (committed)
            return ps_Produced;
        progress = false;
        BufferDescriptor<uint8_t> area = getPacketBuffer();
        if (area.getSize() == 0)
            break;
        // Copied after getPacketBuffer(), which may have moved the pending bytes.
        OggPacket packet;
        if (m_HasPending)
            packet = m_PendingPacket;
        bool got = false;
        try {
            // The read may take long, so the player can fetch and release containers meanwhile. A
            // release only moves the live start forward and leaves the area being filled
            // untouched.
            MutexRelease release(getMutex());
            got = m_Parser.getDepacketizer().getPacket(area, packet);
        } catch (const qrn::media::demux::IOError& e) {
            m_Owner->logLevel(4, "PacketProvider: read error: %s", e.what());
            state = 3;
            break;
        } catch (const std::exception& e) {
            m_Owner->logLevel(4, "PacketProvider: %s", e.what());
            state = ps_Kept;
            break;
        }
        m_LogicalPosition = m_Parser.getDepacketizer().getLogicalPosition();
        if (!got) {
            // No further packet will come, so an unfinished one is dropped.
            m_HasPending = false;
            state = ps_End;
            break;
        }
        uint32_t number = packet.m_PacketNumber;
        if (number <= 3 && !packet.m_IsComplete) {
            m_PendingPacket = packet;
            m_HasPending = true;
            // Packets 1 and 2 are skipped, as the parser already holds their values; packet 3 sets
            // up the decoder and audio starts at 4. A header still incomplete is kept and
            // continued in the next round.
            progress = true;
        } else if (number <= 2) {
            m_HasPending = false;
            progress = true;
        } else if (number == 3) {
            m_HasPending = false;
            if (!readSetupHeader(packet))
                m_Parser.invalidate();
            progress = true;
        } else {
            committed = processAudioPacket(packet);
            progress = committed;
        }
        if (m_HasPending) {
            // Asks whether the kept packet can take one more segment of 255 bytes. If not, the
            // step stops while releases can still make room; with nothing left to release, the
            // packet is larger than the ring can hold and the file is given up.
            uint32_t room = getPacketBuffer().getSize();
            if (m_PendingPacket.m_IsComplete || m_PendingPacket.m_Data.getSize() + 255 >= room) {
                // Packets held in the queue or the write container make room
                // once the player releases them.
                if (m_PacketQueue.hasFilledSlots() || m_WriteAccessor.hasPacket()) {
                    state = ps_Idle;
                    break;
                }
                if (m_PendingPacket.m_IsComplete)
                    break;
                m_Owner->logLevel(4, "PacketProvider: packet of %u bytes does not fit the ring",
                                  m_PendingPacket.m_Data.getSize());
                m_Parser.invalidate();
                break;
            }
        }
        QualitySignal* quality = getQualitySignal();
        // Each round that leaves the player waiting counts against the quality signal; past its
        // limit, the step stops.
        if (isConsumerWaiting() && quality != nullptr) {
            quality->noteBad();
            if (quality->isLimitExceeded()) {
                state = ps_Kept;
                break;
            }
        }
    }
    int32_t result;
    if (progress || committed) {
        result = ps_Produced;
    } else {
        bool committedNow = false;
        // Hands over a container that is only partly filled. At the end of the file no packet
        // would come to close it, and with the ring full the player could not release the bytes it
        // holds. The end or an error is still what gets reported, ahead of ps_Produced.
        if (m_PacketQueue.hasFreeSlots() && m_WriteAccessor.hasPacket()) {
            commitWriteContainer();
            committedNow = true;
        }
        if (committedNow && state == ps_Idle)
            result = ps_Produced;
        else if (m_HasPending && state == ps_Idle)
            result = ps_Idle;
        else
            result = state;
    }
    if (result == ps_Kept)
        m_Parser.invalidate();
    // An invalid parser overrides progress made in this step, so a refused setup header is
    // reported as ps_Kept and not as ps_Produced.
    if (!m_Parser.isValid())
        return ps_Kept;
    return result;
}

}}}}
