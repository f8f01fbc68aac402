/*
 * Computes 16-bit low-pass coefficients for converting between two sample rates, as an ideal
 * low-pass shaped by a Kaiser window. kaiserBeta() turns the attenuation into the window's shape
 * value, and besselI0() evaluates the window from it. Only the centre and upper half are computed;
 * the lower half mirrors them.
 */
#include "lib/media/audioalgo/FilterUtils.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/errors/Assert.h"

namespace qrn { namespace media { namespace audioalgo { namespace filterutils {

// Sums the first ten terms of the power series, so the factorial stops at 9!. An x of 2 gives
// about 2.28, and 0 gives 1.
double besselI0(double x)
{
    double half = x / 2.0;
    double sum = 0.0;
    int64_t factorial = 1;
    for (int k = 0; k < 10; ++k) {
        if (k > 0)
            factorial *= k;
        double f = static_cast<double>(factorial);
        sum += std::pow(half, 2 * k) / (f * f);
    }
    return sum;
}

// 80 dB gives about 7.86; up to 20 dB the result is 0, which makes the window flat.
double kaiserBeta(int attenuationDb)
{
    double a = attenuationDb;
    if (attenuationDb <= 20)
        return 0.0;
    if (attenuationDb <= 50)
        return 0.5842 * std::pow(a - 21.0, 0.4) + 0.07886 * (a - 21.0);
    return 0.1102 * (a - 8.7);
}

void createKaiserWindow(int16_t* coeffs, uint32_t numberOfCoeffs, uint32_t inputRate,
                        uint32_t outputRate, int attenuationDb, uint32_t factor)
{
    QRN_ASSERT_FATAL(numberOfCoeffs % 2 == 1);
    const uint32_t m = numberOfCoeffs / 2;
    const uint32_t c = std::min(inputRate, outputRate);
    const double fc = static_cast<double>(c / 2 - c / 22);
    const double fs = static_cast<double>(inputRate * factor);

    // Ideal low-pass on the upsampled rate.
    std::vector<double> g(m + 1);
    // The limit of the formula below at i = 0, where it would divide by zero.
    g[0] = 2.0 * fc / fs;
    for (uint32_t i = 1; i <= m; ++i)
        g[i] = std::sin(fc * 2.0 * i * M_PI / fs) / (i * M_PI);

    const double beta = kaiserBeta(attenuationDb);
    const double i0Beta = besselI0(beta);
    for (uint32_t i = 0; i <= m; ++i) {
        double r2 = m == 0 ? 0.0 : static_cast<double>(i) * i / (static_cast<double>(m) * m);
        double window = besselI0(beta * std::sqrt(1.0 - r2)) / i0Beta;
        // From 44100 to 48000 with a factor of 160, the centre value comes to just under 29789.
        double v = g[i] * window * 32767.0 * factor;
        // Saturate both ways so that the conversion to 16 bits is defined for
        // any rate.
        int16_t q;
        if (v > 32767.0)
            q = 32767;
        else if (v < -32768.0)
            q = -32768;
        else
            q = static_cast<int16_t>(v);
        coeffs[m + i] = q;
    }
    for (uint32_t j = 0; j < m; ++j)
        coeffs[j] = coeffs[numberOfCoeffs - 1 - j];
}

}}}}
