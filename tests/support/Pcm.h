// Reading and comparing the audio that playback tests record: a file's
// bytes, 16-bit samples of a WAV file, and the alignment and signal-to-noise
// ratio of a decode against a reference decode. These loops run over whole
// decodes (a correlation is tens of millions of products); they compile with
// the build's optimisation, unlike the tests' own code, which compiles
// unoptimised and under the sanitizers' checks would take most of a playback
// test's processor time here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qrn { namespace test {

// The bytes of a file; empty when it cannot be read.
std::vector<uint8_t> readFileBytes(const std::string& path);

// 16-bit stereo samples of a canonical WAV file (44-byte header) or of raw
// s16le data: the file's little-endian pairs after its first `skip` bytes.
std::vector<int16_t> readPcm(const std::string& path, size_t skip);

// Left channel of interleaved pairs.
std::vector<double> left(const std::vector<int16_t>& pairs);

// The lag (in frames, output minus reference) at which a window of the
// reference taken at `refStart` best matches the output.
long bestLag(const std::vector<double>& out, const std::vector<double>& ref, size_t refStart, long minLag,
             long maxLag);

// Signal-to-noise ratio in dB of the output against the reference over
// their overlap at `lag`, leaving out the edges.
double snrDb(const std::vector<double>& out, const std::vector<double>& ref, long lag);

}}
