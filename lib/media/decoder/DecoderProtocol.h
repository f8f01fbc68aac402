// What crosses between the audio decoder and its clients (the file-system
// player's decoder control and the network source's stream control): the
// names of the connection ends and the ownership semaphore, the command ids,
// the 32-bit status events and the stop flags they carry. The play request,
// the resume record and the codec record have their own classes.
//
// A client waits for the semaphore, sends dc_Play, and owns the decoder until
// the ds_Stopped that ends its job; after it sent dc_Stop it must also wait for
// the ds_Stopped(sf_Requested) that answers the stop before it releases the
// semaphore, so that no stop event of its job reaches the next client.
#pragma once

#include <cstdint>

namespace qrn { namespace media { namespace decoder {

// The decoder's end: commands arrive here, status events leave here.
extern const char* const DECODER_END_NAME;     // "qrn.media.decoder.decoder"
// The clients' end: commands are sent and events received here.
extern const char* const PLAYER_END_NAME;      // "qrn.media.decoder.player"
// Nestable semaphore held by the client that owns the decoder.
extern const char* const DECODER_MUTEX_NAME;   // "qrn.media.decoder.mutex"

// A command with its arguments, and a reply, fit this many bytes.
const uint32_t DECODER_COMMAND_BUFFER_SIZE = 4096;
// Request buffer sizes the clients use.
const uint32_t PLAY_REQUEST_SIZE = 2048;        // dc_Play, dc_GetTags, dc_SetLanguage
const uint32_t RESUME_REQUEST_SIZE = 96;        // dc_GetResumeInfo
const uint32_t INFO_REQUEST_SIZE = 128;         // dc_GetInfo
const uint32_t SMALL_REQUEST_SIZE = 16;         // the others

enum DecoderCommand {
    dc_Play = 0,          // send: DecoderJob
    dc_Stop = 1,          // send
    dc_SetSpeed = 2,      // send: int32 speed
    dc_GetResumeInfo = 3, // call: reply blob of 32 bytes or empty
    // 4 is refused in every state.
    dc_GetTags = 5,       // call: reply TrackMetadata or empty
    dc_Seek = 6,          // send: int32 seconds, int32 milliseconds
    dc_GetInfo = 7,       // call: reply DecoderInfo or empty
    dc_SetLanguage = 8    // send: string
};

// Class of a status event, in bits 24 to 31; bits 0 to 23 carry the value.
enum DecoderStatus {
    ds_Stopped = 0x00,            // StopFlag
    ds_PlayTime = 0x01,           // position in whole seconds
    ds_TotalTime = 0x02,          // total seconds from the file
    ds_TagsChanged = 0x03,        // 0; fetch with dc_GetTags
    ds_EstimatedTotalTime = 0x04, // total seconds estimated from the bit rate
    ds_Playing = 0x05,            // 0; audio output has started
    ds_BufferState = 0x06,        // 1 read-ahead sufficient, 0 starving
    // 0x07 is not sent: the file-system control queues its micro-mute
    // requests under it.
    ds_ReadProgress = 0x08,       // 0; while the job opens, its network reads were answered
    ds_Starved = 0x09             // 1 the play's audio ran dry waiting for data, 0 it flows again
};

enum StopFlag {
    sf_EndOfTrack = 0,
    sf_Protected = 1,
    sf_Error = 2,
    sf_BadQuality = 3,
    sf_Requested = 4,
    sf_BeginOfTrack = 5
};

// Speeds in 1/256 of normal play.
const int16_t SPEED_NORMAL = 256;
const int16_t SPEED_PAUSE = 0;

inline int32_t makeDecoderEvent(DecoderStatus status, uint32_t value)
{
    return static_cast<int32_t>((static_cast<uint32_t>(status) << 24) | (value & 0xFFFFFFu));
}

inline uint32_t decoderEventClass(int32_t event)
{
    return static_cast<uint32_t>(event) >> 24;
}

inline uint32_t decoderEventValue(int32_t event)
{
    return static_cast<uint32_t>(event) & 0xFFFFFFu;
}

// A speed travels as int32 and is held in 16 bits: the low 16 bits, read back
// sign-extended.
inline int16_t speedFromWire(int32_t value)
{
    uint32_t low = static_cast<uint32_t>(value) & 0xFFFFu;
    return static_cast<int16_t>(low >= 0x8000u ? static_cast<int32_t>(low) - 0x10000
                                               : static_cast<int32_t>(low));
}

// Text of a stop flag for logs ("sf_Error"); "sf_?" for other values.
const char* stopFlagName(int32_t flag);

}}}
