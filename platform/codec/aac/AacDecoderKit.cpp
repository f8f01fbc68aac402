/*
 * Decodes AAC to interleaved 16-bit PCM through libavcodec, behind a fill-and-decode interface.
 * aacFill appends bytes to a fixed input buffer, and aacDecodeFrame cuts one packet from its
 * front, decodes it and records the stream's format. An ADTS stream is split by its frame headers
 * and can be decoded right after aacOpen; a raw one first needs aacConfigRaw, and whatever is
 * buffered at a decode call is taken as one packet.
 */
#include "platform/codec/aac/AacDecoderKit.h"

#include <cstring>
#include <new>

#include "platform/codec/avcodec/AvcodecAudio.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

namespace qrn { namespace platform { namespace codec { namespace aac {

struct AacDecoder {
    int32_t m_Transport = AAC_TRANSPORT_ADTS;
    AVCodecContext* m_Context = nullptr;
    AVPacket* m_Packet = nullptr;
    AVFrame* m_Frame = nullptr;
    uint8_t m_Input[AAC_INPUT_BYTES];
    // Unread input occupies m_Input from index 0 up to this count; consume moves the rest down to
    // keep it so.
    uint32_t m_InputBytes = 0;
    AacStreamInfo m_Info = {0, 0, 0, 0};
    // Stays false until a frame has been decoded successfully, which is why aacGetStreamInfo
    // returns null before that.
    bool m_HaveInfo = false;
};

namespace {

void freeContext(AacDecoder* d)
{
    avcodec_free_context(&d->m_Context);
}

// Opens the codec; `config` is the AudioSpecificConfig of a raw stream.
bool openContext(AacDecoder* d, const uint8_t* config, uint32_t length)
{
    // The old context goes first, so a failed open leaves none and aacDecodeFrame answers
    // AAC_CONFIG_REFUSED.
    freeContext(d);
    avcodec::AudioParameters parameters;
    parameters.m_Extra = config;
    parameters.m_ExtraSize = length;
    d->m_Context = avcodec::openAudioDecoder(AV_CODEC_ID_AAC, parameters);
    return d->m_Context != nullptr;
}

// Tests the 12 sync bits and the two layer bits, which must be 0. The mask skips the MPEG version
// and CRC flags, so F0, F1, F8 and F9 pass as second byte.
bool adtsSync(const uint8_t* b) { return b[0] == 0xFF && (b[1] & 0xF6) == 0xF0; }

uint32_t adtsLength(const uint8_t* b)
{
    // The 13-bit length spans three bytes and includes the header. Low bits 0, then 0x2E and 0x60,
    // give 46 * 8 + 3 = 371.
    return (static_cast<uint32_t>(b[3] & 0x03) << 11) | (static_cast<uint32_t>(b[4]) << 3) | (b[5] >> 5);
}

void consume(AacDecoder* d, uint32_t n)
{
    n = n > d->m_InputBytes ? d->m_InputBytes : n;
    // The ranges may overlap, hence memmove.
    std::memmove(d->m_Input, d->m_Input + n, d->m_InputBytes - n);
    d->m_InputBytes -= n;
}

} // namespace

AacDecoder* aacOpen(int32_t transport, uint32_t layers)
{
    if ((transport != AAC_TRANSPORT_ADTS && transport != AAC_TRANSPORT_RAW) || layers != 0)
        return nullptr;
    AacDecoder* d = new (std::nothrow) AacDecoder;
    if (d == nullptr)
        return nullptr;
    d->m_Transport = transport;
    d->m_Packet = av_packet_alloc();
    d->m_Frame = av_frame_alloc();
    // An ADTS stream configures itself from its headers; a raw one waits for
    // its AudioSpecificConfig.
    if (d->m_Packet == nullptr || d->m_Frame == nullptr ||
        (transport == AAC_TRANSPORT_ADTS && !openContext(d, nullptr, 0))) {
        // Also frees a half-built decoder, since the pointers not yet set are null.
        aacClose(d);
        return nullptr;
    }
    return d;
}

void aacClose(AacDecoder* d)
{
    if (d == nullptr)
        return;
    freeContext(d);
    av_packet_free(&d->m_Packet);
    av_frame_free(&d->m_Frame);
    delete d;
}

int32_t aacFill(AacDecoder* d, const uint8_t* bytes, uint32_t count, uint32_t* untaken)
{
    if (d == nullptr)
        return AAC_INVALID_HANDLE;
    // Takes only what fits; the caller offers the remainder, reported in untaken, again after
    // decoding has made room.
    const uint32_t room = AAC_INPUT_BYTES - d->m_InputBytes;
    const uint32_t n = count < room ? count : room;
    std::memcpy(d->m_Input + d->m_InputBytes, bytes, n);
    d->m_InputBytes += n;
    if (untaken != nullptr)
        *untaken = count - n;
    return AAC_OK;
}

int32_t aacConfigRaw(AacDecoder* d, const uint8_t* config, uint32_t length)
{
    if (d == nullptr)
        return AAC_INVALID_HANDLE;
    if (d->m_Transport != AAC_TRANSPORT_RAW || length == 0 || !openContext(d, config, length))
        return AAC_CONFIG_REFUSED;
    return AAC_OK;
}

const AacStreamInfo* aacGetStreamInfo(AacDecoder* d)
{
    return d != nullptr && d->m_HaveInfo ? &d->m_Info : nullptr;
}

int32_t aacDecodeFrame(AacDecoder* d, int16_t* pcm, uint32_t pcmBytes, uint32_t /*flags*/)
{
    if (d == nullptr)
        return AAC_INVALID_HANDLE;
    if (d->m_Context == nullptr)
        return AAC_CONFIG_REFUSED;
    uint32_t frameBytes = d->m_InputBytes;
    if (d->m_Transport == AAC_TRANSPORT_ADTS) {
        // 7 bytes is the shortest ADTS header, and the sync and length checks read up to the
        // sixth.
        if (d->m_InputBytes < 7)
            return AAC_NOT_ENOUGH_BITS;
        if (!adtsSync(d->m_Input)) {
            // Drops a single byte per call, so repeated calls search for the next header one
            // position at a time.
            consume(d, 1);
            return AAC_SYNC_NO_HEADER;
        }
        frameBytes = adtsLength(d->m_Input);
        // A length shorter than the header itself cannot be a frame; taking 0 would consume
        // nothing and stall the stream.
        if (frameBytes < 7) {
            consume(d, 1);
            return AAC_SYNC_NO_HEADER;
        }
        // Nothing is consumed here, so the caller can fill in the rest of the frame and call
        // again.
        if (frameBytes > d->m_InputBytes)
            return AAC_NOT_ENOUGH_BITS;
    } else if (frameBytes == 0) {
        return AAC_NOT_ENOUGH_BITS;
    }
    // libavcodec reads up to its padding past the end of a packet.
    uint8_t* data = static_cast<uint8_t*>(av_malloc(frameBytes + AV_INPUT_BUFFER_PADDING_SIZE));
    if (data == nullptr)
        return AAC_DECODE_FAILED;
    std::memcpy(data, d->m_Input, frameBytes);
    std::memset(data + frameBytes, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    // Consumed before decoding, so a packet that fails is not tried again and the next call moves
    // on.
    consume(d, frameBytes);
    av_packet_unref(d->m_Packet);
    if (av_packet_from_data(d->m_Packet, data, static_cast<int>(frameBytes)) < 0) {
        // The packet takes ownership of the data only on success; after that, unreferencing the
        // packet releases it.
        av_free(data);
        return AAC_DECODE_FAILED;
    }
    int r = avcodec_send_packet(d->m_Context, d->m_Packet);
    av_packet_unref(d->m_Packet);
    if (r < 0)
        return AAC_DECODE_FAILED;
    r = avcodec_receive_frame(d->m_Context, d->m_Frame);
    if (r < 0)
        return AAC_DECODE_FAILED;
    const AVFrame* f = d->m_Frame;
    const int channels = f->ch_layout.nb_channels;
    int32_t result = AAC_OK;
    if (channels < 1 || channels > AAC_MAX_CHANNELS || f->nb_samples <= 0 || f->sample_rate <= 0) {
        result = AAC_UNSUPPORTED_FORMAT;
    } else if (static_cast<uint64_t>(f->nb_samples) * channels * 2 > pcmBytes) {
        result = AAC_OUTPUT_BUFFER_TOO_SMALL;
    } else {
        avcodec::interleaveS16(f, channels, pcm);
        // Updated only on success, so a failed frame leaves the previous format readable.
        d->m_Info.m_SampleRate = f->sample_rate;
        d->m_Info.m_FrameSize = f->nb_samples;
        d->m_Info.m_Channels = channels;
        // Bits in this packet times packets per second: 371 bytes, 1024 samples at 44100 Hz give
        // 127821. It therefore varies from frame to frame.
        d->m_Info.m_BitRate = static_cast<int32_t>(static_cast<uint64_t>(frameBytes) * 8 * f->sample_rate /
                                                   static_cast<uint64_t>(f->nb_samples));
        d->m_HaveInfo = true;
    }
    av_frame_unref(d->m_Frame);
    return result;
}

}}}}
