// Reads the audio payloads of an ASF file ahead for the WMA player: runs on
// the decoder's worker ("Media_Worker") and copies the fragments of one
// stream into a byte ring (the player's work area), each described by one of
// 64 slots; the player takes the slots on the decoder thread and hands their
// bytes to the WMA decoder kit. The ring needs no lock: the worker writes a
// slot whole before it advances the write counter, and each offset, counter
// and total is written by one thread only. The player moves the packet
// reader, and resets the provider, only while it is off the worker.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/system/Runnable.h"

namespace qrn { namespace media { namespace demux { namespace asf {
class ASFPacketReader;
}}}}

namespace qrn { namespace media { namespace decoder { namespace wma {

class ASFSampleStreamProvider : public qrn::common::system::Runnable {
public:
    static constexpr uint32_t SLOTS = 64;

    enum Kind : uint32_t { k_Data = 0, k_End = 1, k_Malformed = 2, k_ReadFailed = 3 };

    struct Slot {
        uint32_t m_Kind;
        uint32_t m_Size;       // payload bytes not yet consumed
        uint32_t m_Gap;        // bytes after them up to the next multiple of 8
        uint32_t m_Time;       // presentation time less preroll (first fragment)
        int64_t m_PacketPosition; // file position of the packet (first fragment)
        uint32_t m_Duration;   // ms the slot counts for in the buffered time
        bool m_FirstFragment;
        bool m_MediaObjectStart;
    };

    ASFSampleStreamProvider(uint8_t* ring, uint32_t size, qrn::media::demux::asf::ASFPacketReader* reader,
                            uint32_t preroll, uint32_t duration, uint8_t streamNumber);

    // Fills slots until the ring or the slots run out, the data ends or a
    // stop is asked.
    void run() override;

    void stop() { m_StopRequested = true; }
    void resume() { m_StopRequested = false; }
    // After the player moved the packet reader: everything queued is dropped.
    void reset();

    bool isAvailable() const { return m_Available; }
    bool hasFilledSlots() const { return m_WriteCount.load() != m_ReadCount.load(); }
    uint32_t getBufferedMs() const { return m_QueuedMs.load() - m_ConsumedMs; }
    // Worth posting: the data has not ended and at least a quarter of both
    // the slots and the ring bytes are free, so that each run fills a batch.
    bool shouldRun() const;

    // The oldest filled slot.
    Slot& getPacket();
    // Points `data` at the slot's next bytes; returns how many lie there
    // contiguously.
    uint32_t getPacketData(const uint8_t** data);
    void consumePacketData(uint32_t amount);
    void releasePacket();

    ASFSampleStreamProvider(const ASFSampleStreamProvider&) = delete;
    ASFSampleStreamProvider& operator=(const ASFSampleStreamProvider&) = delete;

private:
    enum FillState { fs_Looking = 0, fs_Copying = 1, fs_Ended = 2 };

    uint32_t freeBytes() const { return m_Size - (m_BytesWritten - m_BytesReleased.load()); }
    bool slotsFull() const { return static_cast<uint16_t>(m_WriteCount.load() - m_ReadCount.load()) >= SLOTS; }
    void findFragment();
    void copyFragment();
    // Writes the slot being filled with `kind` and advances the counter.
    void push(uint32_t kind, uint32_t size, uint32_t gap);
    void completeSlot();
    void advanceWrite(uint32_t n);

    uint8_t* m_Ring;
    uint32_t m_Size;
    qrn::media::demux::asf::ASFPacketReader* m_Reader;
    std::atomic<bool> m_StopRequested{false};
    std::atomic<bool> m_Available{false};
    uint32_t m_Preroll;
    uint32_t m_Duration;
    uint8_t m_StreamNumber;
    bool m_WaitingForObjectStart = true;
    uint32_t m_SlotBytes = 0;
    uint32_t m_PayloadTime = 0;

    Slot m_Slots[SLOTS];
    std::atomic<uint16_t> m_WriteCount{0};
    std::atomic<uint16_t> m_ReadCount{0};

    uint32_t m_WriteOffset = 0;
    uint32_t m_ReadOffset = 0;
    std::atomic<uint32_t> m_BytesWritten{0};
    std::atomic<uint32_t> m_BytesReleased{0};
    std::atomic<uint32_t> m_QueuedMs{0};
    uint32_t m_ConsumedMs = 0;
    std::atomic<int32_t> m_FillState{fs_Looking};
};

}}}}
