// Byte strings as lower-case hex and back, for the persistence tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qrn { namespace test {

// Writes each byte as exactly two digits, keeping a leading zero, so that bytesOf can cut the
// string into pairs again: bytes 1, 0, 255 give 0100ff.
inline std::string hexOf(const uint8_t* data, size_t size)
{
    std::string out;
    char two[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02x", data[i]);
        out += two;
    }
    return out;
}

inline std::vector<uint8_t> bytesOf(const std::string& hex)
{
    std::vector<uint8_t> out;
    // An odd last digit is dropped: abc gives the one byte ab.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

}}
