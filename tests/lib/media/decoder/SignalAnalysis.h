// Measurements for the rate-conversion tests: fractional alignment of two
// signals, signal-to-noise ratio after alignment and THD+N of a pure tone,
// plus the run of sox that makes the reference conversion.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qrn { namespace media { namespace decoder { namespace test {

// The delay (in samples, fractional) by which `signal` lags `reference`,
// from the peak of their cross-correlation.
double estimateDelay(const std::vector<double>& reference, const std::vector<double>& signal);

// `x` delayed by `delay` samples (fractional, band-limited shift).
std::vector<double> delayed(const std::vector<double>& x, double delay);

// 10 log10(reference power / error power) over [begin, end).
double snrDb(const std::vector<double>& reference, const std::vector<double>& signal,
             size_t begin, size_t end);

// THD+N in dB of a tone of `hz` at `rate` over [begin, end): the power left
// after removing the best-fitting sine (and DC), relative to the sine.
double thdnDb(const std::vector<double>& x, double hz, double rate, size_t begin, size_t end);

// Converts mono 16-bit samples at `inputRate` to 48000 Hz with sox's own
// very-high-quality rate effect, without dither. Empty on failure.
std::vector<int16_t> soxTo48k(const std::vector<int16_t>& mono, uint32_t inputRate);

}}}}
