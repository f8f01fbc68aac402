// Running totals of the frames a player has decoded in one play: bytes,
// whole milliseconds (with the microseconds below a millisecond carried
// over) and frames. The sums are halved together before they overflow, so
// their ratio, the mean bit rate, stays. Part of a play's state container;
// decoder thread only.
#pragma once

#include <cstdint>

namespace qrn { namespace media { namespace decoder {

class BitRateAccounting {
public:
    void setTotalBytes(int64_t bytes) { m_TotalBytes = bytes; }
    // One decoded frame; frames without bytes, samples or rate are ignored.
    void add(uint32_t bytes, uint32_t samples, uint32_t sampleRate);

    int64_t getTotalBytes() const { return m_TotalBytes; }
    uint32_t getBytes() const { return m_Bytes; }
    uint32_t getMilliseconds() const { return m_Milliseconds; }
    uint32_t getFrames() const { return m_Frames; }
    // Mean bit rate of the frames counted, in kbit/s; 0 before the first.
    uint32_t getKbps() const { return m_Milliseconds == 0 ? 0 : static_cast<uint32_t>(uint64_t(m_Bytes) * 8 / m_Milliseconds); }

private:
    int64_t m_TotalBytes = 0;
    uint32_t m_Bytes = 0;
    uint32_t m_Milliseconds = 0;
    uint32_t m_Frames = 0;
    uint32_t m_RemainderUs = 0;
};

}}}
