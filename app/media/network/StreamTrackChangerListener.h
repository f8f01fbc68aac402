// What the stream track changer tells its owner, the network task, on the
// network task's thread: the current track or the range changed.
#pragma once

#include "app/media/network/TaskContext.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

class StreamTrackChangerListener {
public:
    virtual ~StreamTrackChangerListener() {}
    // trackChosen: the finished work chose a track (a location, the first
    // track of the range or a step); false when only the range or the mode
    // changed, or a refresh found new positions.
    virtual void trackChanged(TaskContext& context, bool trackChosen) = 0;
};

}}}}
