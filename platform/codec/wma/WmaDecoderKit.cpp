/*
 * Runs WMA decoding as a small state machine over FFmpeg's send and receive interface. Input bytes
 * collect in m_Input, audecDecode cuts them into blocks of m_BlockAlign bytes and sends them until
 * a frame comes back, and the frame waits in m_Pcm until audecGetPCM has handed it out. The caller
 * follows the returned state from input to decode to PCM and back, after a successful audecInit.
 * Once the end of input is announced, the decoder is drained and the state becomes done;
 * audecReset starts over with the same format.
 */
#include "platform/codec/wma/WmaDecoderKit.h"

#include <cstring>
#include <new>
#include <vector>

#include "platform/codec/avcodec/AvcodecAudio.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

namespace qrn { namespace platform { namespace codec { namespace wma {

WmaTraceTable g_WmaTrace = {nullptr, nullptr};

// The PCM that waits is frames m_PcmTaken up to m_PcmFrames of m_Pcm, so equal counters mean that
// nothing is left to fetch. A null m_Context means that no format has been accepted, and the calls
// that need one answer WMA_E_WRONGSTATE.
struct WmaDecoder {
    AVCodecContext* m_Context = nullptr;
    AVPacket* m_Packet = nullptr;
    AVFrame* m_Frame = nullptr;
    uint32_t m_BlockAlign = 0;
    uint32_t m_Channels = 0;
    std::vector<uint8_t> m_Input;     // stream bytes not yet decoded
    std::vector<int16_t> m_Pcm;       // the decoded frame, interleaved
    uint32_t m_PcmFrames = 0;
    uint32_t m_PcmTaken = 0;          // frames already handed out
    // Set by the caller's last input; m_Drained follows later, when the whole blocks are used up
    // and the end has gone to the decoder.
    bool m_NoMoreInput = false;
    bool m_Drained = false;           // the decoder was told the end
};

namespace {

// The kit's error report: the code through the trace hook.
int32_t fail(int32_t code, int line)
{
    // The code is returned unchanged, so callers can report and leave in one statement.
    if (g_WmaTrace.m_Trace != nullptr)
        g_WmaTrace.m_Trace(code, "%s(%d) : *** TRACE *** code = 0x%x!\n", "WmaDecoderKit.cpp", line,
                           static_cast<unsigned>(code));
    return code;
}

void put16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Low byte first whatever the machine's order: 0x12345678 is stored as 78 56 34 12. put16 drops
// the upper half by its casts.
void put32(uint8_t* p, uint32_t v)
{
    put16(p, v);
    put16(p + 2, v >> 16);
}

// After the end of input, decode is right even with less than a block left, because that step
// drains the decoder.
AudecState afterInput(const WmaDecoder* d)
{
    return d->m_Input.size() >= d->m_BlockAlign || d->m_NoMoreInput ? audecStateDecode : audecStateInput;
}

// Takes a frame the decoder holds; true when PCM is ready.
bool receive(WmaDecoder* d, int32_t& result)
{
    // EAGAIN means that the decoder wants another block, EOF that it is fully drained. Neither is
    // an error, so `result` stays as it was.
    const int r = avcodec_receive_frame(d->m_Context, d->m_Frame);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
        return false;
    if (r < 0) {
        result = fail(WMA_E_BROKEN_FRAME, __LINE__);
        return false;
    }
    const AVFrame* f = d->m_Frame;
    bool ready = false;
    // A frame with fewer channels than the format promised is skipped, since interleaving would
    // read past its channels. Extra channels are left out.
    if (f->nb_samples > 0 && f->ch_layout.nb_channels >= static_cast<int>(d->m_Channels)) {
        d->m_Pcm.resize(static_cast<size_t>(f->nb_samples) * d->m_Channels);
        avcodec::interleaveS16(f, static_cast<int>(d->m_Channels), d->m_Pcm.data());
        d->m_PcmFrames = static_cast<uint32_t>(f->nb_samples);
        d->m_PcmTaken = 0;
        ready = true;
    }
    // The samples are now in m_Pcm, so the decoder's buffer can be released.
    av_frame_unref(d->m_Frame);
    return ready;
}

// Sends one block of input (or the end) to the decoder.
int32_t sendBlock(WmaDecoder* d)
{
    // audecDecode gets here with less than a block only after the end of input was announced. A
    // null packet puts libavcodec into draining, in which it gives out the frames it still holds.
    if (d->m_Input.size() < d->m_BlockAlign) {
        d->m_Drained = true;
        d->m_Input.clear(); // an unfinished last block cannot be decoded
        return avcodec_send_packet(d->m_Context, nullptr) < 0 ? fail(WMA_E_FAIL, __LINE__) : WMA_S_OK;
    }
    // av_packet_from_data needs a buffer from av_malloc with zeroed padding behind the data, so
    // the block cannot be sent straight out of m_Input.
    uint8_t* data = static_cast<uint8_t*>(av_malloc(d->m_BlockAlign + AV_INPUT_BUFFER_PADDING_SIZE));
    if (data == nullptr)
        return fail(WMA_E_OUTOFMEMORY, __LINE__);
    std::memcpy(data, d->m_Input.data(), d->m_BlockAlign);
    std::memset(data + d->m_BlockAlign, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    // The block leaves the input before it is sent, so a broken one is not tried again and the
    // next call moves on.
    d->m_Input.erase(d->m_Input.begin(), d->m_Input.begin() + d->m_BlockAlign);
    av_packet_unref(d->m_Packet);
    // On success the packet owns the buffer and the unref below frees it; on failure it is still
    // ours to free.
    if (av_packet_from_data(d->m_Packet, data, static_cast<int>(d->m_BlockAlign)) < 0) {
        av_free(data);
        return fail(WMA_E_OUTOFMEMORY, __LINE__);
    }
    const int r = avcodec_send_packet(d->m_Context, d->m_Packet);
    av_packet_unref(d->m_Packet);
    return r < 0 ? fail(WMA_E_BROKEN_FRAME, __LINE__) : WMA_S_OK;
}

} // namespace

uint32_t buildCodecData(const WmaFormat& f, uint8_t* extra)
{
    if (f.m_FormatTag == WMA_FORMAT_STANDARD) {
        // Samples per block, encode options, super block align.
        std::memset(extra, 0, 10);
        // Encode options of 0x0017 become the bytes 17 00 at offsets 4 and 5; the other eight
        // bytes stay 0.
        put16(extra + 4, f.m_EncodeOptions);
        return 10;
    }
    if (f.m_FormatTag == WMA_FORMAT_PRO) {
        // Valid bits, channel mask, reserved, advanced encode options 2,
        // encode options, advanced encode options.
        std::memset(extra, 0, 18);
        put16(extra, f.m_ValidBitsPerSample);
        put32(extra + 2, f.m_ChannelMask);
        put32(extra + 10, f.m_AdvancedEncodeOptions2);
        put16(extra + 14, f.m_EncodeOptions);
        put16(extra + 16, f.m_AdvancedEncodeOptions);
        return 18;
    }
    return 0;
}

WmaDecoder* audecNew(void* /*memory*/, uint32_t /*size*/)
{
    WmaDecoder* d = new (std::nothrow) WmaDecoder;
    if (d == nullptr)
        return nullptr;
    d->m_Packet = av_packet_alloc();
    d->m_Frame = av_frame_alloc();
    if (d->m_Packet == nullptr || d->m_Frame == nullptr) {
        // audecDelete copes with a half-built decoder, because FFmpeg's free functions accept
        // pointers to null.
        audecDelete(d);
        return nullptr;
    }
    return d;
}

void audecDelete(WmaDecoder* d)
{
    if (d == nullptr)
        return;
    avcodec_free_context(&d->m_Context);
    av_packet_free(&d->m_Packet);
    av_frame_free(&d->m_Frame);
    delete d;
}

int32_t audecInit(WmaDecoder* d, const WmaFormat* format, const PcmFormat* pcm, WmaPlayerInfo* /*info*/,
                  AudecState* state, const WmaInitOptions* /*options*/)
{
    if (d == nullptr || format == nullptr || pcm == nullptr || state == nullptr)
        return fail(WMA_E_INVALIDARG, __LINE__);
    // The decoder's output is passed on at the stream's rate and channel count, so any other wish
    // is refused here.
    if (pcm->m_SampleRate != format->m_SamplesPerSec || pcm->m_Channels != format->m_Channels ||
        pcm->m_ValidBits != 16 || pcm->m_ContainerSize != 2 || pcm->m_SampleType != 0)
        return fail(WMA_E_NOTSUPPORTED, __LINE__);
    uint8_t extra[18];
    const uint32_t extraSize = buildCodecData(*format, extra);
    // A block align of 0 would divide by zero in audecInput and leave audecDecode without
    // progress.
    if (extraSize == 0 || format->m_BlockAlign == 0 || format->m_Channels == 0 || format->m_SamplesPerSec == 0)
        return fail(WMA_E_NOTSUPPORTED, __LINE__);
    avcodec::AudioParameters p;
    p.m_SampleRate = static_cast<int32_t>(format->m_SamplesPerSec);
    p.m_Channels = format->m_Channels;
    p.m_BlockAlign = format->m_BlockAlign;
    // Bytes per second to bits per second: 16000 becomes 128000.
    p.m_BitRate = static_cast<int64_t>(format->m_AvgBytesPerSec) * 8;
    p.m_BitsPerCodedSample = format->m_ValidBitsPerSample;
    p.m_Extra = extra;
    p.m_ExtraSize = extraSize;
    // Makes a second init possible. If the new format is then refused, the decoder is left without
    // a context.
    avcodec_free_context(&d->m_Context);
    d->m_Context = avcodec::openAudioDecoder(
        format->m_FormatTag == WMA_FORMAT_STANDARD ? AV_CODEC_ID_WMAV2 : AV_CODEC_ID_WMAPRO, p);
    if (d->m_Context == nullptr)
        return fail(WMA_E_NOTSUPPORTED, __LINE__);
    d->m_BlockAlign = format->m_BlockAlign;
    d->m_Channels = format->m_Channels;
    // Drops input and PCM left from an earlier format, whose block size and channel count no
    // longer hold.
    audecReset(d);
    *state = audecStateInput;
    return WMA_S_OK;
}

int32_t audecInput(WmaDecoder* d, const uint8_t* data, uint32_t count, int32_t newObject, int32_t noMoreInput,
                   int32_t /*reserved*/, int64_t /*timestamp*/, AudecState* state, void* /*extra*/)
{
    if (d == nullptr || state == nullptr || (data == nullptr && count != 0))
        return fail(WMA_E_INVALIDARG, __LINE__);
    if (d->m_Context == nullptr)
        return fail(WMA_E_WRONGSTATE, __LINE__);
    // A new media object starts on a block boundary: bytes of a block that
    // never completed are dropped.
    if (newObject != 0)
        d->m_Input.resize(d->m_Input.size() - d->m_Input.size() % d->m_BlockAlign);
    // Input need not end on a block boundary; the remainder waits for the next call. With a block
    // align of 2230, 5000 bytes give two blocks and leave 540.
    d->m_Input.insert(d->m_Input.end(), data, data + count);
    if (noMoreInput != 0)
        d->m_NoMoreInput = true;
    *state = audecStateDecode;
    return WMA_S_OK;
}

// Returns at most one frame's PCM per call. PCM not yet fetched is reported again before anything
// new is decoded, so calling twice loses nothing.
int32_t audecDecode(WmaDecoder* d, uint32_t* samplesReady, AudecState* state, void* /*extra*/)
{
    if (d == nullptr || state == nullptr)
        return fail(WMA_E_INVALIDARG, __LINE__);
    if (samplesReady != nullptr)
        *samplesReady = 0;
    if (d->m_Context == nullptr)
        return fail(WMA_E_WRONGSTATE, __LINE__);
    int32_t result = WMA_S_OK;
    // A block may hold several frames: those the decoder holds come first.
    bool ready = d->m_PcmTaken < d->m_PcmFrames || receive(d, result);
    // One block may yield no frame, so blocks are sent until PCM is ready, an error occurs, the
    // input runs short or the decoder is drained.
    while (!ready && result == WMA_S_OK && !d->m_Drained &&
           (d->m_Input.size() >= d->m_BlockAlign || d->m_NoMoreInput)) {
        result = sendBlock(d);
        if (result == WMA_S_OK)
            ready = receive(d, result);
    }
    if (ready) {
        if (samplesReady != nullptr)
            *samplesReady = d->m_PcmFrames - d->m_PcmTaken;
        *state = audecStateGetPCM;
    } else if (d->m_Drained) {
        *state = audecStateDone;
    } else {
        // After a broken block the next one is tried.
        *state = afterInput(d);
    }
    return result;
}

int32_t audecGetPCM(WmaDecoder* d, uint32_t /*interleaved*/, uint32_t* framesReturned, uint8_t* destination,
                    uint32_t bytes, uint32_t* bytesWritten, int64_t* /*timestamp*/, AudecState* state,
                    WmaPlayerInfo* /*info*/, void* /*extra*/)
{
    if (d == nullptr || state == nullptr || framesReturned == nullptr || destination == nullptr)
        return fail(WMA_E_INVALIDARG, __LINE__);
    const uint32_t frameBytes = d->m_Channels * 2;
    // Only whole frames are copied. In stereo a frame is 4 bytes, so a 1000-byte buffer takes 250
    // of 2048 waiting frames, and the state stays at GetPCM for the other 1798.
    uint32_t frames = d->m_PcmFrames - d->m_PcmTaken;
    if (frameBytes == 0 || bytes / frameBytes < frames)
        frames = frameBytes == 0 ? 0 : bytes / frameBytes;
    std::memcpy(destination, d->m_Pcm.data() + static_cast<size_t>(d->m_PcmTaken) * d->m_Channels,
                static_cast<size_t>(frames) * frameBytes);
    // The next call continues from here; m_Pcm itself is not shifted.
    d->m_PcmTaken += frames;
    *framesReturned = frames;
    if (bytesWritten != nullptr)
        *bytesWritten = frames * frameBytes;
    *state = d->m_PcmTaken < d->m_PcmFrames ? audecStateGetPCM : audecStateDecode;
    return WMA_S_OK;
}

int32_t audecReset(WmaDecoder* d)
{
    if (d == nullptr)
        return fail(WMA_E_INVALIDARG, __LINE__);
    // Frames and overlap from before a jump must not reach the new position. The flush also ends
    // draining, so the decoder accepts packets again.
    if (d->m_Context != nullptr)
        avcodec_flush_buffers(d->m_Context);
    d->m_Input.clear();
    d->m_PcmFrames = 0;
    d->m_PcmTaken = 0;
    d->m_NoMoreInput = false;
    d->m_Drained = false;
    return WMA_S_OK;
}

}}}}
