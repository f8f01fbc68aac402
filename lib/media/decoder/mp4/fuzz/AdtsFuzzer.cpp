// libFuzzer target over the ADTS frame search and the AAC kit's ADTS
// header handling: every frame the search finds in the input is filled into
// a kit decoder and decoded; the search must never report a frame that runs
// past the data, and the kit must not take more than it was given.
#include <cstdint>
#include <cstring>

#include "lib/media/decoder/mp4/ADTSFilePlayer.h"
#include "lib/media/decoder/mp4/AACDec.h"
#include "platform/codec/aac/AacDecoderKit.h"

using qrn::media::decoder::mp4::ADTSFilePlayer;
using namespace qrn::platform::codec::aac;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int16_t pcm[qrn::media::decoder::mp4::AACDec::PCM_BYTES / 2];
    AacDecoder* decoder = aacOpen(AAC_TRANSPORT_ADTS, 0);
    size_t pos = 0;
    int frames = 0;
    while (pos < size && frames < 64) {
        const uint32_t left = static_cast<uint32_t>(size - pos);
        const ADTSFilePlayer::FrameLocation f = ADTSFilePlayer::findFrame(data + pos, left);
        if (!f.m_Found) {
            pos += f.m_Skipped + 1;
            continue;
        }
        if (f.m_Length <= 10 || f.m_Skipped + f.m_Length > left)
            __builtin_trap();
        uint32_t untaken = 0;
        aacFill(decoder, data + pos + f.m_Skipped, f.m_Length, &untaken);
        if (untaken > f.m_Length)
            __builtin_trap();
        if (aacDecodeFrame(decoder, pcm, sizeof pcm, 0) == AAC_OK) {
            const AacStreamInfo* info = aacGetStreamInfo(decoder);
            if (info == nullptr || info->m_Channels > AAC_MAX_CHANNELS ||
                static_cast<uint64_t>(info->m_FrameSize) * info->m_Channels * 2 > sizeof pcm)
                __builtin_trap();
        } else {
            // As the binding does after an error in ADTS mode.
            aacClose(decoder);
            decoder = aacOpen(AAC_TRANSPORT_ADTS, 0);
        }
        pos += f.m_Skipped + f.m_Length;
        ++frames;
    }
    aacClose(decoder);
    return 0;
}
