/*
 * Converts words with shifts, so that the result does not depend on the host's byte order:
 * 0x1000005 is stored as 05 00 00 01.
 */
#include "communication/client/WireWords.h"

#include <cstdio>

namespace qrn { namespace communication { namespace client {

uint32_t readLe32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void writeLe32(uint8_t* p, uint32_t value)
{
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

std::string hexText(uint32_t value)
{
    // Holds the 8 digits of the largest value and the final zero.
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

}}}
