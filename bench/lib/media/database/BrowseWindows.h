// Shared by the browse benchmarks: 20-entry windows read through a cold
// metadata entry cache, a first-letter table for its jump list,
// percentiles of the timings, and the "--NAME=VALUE" number options.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/media/database/MetadataEntryCache.h"

namespace qrn { namespace bench {

const uint32_t kBrowseWindow = 20;

struct Figures {
    double p50;
    double p99;
};

// The first-letter table of a jump list: one pair per change of the first
// byte (the benchmarks need the list's spacing, not its letters).
inline void countLetters(void*, std::vector<qrn::media::database::LetterPair>& table, uint32_t start,
                         std::vector<std::string> names)
{
    for (size_t i = 0; i < names.size(); ++i) {
        const uint32_t letter = names[i].empty() ? 0 : static_cast<unsigned char>(names[i][0]);
        if (table.empty() || table.back().letter != letter) {
            table.push_back(qrn::media::database::LetterPair{letter, start + static_cast<uint32_t>(i)});
        }
    }
}

inline Figures percentiles(std::vector<double> micros)
{
    std::sort(micros.begin(), micros.end());
    return {micros[micros.size() / 2], micros[std::min(micros.size() - 1, micros.size() * 99 / 100)]};
}

// Each window starts with an empty cache; the microseconds per window.
inline std::vector<double> cacheWindows(qrn::media::database::MetadataEntryCache& cache,
                                        const std::vector<uint32_t>& starts, uint32_t& checksum)
{
    typedef std::chrono::steady_clock Clock;
    std::vector<double> micros;
    for (uint32_t start : starts) {
        cache.clearCache();
        const Clock::time_point begin = Clock::now();
        for (uint32_t i = start; i < start + kBrowseWindow; ++i) {
            checksum += cache.getTrackEntry(i).getEntryID();
        }
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
    }
    return micros;
}

// Reads "--NAME=VALUE" into value when arg is that option; false for
// another argument. A value that is no decimal number in [least, 10^9]
// ends the program with the usage.
inline bool option(const char* arg, const char* name, uint32_t least, uint32_t& value)
{
    const size_t n = std::strlen(name);
    if (std::strncmp(arg, name, n) != 0 || arg[n] != '=') {
        return false;
    }
    char* end = nullptr;
    const unsigned long v = std::strtoul(arg + n + 1, &end, 10);
    if (end == arg + n + 1 || *end != '\0' || arg[n + 1] == '-' || v < least || v > 1000000000ul) {
        std::fprintf(stderr, "%s needs a number from %u on\n", name, least);
        std::exit(2);
    }
    value = static_cast<uint32_t>(v);
    return true;
}

}}
