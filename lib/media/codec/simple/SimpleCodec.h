// A codec of the simple player: turns whole blocks of a file's sample data
// into interleaved signed 16-bit samples. Made by a SimpleCodecFactory for a
// format record; owned by the player that asked for it.
#pragma once

#include <cstdint>

namespace qrn { namespace media { namespace codec { namespace simple {

class SimpleCodec {
public:
    virtual ~SimpleCodec() = default;
    // Bytes of input that make one block.
    virtual uint32_t getBlockSize() = 0;
    // Frames produced from one block.
    virtual uint32_t getSamplesPerBlock() = 0;
    virtual uint32_t getChannels() = 0;
    virtual uint32_t getSampleRate() = 0;
    // Decodes `length` bytes (whole blocks) into `output`; returns the input
    // bytes consumed.
    virtual uint32_t decode(const uint8_t* input, uint32_t length, int16_t* output) = 0;
};

}}}}
