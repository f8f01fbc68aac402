// Reads the samples of an MP4 track ahead for the MP4 player: runs on the
// decoder's worker ("Media_Worker") and fills a ring of sample bytes and a
// queue of 256 sample slots, while the player takes slots on the decoder
// thread. The write count and write offset change only here, the read count
// and read offset only in the player. The player moves the provider to a
// new sample only while it is not on the worker.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/system/Runnable.h"

namespace qrn { namespace media { namespace demux { namespace mp4 {
class MP4SampleTable;
class MP4TimeTable;
}}}}

namespace qrn { namespace media { namespace decoder { namespace mp4 {

class MP4SampleStreamProvider : public qrn::common::system::Runnable {
public:
    static constexpr uint32_t SLOTS = 256;
    static constexpr uint32_t RUN_BELOW_SLOTS = 128;
    static constexpr uint32_t AVAILABLE_SLOTS = 99;
    static constexpr uint32_t AVAILABLE_SECONDS = 5;

    struct Slot {
        int32_t m_State;       // 1 a sample, 0 the end of the track
        int32_t m_Sample;
        int32_t m_Seconds;     // the sample's time in whole seconds
        uint32_t m_Duration;   // time-scale units
        const uint8_t* m_Data; // in the ring
        uint32_t m_Size;
    };

    MP4SampleStreamProvider(qrn::media::demux::mp4::MP4SampleTable* samples,
                            qrn::media::demux::mp4::MP4TimeTable* times, int32_t timeScale, uint8_t* ring,
                            uint32_t ringSize);

    // Fills the queue until it is full, the ring has no room, the track ends
    // or a stop is asked.
    void run() override;

    bool hasFilledSlots() const { return filledSlots() > 0; }
    uint32_t filledSlots() const { return static_cast<uint16_t>(m_WriteCount.load() - m_ReadCount.load()); }
    // The oldest slot; there must be one.
    const Slot& peekSample() const;
    void popSample();
    // Pops every slot and empties the ring; only while not on the worker.
    void clear();

    void stop() { m_Stop = true; }
    void resume() { m_Stop = false; }
    bool isAvailable() const { return m_Available; }
    uint32_t getBufferedMs() const;
    bool shouldRun() const { return filledSlots() < RUN_BELOW_SLOTS && !m_End; }
    uint64_t getSampleTimeMs(uint32_t n);
    // Without `seek` the position stays and only the end and speed are
    // taken; with it the next sample is the first whose time lies after
    // `ms`, or the end of the track when none does.
    void setPosition(int16_t speed, uint32_t ms, bool seek);
    // Starts at sample n.
    void setNextSample(int32_t n);
    int32_t getNextSample() const { return m_NextSample; }

private:
    // Queues the end of the track.
    void queueEnd();
    // Where a sample of `size` bytes goes in the ring; false without room.
    bool findRoom(uint32_t size, uint32_t& offset);

    qrn::media::demux::mp4::MP4SampleTable* m_Samples;
    qrn::media::demux::mp4::MP4TimeTable* m_Times;
    int32_t m_TimeScale;
    int16_t m_Speed = 0;
    int32_t m_NextSample = 0;
    uint8_t* m_Ring;
    uint32_t m_RingSize;
    std::atomic<uint32_t> m_WriteOffset{0};
    std::atomic<uint32_t> m_ReadOffset{0};
    std::atomic<bool> m_End{false};
    std::atomic<int64_t> m_BufferedDuration{0};
    std::atomic<bool> m_Stop{false};
    std::atomic<bool> m_Available{false};
    Slot m_Queue[SLOTS];
    std::atomic<uint16_t> m_WriteCount{0};
    std::atomic<uint16_t> m_ReadCount{0};
};

}}}}
