// Reading and writing the command-line texts of the stand-in tools: numbers
// in C notation (decimal, 0x hex, 0 octal) and byte strings in hex.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qrn { namespace tools { namespace peer {

// An unsigned 32-bit number; false for anything else (signs, trailing text).
bool parseNumber(const std::string& text, uint32_t& value);
// Pairs of hex digits, or "-" for no bytes.
bool parseHex(const std::string& text, std::vector<uint8_t>& bytes);
// Lower-case hex, "-" for no bytes.
std::string hexText(const uint8_t* data, uint32_t size);

}}}
