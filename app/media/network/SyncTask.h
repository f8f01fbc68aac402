// A unit of work that any thread may post to the network task's task runner
// and that then runs on the network task's thread, inside its run loop. The
// UPnP stack's threads and the renderer's action handlers hand work to the
// task this way. The runner owns a posted task and deletes it after run().
#pragma once

#include "app/media/network/TaskContext.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

class SyncTask {
public:
    virtual ~SyncTask() {}
    virtual void run(TaskContext& context) = 0;
};

}}}}
