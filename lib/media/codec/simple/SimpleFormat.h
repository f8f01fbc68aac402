// The format record of a file that the simple player decodes: the fields of
// a WAV format chunk, as the player hands them to a codec factory.
#pragma once

#include <cstdint>

namespace qrn { namespace media { namespace codec { namespace simple {

struct SimpleFormat {
    static constexpr uint16_t FORMAT_PCM = 1;

    uint16_t m_FormatTag = 0;
    uint16_t m_Channels = 0;
    uint32_t m_SampleRate = 0;       // Hz
    uint32_t m_AvgBytesPerSecond = 0;
    uint16_t m_BlockAlign = 0;
    uint16_t m_BitsPerSample = 0;
};

}}}}
