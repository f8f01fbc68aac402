// What the stream player tells its owner, the network task, on the network
// task's thread: a change of its state (with the state before) and of its
// speed.
#pragma once

#include <cstdint>

#include "app/media/network/TaskContext.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

class StreamPlayerListener {
public:
    virtual ~StreamPlayerListener() {}
    // The new state is read from the player.
    virtual void playerStateChanged(TaskContext& context, int32_t previousState) = 0;
    virtual void playerSpeedChanged(TaskContext& context, int16_t speed) = 0;
};

}}}}
