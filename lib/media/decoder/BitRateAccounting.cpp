/*
 * Adds up decoded frames without losing the fractions of a millisecond.
 */
#include "lib/media/decoder/BitRateAccounting.h"

namespace qrn { namespace media { namespace decoder {

void BitRateAccounting::add(uint32_t bytes, uint32_t samples, uint32_t sampleRate)
{
    if (bytes == 0 || samples == 0 || sampleRate == 0)
        return;
    const uint64_t us = static_cast<uint64_t>(samples) * 1000000 / sampleRate;
    uint32_t ms = static_cast<uint32_t>(us / 1000);
    // For 1152 samples at 44100 Hz, 26122 us add 26 ms and carry 122; the ninth such frame brings
    // the carry to 1098 and adds 27.
    m_RemainderUs += static_cast<uint32_t>(us % 1000);
    if (m_RemainderUs >= 1000) {
        ms += m_RemainderUs / 1000;
        m_RemainderUs %= 1000;
    }
    m_Bytes += bytes;
    m_Milliseconds += ms;
    m_Frames += 1;
    if (m_Bytes >= 0x80000000u || m_Milliseconds >= 0x80000000u) {
        m_Bytes /= 2;
        m_Milliseconds /= 2;
        m_Frames /= 2;
    }
}

}}}
