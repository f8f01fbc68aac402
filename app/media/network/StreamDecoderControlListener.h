// What the stream decoder control tells its owner (the network task), on
// the network task's thread: the end of a track it did not ask for, the
// micro-mute requests, and the decoder's position, length, tag, buffer,
// start and starvation events while a job plays.
#pragma once

#include <cstdint>

#include "app/media/network/TaskContext.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

class StreamDecoderControlListener {
public:
    virtual ~StreamDecoderControlListener() {}
    // The track ended without a stop; the decoder's stop flag.
    virtual void decoderStopped(TaskContext& context, int32_t stopFlag) = 0;
    // on = 1 asks the application for a micro-mute; 0: audio has started.
    virtual void microMuteRequest(TaskContext& context, int32_t on) = 0;
    virtual void positionChanged(TaskContext& context, uint32_t seconds) = 0;
    // Total or estimated total play time.
    virtual void playTimeChanged(TaskContext& context, uint32_t seconds) = 0;
    virtual void tagsAvailable(TaskContext& context) = 0;
    virtual void bufferStateChanged(TaskContext& context, int32_t high) = 0;
    virtual void playingStarted(TaskContext& context) = 0;
    // True: the audio has run dry waiting for the stream's data; false: it
    // flows again.
    virtual void audioStarved(TaskContext& context, bool starved) = 0;
};

}}}}
