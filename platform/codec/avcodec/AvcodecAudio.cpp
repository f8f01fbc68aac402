/*
 * Opens FFmpeg audio decoders and turns their decoded frames into interleaved 16-bit PCM. A caller
 * opens a context, runs its own send and receive loop on it and passes a decoded frame to
 * interleaveS16, which picks a helper by the frame's sample format. Nothing is kept between calls:
 * the caller owns the context, the frame and the output buffer.
 */
#include "platform/codec/avcodec/AvcodecAudio.h"

#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

namespace qrn { namespace platform { namespace codec { namespace avcodec {

namespace {

// FFmpeg's float to s16 conversion, lrintf(x * 32768) clipped, written with
// plain float operations so that the loops below vectorise: the value is
// clipped first (NaN becomes -32768, as lrintf's out-of-range answer does
// after the clip), then rounded to the nearest even integer by adding and
// subtracting 1.5 * 2^23, exact for these magnitudes, then converted.
inline int16_t toS16(float x)
{
    // Between 2^23 and 2^24 neighbouring floats are 1 apart, so the addition itself rounds: 2.5
    // becomes 2 and 3.5 becomes 4. Compiler options that simplify float algebra would remove the
    // rounding.
    const float ROUNDER = 12582912.0f;
    float v = x * 32768.0f;
    v = v > -32768.0f ? v : -32768.0f;
    v = v < 32767.0f ? v : 32767.0f;
    return static_cast<int16_t>(static_cast<int32_t>((v + ROUNDER) - ROUNDER));
}

// The planes come from extended_data because AVFrame's data array holds only eight pointers.
// Stereo has its own loop, which fills both samples of a frame in one pass.
void planarFloat(const AVFrame* f, int channels, int n, int16_t* pcm)
{
    if (channels == 2) {
        const float* left = reinterpret_cast<const float*>(f->extended_data[0]);
        const float* right = reinterpret_cast<const float*>(f->extended_data[1]);
        for (int i = 0; i < n; ++i) {
            pcm[2 * i] = toS16(left[i]);
            pcm[2 * i + 1] = toS16(right[i]);
        }
        return;
    }
    for (int c = 0; c < channels; ++c) {
        const float* in = reinterpret_cast<const float*>(f->extended_data[c]);
        for (int i = 0; i < n; ++i) {
            pcm[i * channels + c] = toS16(in[i]);
        }
    }
}

// `stride` is the frame's channel count, `channels` the number kept. With stride 6 and channels 2,
// frame 1 reads in[6] and in[7] and writes pcm[2] and pcm[3].
void packedFloat(const AVFrame* f, int channels, int stride, int n, int16_t* pcm)
{
    const float* in = reinterpret_cast<const float*>(f->extended_data[0]);
    if (stride == channels) {
        for (int i = 0; i < n * channels; ++i) {
            pcm[i] = toS16(in[i]);
        }
        return;
    }
    for (int i = 0; i < n; ++i) {
        for (int c = 0; c < channels; ++c) {
            pcm[i * channels + c] = toS16(in[i * stride + c]);
        }
    }
}

void planarS16(const AVFrame* f, int channels, int n, int16_t* pcm)
{
    for (int c = 0; c < channels; ++c) {
        const int16_t* in = reinterpret_cast<const int16_t*>(f->extended_data[c]);
        for (int i = 0; i < n; ++i) {
            pcm[i * channels + c] = in[i];
        }
    }
}

void packedS16(const AVFrame* f, int channels, int stride, int n, int16_t* pcm)
{
    const int16_t* in = reinterpret_cast<const int16_t*>(f->extended_data[0]);
    if (stride == channels) {
        std::memcpy(pcm, in, sizeof(int16_t) * static_cast<size_t>(n) * static_cast<size_t>(channels));
        return;
    }
    for (int i = 0; i < n; ++i) {
        for (int c = 0; c < channels; ++c) {
            pcm[i * channels + c] = in[i * stride + c];
        }
    }
}

} // namespace

AVCodecContext* openAudioDecoder(AVCodecID id, const AudioParameters& p)
{
    const AVCodec* codec = avcodec_find_decoder(id);
    if (codec == nullptr)
        return nullptr;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    if (c == nullptr)
        return nullptr;
    // This is only a request that a decoder may ignore, so interleaveS16 goes by the format the
    // frame reports.
    c->request_sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = p.m_SampleRate;
    if (p.m_Channels > 0)
        av_channel_layout_default(&c->ch_layout, p.m_Channels);
    c->block_align = p.m_BlockAlign;
    c->bit_rate = p.m_BitRate;
    c->bits_per_coded_sample = p.m_BitsPerCodedSample;
    if (p.m_ExtraSize > 0) {
        // libavcodec reads up to its padding past the end of the codec data.
        c->extradata = static_cast<uint8_t*>(av_mallocz(p.m_ExtraSize + AV_INPUT_BUFFER_PADDING_SIZE));
        if (c->extradata == nullptr) {
            avcodec_free_context(&c);
            return nullptr;
        }
        // The context owns this copy and frees it with FFmpeg's allocator; the caller's bytes are
        // needed only during the call.
        std::memcpy(c->extradata, p.m_Extra, p.m_ExtraSize);
        c->extradata_size = static_cast<int>(p.m_ExtraSize);
    }
    // Freeing also sets c to null, so a refused open returns null below.
    if (avcodec_open2(c, codec, nullptr) < 0)
        avcodec_free_context(&c);
    return c;
}

// The caller ensures that `channels` is not above the frame's own channel count; otherwise the
// helpers would read planes or samples that do not exist.
void interleaveS16(const AVFrame* f, int channels, int16_t* pcm)
{
    const int n = f->nb_samples;
    const int stride = f->ch_layout.nb_channels;
    switch (static_cast<AVSampleFormat>(f->format)) {
    case AV_SAMPLE_FMT_FLTP: planarFloat(f, channels, n, pcm); break;
    case AV_SAMPLE_FMT_FLT: packedFloat(f, channels, stride, n, pcm); break;
    case AV_SAMPLE_FMT_S16P: planarS16(f, channels, n, pcm); break;
    case AV_SAMPLE_FMT_S16: packedS16(f, channels, stride, n, pcm); break;
    default:
        // A format the kits do not ask for: silence.
        std::memset(pcm, 0, sizeof(int16_t) * static_cast<size_t>(n) * static_cast<size_t>(channels));
        break;
    }
}

}}}}
