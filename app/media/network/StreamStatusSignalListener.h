// The receiver of the stream status signal's medium events: the network
// task, which turns each into the application's message.
#pragma once

#include <cstdint>

#include "app/media/network/TaskContext.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

class StreamStatusSignalListener {
public:
    enum Signal { Inserted = 0, Ejected = 1, Stopped = 2, Unstopped = 3 };

    virtual ~StreamStatusSignalListener() {}
    virtual void statusSignal(TaskContext& context, int32_t signal) = 0;
};

}}}}
