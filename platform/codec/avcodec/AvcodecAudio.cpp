#include "platform/codec/avcodec/AvcodecAudio.h"

#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

namespace qrn { namespace platform { namespace codec { namespace avcodec {

namespace {

int16_t toS16(float x)
{
    const long v = lrintf(x * 32768.0f);
    return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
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
        std::memcpy(c->extradata, p.m_Extra, p.m_ExtraSize);
        c->extradata_size = static_cast<int>(p.m_ExtraSize);
    }
    if (avcodec_open2(c, codec, nullptr) < 0)
        avcodec_free_context(&c);
    return c;
}

void interleaveS16(const AVFrame* f, int channels, int16_t* pcm)
{
    const int n = f->nb_samples;
    const auto format = static_cast<AVSampleFormat>(f->format);
    const int stride = f->ch_layout.nb_channels;
    for (int c = 0; c < channels; ++c) {
        for (int i = 0; i < n; ++i) {
            int16_t s = 0;
            switch (format) {
            case AV_SAMPLE_FMT_FLTP: s = toS16(reinterpret_cast<const float*>(f->extended_data[c])[i]); break;
            case AV_SAMPLE_FMT_FLT: s = toS16(reinterpret_cast<const float*>(f->extended_data[0])[i * stride + c]); break;
            case AV_SAMPLE_FMT_S16P: s = reinterpret_cast<const int16_t*>(f->extended_data[c])[i]; break;
            case AV_SAMPLE_FMT_S16: s = reinterpret_cast<const int16_t*>(f->extended_data[0])[i * stride + c]; break;
            default: break;
            }
            pcm[i * channels + c] = s;
        }
    }
}

}}}}
