// Filter design for the decoder's sample-rate converter: a Kaiser-windowed
// low-pass FIR in Q15, designed at run time for the rate a file brings. The
// audio output calls it once per new input rate.
#pragma once

#include <cstdint>

namespace qrn { namespace media { namespace audioalgo { namespace filterutils {

// Designs `numberOfCoeffs` (odd) coefficients of a low-pass for converting
// `inputRate` to `outputRate` through an upsampling by `factor`: cut-off at
// min(rates) / 2 - min(rates) / 22 on the upsampled rate inputRate * factor,
// Kaiser window for `attenuationDb`, scaled so that each of the `factor`
// phases has a gain of about 1 in Q15. The table is symmetric.
void createKaiserWindow(int16_t* coeffs, uint32_t numberOfCoeffs, uint32_t inputRate,
                        uint32_t outputRate, int attenuationDb, uint32_t factor);

// Kaiser's beta for a stop-band attenuation in dB.
double kaiserBeta(int attenuationDb);

// The zeroth-order modified Bessel function of the first kind from the first
// ten terms of its series.
double besselI0(double x);

}}}}
