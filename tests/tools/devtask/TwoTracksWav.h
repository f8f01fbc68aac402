// Checks on the WAV a devtask run writes when it plays the two tones of a
// test folder (1.5 s of 440 Hz, then 1.5 s of 1200 Hz) with --tracks 2.
// The run stops once the third track has started, so a part of that track
// may reach the WAV before the stop does: the audio stand-in takes PCM
// faster than real time, and on a loaded machine that part grows (a whole
// third track and the start of a fourth, 4.57 s, on 2 busy cores). The
// length is therefore checked from below (both tracks whole) and from above
// (the play stops within two more tracks), and the tones tell the order.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/app/media/decoder/mp3/CommandOutput.h"

namespace qrn { namespace test {

// sox's rough frequency of a stretch of a WAV; 0 when sox gives none.
inline double roughFrequency(const std::string& wav, double from, double length)
{
    const std::string out = captureCommand("sox " + wav + " -n trim " + std::to_string(from) + " " +
                                           std::to_string(length) + " stat 2>&1 | grep 'Rough'");
    const size_t colon = out.find(':');
    return colon == std::string::npos ? 0 : std::atof(out.c_str() + colon + 1);
}

inline void expectTwoTracksInOrder(const std::string& wav)
{
    const double seconds = std::atof(captureCommand("soxi -D " + wav).c_str());
    EXPECT_GT(seconds, 2.8) << wav;
    EXPECT_LT(seconds, 6.0) << wav;
    // sox's rough figure scales both tones alike; their ratio tells them apart.
    const double first = roughFrequency(wav, 0.3, 0.8);
    const double second = roughFrequency(wav, 1.9, 0.8);
    ASSERT_GT(first, 0) << wav;
    EXPECT_NEAR(1200.0 / 440.0, second / first, 0.3) << wav;
}

}}
