// The tones in a WAV that the audio-service stand-in wrote, for the netplay
// tests: the left channel of its 16-bit stereo samples, classified per
// 100 ms window by the count of zero crossings.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qrn { namespace tools { namespace test {

// One character per window: the letter of the tone (frequency in Hz, letter)
// whose crossings the window's count is within 18 of, or '-' (silence or
// anything else).
std::string toneWindows(const std::string& path, const std::vector<std::pair<int, char>>& tones);

// The runs of `windows` at least `shortest` windows long, one letter per
// `unit` windows (rounded): "aaaaabbbbbbbbbb" with 5, 5 gives "abb".
std::string toneRuns(const std::string& windows, size_t shortest, size_t unit);

}}}
