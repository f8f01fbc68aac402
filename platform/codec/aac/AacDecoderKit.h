// The AAC decoder kit of the unit, as the players call it: open a decoder
// for a transport (ADTS frames or raw access units configured by an
// AudioSpecificConfig), fill it with bytes, decode one frame at a time into
// interleaved 16-bit PCM and read the stream information of the last frame.
// On this build the kit decodes through FFmpeg's libavcodec; its float
// output is converted to 16 bits as FFmpeg's own sample converter does
// (lrintf(x * 32768), clipped), so the PCM equals FFmpeg's.
#pragma once

#include <cstdint>

namespace qrn { namespace platform { namespace codec { namespace aac {

struct AacDecoder;

enum AacTransport : int32_t { AAC_TRANSPORT_ADTS = 2, AAC_TRANSPORT_RAW = 4 };

enum AacError : int32_t {
    AAC_OK = 0,
    // 0x1000 to 0x100C: the stream lost synchronisation.
    AAC_SYNC_ERROR_FIRST = 0x1000,
    AAC_SYNC_NO_HEADER = 0x1001,
    AAC_SYNC_ERROR_LAST = 0x100C,
    AAC_INVALID_HANDLE = 0x2001,
    AAC_CONFIG_REFUSED = 0x2003,
    AAC_UNSUPPORTED_FORMAT = 0x2005,
    AAC_OUTPUT_BUFFER_TOO_SMALL = 0x2007,
    AAC_DECODE_FAILED = 0x4004,
    AAC_NOT_ENOUGH_BITS = 0x400E,
};

// Of the last decoded frame.
struct AacStreamInfo {
    int32_t m_SampleRate;  // Hz
    int32_t m_FrameSize;   // samples per channel
    int32_t m_Channels;
    int32_t m_BitRate;     // bit/s
};

// The most channels the kit hands out; frames with more are an error.
static constexpr int32_t AAC_MAX_CHANNELS = 8;
// The bytes a fill may hold (an ADTS frame is at most 8191 bytes).
static constexpr uint32_t AAC_INPUT_BYTES = 16384;

// A new decoder for the transport, null when it cannot be made. `layers`
// must be 0.
AacDecoder* aacOpen(int32_t transport, uint32_t layers);
void aacClose(AacDecoder* decoder);
// Appends bytes to the decoder's input; `untaken` is set to the bytes that
// did not fit.
int32_t aacFill(AacDecoder* decoder, const uint8_t* bytes, uint32_t count, uint32_t* untaken);
// Decodes one frame from the input into `pcm` (interleaved, at most
// `pcmBytes` bytes) and drops the bytes it used. `flags` is not used.
int32_t aacDecodeFrame(AacDecoder* decoder, int16_t* pcm, uint32_t pcmBytes, uint32_t flags);
// Null before the first decoded frame.
const AacStreamInfo* aacGetStreamInfo(AacDecoder* decoder);
// Configures a raw decoder with an AudioSpecificConfig.
int32_t aacConfigRaw(AacDecoder* decoder, const uint8_t* config, uint32_t length);

}}}}
