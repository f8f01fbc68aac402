// Base64 of RFC 4648 (standard alphabet, "=" padding) for pictures carried in
// Vorbis comments and for the tests that build them. Decoding is lenient:
// characters outside the alphabet count as 0 and never fail.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qrn { namespace media { namespace demux {

// Drops trailing "=", then turns each group of 4 characters into 3 bytes; a
// last group of 3 gives 2 bytes, of 2 gives 1 byte, of 1 gives nothing.
std::vector<uint8_t> base64Decode(const std::string& text);
// The 6-bit value of one character of the alphabet; 0 for any other.
uint32_t base64Sextet(char c);
std::string base64Encode(const uint8_t* data, uint32_t length);
// Encoded length without padding: n + n / 3, plus 1 when n is not a multiple
// of 3.
uint32_t base64EncodedLength(uint32_t n);

}}}
