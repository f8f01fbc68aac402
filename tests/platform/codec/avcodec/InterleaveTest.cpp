// The 16-bit interleaving of decoded frames in every sample format the kits
// meet, against FFmpeg's own conversion rule for floats (lrintf(x * 32768),
// clipped): half-way values round to even, out-of-range values clip, NaN
// gives -32768.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "platform/codec/avcodec/AvcodecAudio.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

using qrn::platform::codec::avcodec::interleaveS16;

namespace {

// lrintf(x * 32768) clipped; where lrintf itself has no answer (beyond a
// long's range) the sample clips to its sign's end, and NaN, whose lrintf
// is the lowest long, to -32768.
int16_t ffmpegS16(float x)
{
    const float scaled = x * 32768.0f;
    if (std::isnan(scaled) || std::fabs(scaled) > 65536.0f) {
        return scaled > 0 ? 32767 : -32768;
    }
    const long v = lrintf(scaled);
    return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

struct Frame {
    AVFrame* f;
    Frame(AVSampleFormat format, int channels, int samples) : f(av_frame_alloc())
    {
        f->format = format;
        f->nb_samples = samples;
        av_channel_layout_default(&f->ch_layout, channels);
        EXPECT_EQ(0, av_frame_get_buffer(f, 0));
    }
    ~Frame() { av_frame_free(&f); }
};

// Float samples that test the rounding and the clip, then a sweep.
std::vector<float> floatSamples()
{
    std::vector<float> v = {0.0f, -0.0f, 0.5f / 32768, 1.5f / 32768, 2.5f / 32768, -0.5f / 32768, -1.5f / 32768,
                            -2.5f / 32768, 1.0f, -1.0f, 32767.4f / 32768, 32767.5f / 32768, 32767.6f / 32768,
                            -32768.6f / 32768, 1.5f, -7.0f, 1e30f, -1e30f, std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), std::nanf("")};
    for (int i = 0; i < 4000; ++i) {
        v.push_back(std::sin(i * 0.01f) * 1.1f + 0.3f / 32768);
    }
    return v;
}

}

TEST(InterleaveTest, FloatFormatsConvertAsFfmpegDoes)
{
    const std::vector<float> samples = floatSamples();
    const int n = static_cast<int>(samples.size());
    for (int channels : {1, 2, 3, 6}) {
        SCOPED_TRACE(channels);
        // Channel c holds the samples shifted by c, so that channels differ.
        auto sample = [&](int c, int i) { return samples[(i + c * 7) % n]; };
        Frame planar(AV_SAMPLE_FMT_FLTP, channels, n);
        Frame packed(AV_SAMPLE_FMT_FLT, channels, n);
        for (int c = 0; c < channels; ++c) {
            for (int i = 0; i < n; ++i) {
                reinterpret_cast<float*>(planar.f->extended_data[c])[i] = sample(c, i);
                reinterpret_cast<float*>(packed.f->extended_data[0])[i * channels + c] = sample(c, i);
            }
        }
        // All channels, and the first ones only (a kit that mixes down).
        for (int wanted : {channels, std::max(1, channels - 1)}) {
            std::vector<int16_t> fromPlanar(static_cast<size_t>(n) * wanted, 1);
            std::vector<int16_t> fromPacked(static_cast<size_t>(n) * wanted, 1);
            interleaveS16(planar.f, wanted, fromPlanar.data());
            interleaveS16(packed.f, wanted, fromPacked.data());
            for (int i = 0; i < n; ++i) {
                for (int c = 0; c < wanted; ++c) {
                    const int16_t expected = ffmpegS16(sample(c, i));
                    ASSERT_EQ(expected, fromPlanar[i * wanted + c]) << "planar sample " << sample(c, i);
                    ASSERT_EQ(expected, fromPacked[i * wanted + c]) << "packed sample " << sample(c, i);
                }
            }
        }
    }
}

TEST(InterleaveTest, SixteenBitFormatsAreCopied)
{
    const int n = 1001;
    for (int channels : {1, 2, 5}) {
        SCOPED_TRACE(channels);
        Frame planar(AV_SAMPLE_FMT_S16P, channels, n);
        Frame packed(AV_SAMPLE_FMT_S16, channels, n);
        auto sample = [](int c, int i) { return static_cast<int16_t>((i * 977 + c * 31) % 65536 - 32768); };
        for (int c = 0; c < channels; ++c) {
            for (int i = 0; i < n; ++i) {
                reinterpret_cast<int16_t*>(planar.f->extended_data[c])[i] = sample(c, i);
                reinterpret_cast<int16_t*>(packed.f->extended_data[0])[i * channels + c] = sample(c, i);
            }
        }
        for (int wanted : {channels, std::max(1, channels - 1)}) {
            std::vector<int16_t> fromPlanar(static_cast<size_t>(n) * wanted);
            std::vector<int16_t> fromPacked(static_cast<size_t>(n) * wanted);
            interleaveS16(planar.f, wanted, fromPlanar.data());
            interleaveS16(packed.f, wanted, fromPacked.data());
            for (int i = 0; i < n; ++i) {
                for (int c = 0; c < wanted; ++c) {
                    ASSERT_EQ(sample(c, i), fromPlanar[i * wanted + c]);
                    ASSERT_EQ(sample(c, i), fromPacked[i * wanted + c]);
                }
            }
        }
    }
}
