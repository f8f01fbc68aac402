// The forward-only byte stream of the tag readers, the picture chains and the
// playlist readers. Implementations stack on a Reader (SequentialReader) or
// on another sequence; a sequence never owns its source.
#pragma once

#include <cstdint>

namespace qrn { namespace media { namespace demux {

class LocatorBuilder;

class Sequence {
public:
    virtual ~Sequence() {}
    // Copies up to n bytes from the current position and moves past them.
    // 0 means the end (or n was 0); a short count is not an end by itself.
    // Throws what the source throws (IOError).
    virtual uint32_t read(void* destination, uint32_t n) = 0;
    // Moves past up to n bytes; returns how many were passed.
    virtual int64_t skip(int64_t n) = 0;
    // Adds the locator tokens that lead from the file to the current
    // position; false when the position cannot be described.
    virtual bool describe(LocatorBuilder& builder) = 0;
};

}}}
