/*
 * Converts packed PCM bytes to 16-bit samples in one of two loops, chosen by the byte width that
 * the constructor derives; the constructor checks nothing, so accepts has to be asked first.
 */
#include "lib/media/codec/simple/PCMCodec.h"

namespace qrn { namespace media { namespace codec { namespace simple {

// Rounds the bit depth up to whole bytes: 8 bits give 1, 9 to 16 bits give 2.
PCMCodec::PCMCodec(const SimpleFormat& format)
    : m_Channels(format.m_Channels),
      m_BitsPerSample(static_cast<int16_t>(format.m_BitsPerSample)),
      m_BytesPerSample(static_cast<uint16_t>((format.m_BitsPerSample + 7) / 8)),
      m_SampleRate(format.m_SampleRate)
{
}

bool PCMCodec::accepts(const SimpleFormat& format)
{
    return format.m_FormatTag == SimpleFormat::FORMAT_PCM && format.m_Channels >= 1 && format.m_Channels <= 8 &&
           format.m_BitsPerSample >= 1 && format.m_BitsPerSample <= 16;
}

uint32_t PCMCodec::decode(const uint8_t* input, uint32_t length, int16_t* output)
{
    if (m_BytesPerSample == 1) {
        // Unsigned 8-bit: flip to signed and repeat the byte, so that full
        // scale stays full scale (0xFF -> 0x7F7F, 0x00 -> 0x8080).
        for (uint32_t i = 0; i < length; ++i) {
            // The unsigned midpoint 0x80 becomes 0.
            uint16_t v = static_cast<uint8_t>(input[i] ^ 0x80u);
            output[i] = static_cast<int16_t>(static_cast<uint16_t>(v * 257u));
        }
        return length;
    }
    uint32_t samples = (length + 1) / 2;
    for (uint32_t i = 0; i < samples; ++i) {
        uint16_t lo = input[2 * i];
        // A lone last byte becomes the low half of a sample with high half 0, without reading past
        // the input.
        uint16_t hi = (2 * i + 1 < length) ? input[2 * i + 1] : 0;
        output[i] = static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
    }
    return samples * 2;
}

}}}}
