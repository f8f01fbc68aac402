// A tool's numeric option: decimal digits only, within [low, high]; false
// for anything else (a sign, blanks, trailing text, a value out of range).
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace qrn { namespace tools {

inline bool parseNumberOption(const char* text, uint32_t low, uint32_t high, uint32_t& value)
{
    if (text == nullptr || *text < '0' || *text > '9') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    unsigned long long parsed = strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || parsed < low || parsed > high) {
        return false;
    }
    value = static_cast<uint32_t>(parsed);
    return true;
}

}}
