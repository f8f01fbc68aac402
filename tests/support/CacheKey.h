// The name of a cache entry in the build folder made from what decides its
// content (a command line, a script's text): 16 hexadecimal digits of the
// text's 64-bit FNV-1a hash, so that a changed command or script gets an
// entry of its own instead of an old one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace qrn { namespace test {

inline std::string cacheKey(const std::string& text)
{
    uint64_t key = 1469598103934665603ull;
    for (unsigned char c : text) {
        key = (key ^ c) * 1099511628211ull;
    }
    char name[17];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(key));
    return name;
}

}}
