// Linear PCM of 1 to 16 bits and 1 to 8 channels: 8-bit (and narrower)
// unsigned samples are widened to 16 bits, 9- to 16-bit little-endian
// samples (left-aligned in two bytes) are copied. The only codec of the
// simple player.
#pragma once

#include "lib/media/codec/simple/SimpleCodec.h"
#include "lib/media/codec/simple/SimpleFormat.h"

namespace qrn { namespace media { namespace codec { namespace simple {

class PCMCodec : public SimpleCodec {
public:
    explicit PCMCodec(const SimpleFormat& format);

    // True for format tag 1, 1 to 8 channels and 1 to 16 bits per sample.
    static bool accepts(const SimpleFormat& format);

    uint32_t getBlockSize() override { return static_cast<uint32_t>(m_BytesPerSample) * m_Channels; }
    uint32_t getSamplesPerBlock() override { return 1; }
    uint32_t getChannels() override { return m_Channels; }
    uint32_t getSampleRate() override { return m_SampleRate; }
    uint32_t decode(const uint8_t* input, uint32_t length, int16_t* output) override;

private:
    uint16_t m_Channels;
    [[maybe_unused]] int16_t m_BitsPerSample;
    uint16_t m_BytesPerSample;
    uint32_t m_SampleRate;
};

}}}}
