// Small helpers of the transports' wire formats: little-endian 32-bit words
// at any alignment, and event ids as hexadecimal text for log lines.
#pragma once

#include <cstdint>
#include <string>

namespace qrn { namespace communication { namespace client {

uint32_t readLe32(const uint8_t* p);
void writeLe32(uint8_t* p, uint32_t value);
// "1000005" for 0x1000005: lowercase, no prefix, no padding.
std::string hexText(uint32_t value);

}}}
