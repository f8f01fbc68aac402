/*
 * Reads a track's samples ahead on the worker and hands them to the player through a queue of
 * slots that point into a byte ring. run() finds room, reads the bytes, fills a slot and raises
 * the write count last; the player peeks at a slot, uses its bytes and pops it, which frees both.
 * The two sides share atomic counts and offsets without a lock, so the order of the stores
 * matters. clear(), setPosition() and setNextSample() belong between runs, not during one.
 */
#include "lib/media/decoder/mp4/MP4SampleStreamProvider.h"

#include <exception>

#include "common/errors/Assert.h"
#include "lib/media/demux/mp4/MP4SampleTable.h"
#include "lib/media/demux/mp4/MP4TimeTable.h"

namespace qrn { namespace media { namespace decoder { namespace mp4 {

MP4SampleStreamProvider::MP4SampleStreamProvider(qrn::media::demux::mp4::MP4SampleTable* samples,
                                                 qrn::media::demux::mp4::MP4TimeTable* times, int32_t timeScale,
                                                 uint8_t* ring, uint32_t ringSize)
    : m_Samples(samples), m_Times(times), m_TimeScale(timeScale <= 0 ? 1 : timeScale), m_Ring(ring),
      m_RingSize(ringSize)
{
}

const MP4SampleStreamProvider::Slot& MP4SampleStreamProvider::peekSample() const
{
    QRN_ASSERT_FATAL(hasFilledSlots());
    return m_Queue[m_ReadCount.load() % SLOTS];
}

void MP4SampleStreamProvider::popSample()
{
    QRN_ASSERT_FATAL(hasFilledSlots());
    const Slot& slot = m_Queue[m_ReadCount.load() % SLOTS];
    if (slot.m_State == 1) {
        // The read offset moves to the end of the popped sample, which also skips a gap left
        // unused at the ring's end. An end slot has no bytes and leaves it alone.
        m_ReadOffset = static_cast<uint32_t>((slot.m_Data + slot.m_Size - m_Ring) % m_RingSize);
        m_BufferedDuration -= slot.m_Duration;
    }
    // The count goes up last, since that hands the slot back to run() for reuse. It wraps at
    // 65536, a multiple of 256, so the slot index runs on without a break.
    m_ReadCount = static_cast<uint16_t>(m_ReadCount.load() + 1);
}

void MP4SampleStreamProvider::clear()
{
    while (hasFilledSlots())
        popSample();
    m_WriteOffset = 0;
    m_ReadOffset = 0;
    m_BufferedDuration = 0;
    m_Available = false;
}

uint32_t MP4SampleStreamProvider::getBufferedMs() const
{
    const int64_t d = m_BufferedDuration.load();
    return d <= 0 ? 0 : static_cast<uint32_t>(d * 1000 / m_TimeScale);
}

uint64_t MP4SampleStreamProvider::getSampleTimeMs(uint32_t n)
{
    return static_cast<uint64_t>(m_Times->getSampleTime(n)) * 1000 / static_cast<uint64_t>(m_TimeScale);
}

void MP4SampleStreamProvider::setPosition(int16_t speed, uint32_t ms, bool seek)
{
    if (seek) {
        // A sample's time in milliseconds (rounded down) lies after `ms`
        // from this time in time-scale units on.
        const uint64_t scale = static_cast<uint64_t>(m_TimeScale);
        // At scale 44100 and ms 1000 this gives 44145, which is 1001 ms rounded down, while 44144
        // would still be 1000.
        const int64_t from = static_cast<int64_t>(((static_cast<uint64_t>(ms) + 1) * scale + 999) / 1000);
        // Past the last sample the track ends rather than playing on from
        // where it was.
        m_NextSample = static_cast<int32_t>(m_Times->findFirstSampleFrom(from, m_Samples->getSampleCount()));
    }
    m_End = false;
    m_Speed = speed;
    m_Available = speed != 256;
}

void MP4SampleStreamProvider::setNextSample(int32_t n)
{
    m_NextSample = n;
    m_End = false;
}

void MP4SampleStreamProvider::queueEnd()
{
    m_End = true;
    if (filledSlots() < SLOTS) {
        m_Queue[m_WriteCount.load() % SLOTS] = Slot{0, m_NextSample, 0, 0, nullptr, 0};
        m_WriteCount = static_cast<uint16_t>(m_WriteCount.load() + 1);
    }
    m_Available = true;
}

bool MP4SampleStreamProvider::findRoom(uint32_t size, uint32_t& offset)
{
    uint32_t w = m_WriteOffset;
    const uint32_t r = m_ReadOffset;
    uint32_t space;
    // Equal offsets mean an empty ring, so filling restarts at 0, where the longest unbroken
    // stretch is. The spare byte in the other cases keeps a full ring from looking empty.
    if (w == r) {
        w = 0;
        m_ReadOffset = 0;
        space = m_RingSize - 1;
    } else if (w < r) {
        space = r - 1 - w;
    } else if (r == 0) {
        space = m_RingSize - 1 - w;
    } else if (m_RingSize - w >= size) {
        space = m_RingSize - w;
    } else {
        w = 0;
        space = r - 1;
    }
    offset = w;
    return size <= space;
}

void MP4SampleStreamProvider::run()
{
    for (;;) {
        if (m_Stop || filledSlots() >= SLOTS) {
            m_Available = true;
            return;
        }
        if (m_NextSample < 0 || static_cast<uint32_t>(m_NextSample) >= m_Samples->getSampleCount() || m_End) {
            queueEnd();
            return;
        }
        const uint32_t n = static_cast<uint32_t>(m_NextSample);
        try {
            const uint32_t size = m_Samples->getSampleSize(n);
            // A sample the ring can never hold cannot be played.
            if (size == 0 || size >= m_RingSize) {
                queueEnd();
                return;
            }
            uint32_t offset = 0;
            if (!findRoom(size, offset)) {
                // Nothing more fits until the player pops, so what is queued counts as available.
                // m_NextSample has not moved, and the next run tries the same sample again.
                m_Available = true;
                return;
            }
            if (m_Samples->readSample(n, m_Ring + offset, size) != size) {
                queueEnd();
                return;
            }
            const uint32_t duration = m_Times->getSampleDuration(n);
            const int64_t time = m_Times->getSampleTime(n);
            m_Queue[m_WriteCount.load() % SLOTS] =
                Slot{1, static_cast<int32_t>(n), static_cast<int32_t>(time / m_TimeScale), duration, m_Ring + offset, size};
            m_BufferedDuration += duration;
            m_WriteOffset = (offset + size) % m_RingSize;
            m_WriteCount = static_cast<uint16_t>(m_WriteCount.load() + 1);
        } catch (const std::exception&) {
            queueEnd();
            return;
        }
        if (!m_Available && (m_BufferedDuration.load() > static_cast<int64_t>(AVAILABLE_SECONDS) * m_TimeScale ||
                             filledSlots() > AVAILABLE_SLOTS))
            m_Available = true;
        ++m_NextSample;
    }
}

}}}}
