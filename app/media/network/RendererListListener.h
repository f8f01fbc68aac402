// What the renderer list tells its owner (the network task), on the task's
// thread: the list changed.
#pragma once

#include "app/media/network/TaskContext.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

class RendererListListener {
public:
    virtual ~RendererListListener() {}
    virtual void rendererListChanged(TaskContext& context) = 0;
};

}}}}
