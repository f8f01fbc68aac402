/*
 * Turns a run-length table of (sample count, duration) pairs into sample times and back. The
 * cursor holds one run, the index of its first sample and that sample's time; moveTo shifts it run
 * by run, and a position within the run is found by multiplying or dividing. Queries move this
 * shared cursor, so even a lookup may read the file.
 */
#include "lib/media/demux/mp4/MP4TimeTable.h"

#include <algorithm>

namespace qrn { namespace media { namespace demux { namespace mp4 {

MP4TimeTable::MP4TimeTable(Reader* file, const MP4Demuxer::Table& timeToSample,
                           qrn::common::types::BufferDescriptor<uint8_t> buffer)
    : m_Entries(file, buffer, timeToSample.m_Position, static_cast<int64_t>(timeToSample.m_Count) * 8),
      m_EntryCount(timeToSample.m_Count)
{
    readEntry(0);
}

void MP4TimeTable::readEntry(uint32_t index)
{
    m_Index = index;
    uint8_t b[8];
    uint32_t done = 0;
    while (index < m_EntryCount && done < 8) {
        const uint32_t got = m_Entries.read(static_cast<int64_t>(index) * 8 + done, b + done, 8 - done);
        if (got == 0)
            break;
        done += got;
    }
    if (done < 8) {
        // Also used for an empty table, where sample n then gets time n.
        m_Count = 99999;
        m_Delta = 1;
        return;
    }
    m_Count = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
              static_cast<uint32_t>(b[2]) << 8 | b[3];
    m_Delta = static_cast<uint32_t>(b[4]) << 24 | static_cast<uint32_t>(b[5]) << 16 |
              static_cast<uint32_t>(b[6]) << 8 | b[7];
}

void MP4TimeTable::restart()
{
    readEntry(0);
    m_FirstSample = 0;
    m_StartTime = 0;
}

void MP4TimeTable::moveTo(uint32_t n)
{
    // Starts over when sample 0 is nearer than the current run: with m_FirstSample 1000, sample
    // 400 restarts and sample 600 walks back.
    if (n < m_FirstSample && n < m_FirstSample / 2)
        restart();
    while (n < m_FirstSample && m_Index > 0) {
        // Going back, the earlier run is loaded before its count is subtracted; going forward, the
        // current run is added before the next one replaces it.
        readEntry(m_Index - 1);
        m_FirstSample -= std::min<uint64_t>(m_Count, m_FirstSample);
        m_StartTime -= static_cast<int64_t>(m_Count) * m_Delta;
    }
    while (static_cast<uint64_t>(n) >= m_FirstSample + m_Count && m_Index + 1 < m_EntryCount) {
        m_StartTime += static_cast<int64_t>(m_Count) * m_Delta;
        m_FirstSample += m_Count;
        readEntry(m_Index + 1);
    }
}

int64_t MP4TimeTable::getSampleTime(uint32_t n)
{
    moveTo(n);
    // With runs (3, 10) and (2, 20), sample 4 is one past sample 3, which starts at 30: 20 × 1 +
    // 30 = 50.
    return static_cast<int64_t>(m_Delta) * (static_cast<int64_t>(n) - static_cast<int64_t>(m_FirstSample)) + m_StartTime;
}

uint32_t MP4TimeTable::getSampleDuration(uint32_t n)
{
    moveTo(n);
    return m_Delta;
}

uint32_t MP4TimeTable::findFirstSampleFrom(int64_t time, uint32_t sampleCount)
{
    // Times never fall, so the runs are passed whole while their last
    // sample is early; the cursor stays on the run that holds the answer.
    restart();
    for (;;) {
        if (m_FirstSample >= sampleCount)
            return sampleCount;
        const bool last = m_Index + 1 >= m_EntryCount;
        const uint64_t left = sampleCount - m_FirstSample;
        const uint64_t samples = last ? left : std::min<uint64_t>(m_Count, left);
        if (samples > 0) {
            if (m_StartTime >= time)
                return static_cast<uint32_t>(m_FirstSample);
            if (m_Delta > 0) {
                // The first step j with start + j × delta >= time.
                const uint64_t j = (static_cast<uint64_t>(time - m_StartTime) + m_Delta - 1) / m_Delta;
                if (j < samples)
                    return static_cast<uint32_t>(m_FirstSample + j);
            }
        }
        if (last)
            return sampleCount;
        m_StartTime += static_cast<int64_t>(m_Count) * m_Delta;
        m_FirstSample += m_Count;
        readEntry(m_Index + 1);
    }
}

}}}}
