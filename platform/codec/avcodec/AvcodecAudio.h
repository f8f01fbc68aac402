// What the decoder kits over FFmpeg's libavcodec share: opening an audio
// decoder with the stream's parameters and codec data, and interleaving a
// decoded frame into signed 16-bit PCM. Float samples are converted as
// FFmpeg's own sample converter does (lrintf(x * 32768), clipped), so the
// kits' PCM equals what the ffmpeg tool writes as s16.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace qrn { namespace platform { namespace codec { namespace avcodec {

struct AudioParameters {
    int32_t m_SampleRate = 0;   // 0: from the stream
    int32_t m_Channels = 0;     // 0: from the stream
    int32_t m_BlockAlign = 0;
    int64_t m_BitRate = 0;
    int32_t m_BitsPerCodedSample = 0;
    const uint8_t* m_Extra = nullptr;
    uint32_t m_ExtraSize = 0;
};

// An opened decoder context, null when the codec is missing or refuses the
// parameters.
AVCodecContext* openAudioDecoder(AVCodecID codec, const AudioParameters& parameters);
// Interleaves the first `channels` channels of the frame into `pcm`
// (nb_samples * channels samples).
void interleaveS16(const AVFrame* frame, int channels, int16_t* pcm);

}}}}
