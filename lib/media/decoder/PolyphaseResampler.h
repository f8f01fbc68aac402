// The rate converter of the audio output for every input rate other than the
// device's 48000 Hz and half of it. The input is upsampled by 21 through a
// 315-tap Kaiser low-pass split into 21 phases of 15 taps; each output pair
// interpolates linearly between two neighbouring phases, or, when it falls
// beyond the last phase of the newest sample, between that phase and phase 0
// of the next sample. The filter arithmetic is 32-bit integer on 16-bit
// samples and Q15 coefficients (SSE2 where available, with the same results
// as the plain code); the state carries across calls, so a stream may be fed
// in blocks of any size with the same output.
#pragma once

#include <cstdint>

namespace qrn { namespace media { namespace decoder {

class PolyphaseResampler {
public:
    static constexpr uint32_t OUTPUT_RATE = 48000;
    static constexpr uint32_t PHASES = 21;
    static constexpr uint32_t TAPS = 15;
    static constexpr uint32_t COEFFICIENTS = PHASES * TAPS; // 315
    static constexpr int ATTENUATION_DB = 80;

    PolyphaseResampler();

    // Redesigns the filter and clears the state when `inputRate` differs from
    // the rate of the current design; nothing happens otherwise.
    void setInputRate(uint32_t inputRate);

    // Clears the running state (positions, histories, pending values); the
    // design stays.
    void reset();

    // Converts frames of interleaved int16 input (`stride` samples per frame,
    // left at offset 0, right at `rightOffset`) into at most `maxPairs`
    // stereo pairs at `out`. Stops when the input is used up or the output is
    // full; `consumed` returns the frames taken. Returns the pairs produced.
    uint32_t convert(const int16_t* in, uint32_t frames, uint32_t stride, uint32_t rightOffset,
                     int16_t* out, uint32_t maxPairs, uint32_t& consumed);

private:
    template <class Kernel>
    uint32_t run(Kernel& kernel, const int16_t* in, uint32_t frames, uint32_t stride,
                 uint32_t rightOffset, int16_t* out, uint32_t maxPairs, uint32_t& consumed);
    void buildPhaseTable();

    // Coefficients as designed (h[21 * tap + phase]), and per phase with 16
    // taps (the last one 0) for whole-vector dot products.
    int16_t m_Coefficients[COEFFICIENTS];
    alignas(16) int16_t m_PhaseTable[PHASES][16];
    // The 16 newest input samples per channel, newest first (the filter uses
    // 15; the 16th meets the zero tap). Kept in vector registers while
    // converting.
    alignas(16) int16_t m_History[2][16];

    int32_t m_SavedLeft;     // last-phase results waiting for the next sample
    int32_t m_SavedRight;
    uint32_t m_ConverterRate; // rate of the design, 0 for none
    // Position of the next output after the newest input sample, u, in
    // 1/48000 of an input period, held as 21 u = 48000 p + t: p counts whole
    // phases (21 and more: past this sample), t is the fraction between
    // phases p and p + 1 in 1/48000. Each output moves u by the input rate,
    // i.e. p by m_PhaseJump and t by m_PhaseStep with carry.
    int32_t m_Phase;
    int32_t m_T;
    int32_t m_PhaseJump;     // (21 * rate) / 48000
    int32_t m_PhaseStep;     // (21 * rate) mod 48000
    bool m_BoundaryPending;
    bool m_SampleHeld;       // newest sample written, its outputs not all produced
};

}}}
