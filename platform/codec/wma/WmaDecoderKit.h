// The WMA decoder kit of the unit, as the WMA player calls it: create a
// decoder, initialise it with the stream's format, hand it input, let it
// decode and fetch interleaved 16-bit PCM, reset it after a jump and delete
// it. Every call returns a result (negative: an error) and, where it takes a
// state pointer, the step the kit wants next. On this build the kit decodes
// WMA standard (0x0161) and WMA professional (0x0162) through FFmpeg's
// libavcodec (wmav2, wmapro), with the stream's own rate and channels.
#pragma once

#include <cstdint>

namespace qrn { namespace platform { namespace codec { namespace wma {

struct WmaDecoder;

enum AudecState : int32_t {
    audecStateDone = 0,   // the kit has finished
    audecStateInput = 1,  // give input
    audecStateDecode = 2, // decode
    audecStateGetPCM = 3, // fetch PCM
};

enum WmaResult : int32_t {
    WMA_S_OK = 0,
    WMA_E_FAIL = static_cast<int32_t>(0x80004005),
    WMA_E_INVALIDARG = static_cast<int32_t>(0x80070057),
    WMA_E_OUTOFMEMORY = static_cast<int32_t>(0x8007000E),
    WMA_E_NOTSUPPORTED = static_cast<int32_t>(0x80040000),
    WMA_E_BROKEN_FRAME = static_cast<int32_t>(0x80040002),
    WMA_E_WRONGSTATE = static_cast<int32_t>(0x8004000A),
};

static constexpr uint16_t WMA_FORMAT_STANDARD = 0x0161;
static constexpr uint16_t WMA_FORMAT_PRO = 0x0162;

#pragma pack(push, 1)
// The stream's format as the ASF header gives it (28 bytes).
struct WmaFormat {
    uint16_t m_FormatTag;
    uint16_t m_Channels;
    uint32_t m_SamplesPerSec;
    uint32_t m_AvgBytesPerSec;
    uint16_t m_BlockAlign;
    uint16_t m_ValidBitsPerSample;
    uint32_t m_ChannelMask;
    uint16_t m_EncodeOptions;
    uint16_t m_AdvancedEncodeOptions;
    uint32_t m_AdvancedEncodeOptions2;
};
#pragma pack(pop)

// The PCM wanted (24 bytes); the kit neither resamples nor mixes down, so
// rate, channels and mask must be the stream's, 16 valid bits in 2 bytes,
// sample type 0 (integer).
struct PcmFormat {
    uint32_t m_SampleRate;
    uint32_t m_Channels;
    uint32_t m_ChannelMask;
    uint32_t m_ValidBits;
    uint32_t m_ContainerSize;
    uint32_t m_SampleType;
};

// Player information (36 bytes) and init options (16 bytes): all 0.
struct WmaPlayerInfo {
    uint32_t m_Words[9];
};
struct WmaInitOptions {
    uint32_t m_Words[4];
};

// The codec data that libavcodec's decoder of the format reads, built from
// the format record; returns its size (0 for a format the kit does not
// decode). `extra` holds at least 18 bytes.
uint32_t buildCodecData(const WmaFormat& format, uint8_t* extra);

// A new decoder, null when memory is short; `memory` and `size` are 0.
WmaDecoder* audecNew(void* memory, uint32_t size);
void audecDelete(WmaDecoder* decoder);
int32_t audecInit(WmaDecoder* decoder, const WmaFormat* format, const PcmFormat* pcm, WmaPlayerInfo* info,
                  AudecState* state, const WmaInitOptions* options);
// Takes `count` bytes of the stream (copied); `newObject` marks the start of
// a media object (an unfinished block before it is dropped), `noMoreInput`
// the end of the stream. State afterwards: decode.
int32_t audecInput(WmaDecoder* decoder, const uint8_t* data, uint32_t count, int32_t newObject,
                   int32_t noMoreInput, int32_t reserved, int64_t timestamp, AudecState* state, void* extra);
int32_t audecDecode(WmaDecoder* decoder, uint32_t* samplesReady, AudecState* state, void* extra);
// Copies at most `bytes` bytes of interleaved PCM (whole frames) to
// `destination`; `interleaved` is 1.
int32_t audecGetPCM(WmaDecoder* decoder, uint32_t interleaved, uint32_t* framesReturned, uint8_t* destination,
                    uint32_t bytes, uint32_t* bytesWritten, int64_t* timestamp, AudecState* state,
                    WmaPlayerInfo* info, void* extra);
// Forgets all input and output; wants input next.
int32_t audecReset(WmaDecoder* decoder);

// Where the kit reports its errors and notes; the system fills it (null
// entries: silent).
struct WmaTraceTable {
    int32_t (*m_Trace)(int32_t code, const char* format, ...);
    void (*m_Info)(const char* file, int32_t line, const char* format, ...);
};
extern WmaTraceTable g_WmaTrace;

}}}}
