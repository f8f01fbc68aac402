// CPU time of the decoder's 44100 -> 48000 Hz stereo conversion per second of
// audio, beside libswresample doing the same conversion (16-bit interleaved
// in and out) with a comparable filter: 16 taps per phase and linear
// interpolation between phases, and with its default filter for reference.
// Each iteration converts one second of audio, so the time per iteration is
// the CPU time per second of audio.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "lib/media/decoder/AudioOut.h"
#include "lib/media/decoder/PolyphaseResampler.h"

using namespace qrn::media::decoder;

namespace {

const uint32_t IN_RATE = 44100;
const uint32_t OUT_RATE = 48000;

std::vector<int16_t> oneSecondOfStereo()
{
    std::vector<int16_t> v(2 * IN_RATE);
    for (uint32_t i = 0; i < IN_RATE; ++i) {
        v[2 * i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 997.0 * i / IN_RATE));
        v[2 * i + 1] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * (200.0 + i * 0.2) * i / IN_RATE));
    }
    return v;
}

// A device that takes everything at once, as a fast audio service would.
class NullDevice : public AudioDevice {
public:
    bool postAudioData(const int16_t* data, uint32_t pairs, int32_t) override
    {
        benchmark::DoNotOptimize(data);
        m_Pairs += pairs;
        return true;
    }
    void waitForFreePage() override {}
    void discardAudioData() override {}
    uint32_t getSampleRate() override { return OUT_RATE; }
    uint64_t m_Pairs = 0;
};

void BM_PolyphaseResampler(benchmark::State& state)
{
    std::vector<int16_t> in = oneSecondOfStereo();
    std::vector<int16_t> out(2 * 1152);
    PolyphaseResampler resampler;
    resampler.setInputRate(IN_RATE);
    for (auto _ : state) {
        uint32_t done = 0;
        while (done < IN_RATE) {
            uint32_t consumed = 0;
            resampler.convert(&in[2 * done], IN_RATE - done, 2, 1, out.data(), 1152, consumed);
            done += consumed;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel("CPU time per second of audio");
}
BENCHMARK(BM_PolyphaseResampler)->Unit(benchmark::kMicrosecond);

void BM_AudioOut(benchmark::State& state)
{
    std::vector<int16_t> in = oneSecondOfStereo();
    std::vector<int16_t> pages(18432);
    NullDevice device;
    AudioOut audioOut("bench.audioout", &device, pages.data(), 18432);
    for (auto _ : state) {
        for (uint32_t f = 0; f < IN_RATE; f += 1152)
            audioOut.write(&in[2 * f], std::min(1152u, IN_RATE - f), IN_RATE, 2, false);
    }
    state.SetLabel("CPU time per second of audio, paging and tail included");
}
BENCHMARK(BM_AudioOut)->Unit(benchmark::kMicrosecond);

void BM_Swresample(benchmark::State& state)
{
    const int filterSize = static_cast<int>(state.range(0));
    const int linear = static_cast<int>(state.range(1));
    std::vector<int16_t> in = oneSecondOfStereo();
    std::vector<int16_t> out(2 * (OUT_RATE + 1024));

    SwrContext* swr = nullptr;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_S16, OUT_RATE, &stereo, AV_SAMPLE_FMT_S16,
                        IN_RATE, 0, nullptr);
    if (filterSize > 0) {
        av_opt_set_int(swr, "filter_size", filterSize, 0);
        av_opt_set_int(swr, "linear_interp", linear, 0);
    }
    if (swr_init(swr) < 0) {
        state.SkipWithError("swr_init failed");
        swr_free(&swr);
        return;
    }
    for (auto _ : state) {
        // The same block sizes the decoder sees: one page of input at a time.
        for (uint32_t f = 0; f < IN_RATE; f += 1152) {
            const uint8_t* src = reinterpret_cast<const uint8_t*>(&in[2 * f]);
            uint8_t* dst = reinterpret_cast<uint8_t*>(out.data());
            int n = static_cast<int>(std::min(1152u, IN_RATE - f));
            benchmark::DoNotOptimize(swr_convert(swr, &dst, 4096, &src, n));
        }
    }
    swr_free(&swr);
    state.SetLabel(filterSize > 0 ? "CPU time per second of audio, comparable filter"
                                  : "CPU time per second of audio, default filter");
}
BENCHMARK(BM_Swresample)->Args({16, 1})->Args({0, 0})->Unit(benchmark::kMicrosecond);

}

BENCHMARK_MAIN();
