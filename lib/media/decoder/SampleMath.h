// Integer helpers of the audio output's sample arithmetic, defined for every
// input value (no shift of a negative value, no signed overflow).
#pragma once

#include <cstdint>

namespace qrn { namespace media { namespace decoder {

// Arithmetic shift right (rounds toward minus infinity) for any value.
inline int32_t shiftRight(int32_t v, int s)
{
    return v >= 0 ? (v >> s) : ~((~v) >> s);
}

}}}
