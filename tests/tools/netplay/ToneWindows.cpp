/*
 * Reduces a WAV file to one letter per 100 ms by counting zero crossings, then condenses such a
 * string into letters for its longer runs of tone.
 */
#include "tests/tools/netplay/ToneWindows.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tests/support/Pcm.h"

namespace qrn { namespace tools { namespace test {

std::string toneWindows(const std::string& path, const std::vector<std::pair<int, char>>& tones)
{
    const std::vector<uint8_t> bytes = qrn::test::readFileBytes(path);
    std::string windows;
    if (bytes.size() < 44)
        return windows;
    uint32_t rate = 0;
    std::memcpy(&rate, &bytes[24], 4);
    // After the 44-byte header each frame takes 4 bytes, of which only the first 16-bit sample is
    // examined.
    const size_t frames = (bytes.size() - 44) / 4;
    const size_t window = rate / 10;
    if (window == 0)
        return windows;
    for (size_t start = 0; start + window <= frames; start += window) {
        int crossings = 0;
        int peak = 0;
        int16_t last = 0;
        for (size_t f = start; f < start + window; ++f) {
            int16_t sample;
            std::memcpy(&sample, &bytes[44 + f * 4], 2);
            peak = std::max(peak, std::abs(static_cast<int>(sample)));
            if (f > start && ((last < 0) != (sample < 0)))
                ++crossings;
            last = sample;
        }
        char kind = '-';
        for (const auto& tone : tones) {
            // A sine crosses zero twice per cycle, so 440 Hz gives about 88 crossings in 100 ms; a
            // peak below 1000 stays '-'.
            if (peak >= 1000 && std::abs(crossings - tone.first / 5) < 18)
                kind = tone.second;
        }
        windows += kind;
    }
    return windows;
}

std::string toneRuns(const std::string& windows, size_t shortest, size_t unit)
{
    std::string runs;
    for (size_t at = 0; at < windows.size();) {
        size_t end = at;
        while (end < windows.size() && windows[end] == windows[at])
            ++end;
        // Run length is rounded to the nearest unit, but gives at least one letter: with unit 20,
        // 29 windows give one and 30 give two.
        if (windows[at] != '-' && end - at >= shortest)
            runs += std::string(std::max<size_t>(1, (end - at + unit / 2) / unit), windows[at]);
        at = end;
    }
    return runs;
}

}}}
