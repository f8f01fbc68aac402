// A unit of blocking work for the network task in three steps: start() on
// the network task's thread, work() on the task runner's worker thread,
// finish() back on the network task's thread. At most one Task is between
// its start and its finish at any time; the runner owns a posted task and
// deletes it after finish() (or unrun, when the runner goes away first).
// A task whose work is a walk through servers on behalf of the track
// changer says so (isInterruptible): a later command may then cut its work
// short instead of waiting behind it (TaskRunner::cancelWork).
#pragma once

#include "app/media/network/TaskContext.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

class Task {
public:
    virtual ~Task() {}
    virtual void start(TaskContext& context) = 0;
    virtual void work(TaskContext& context) = 0;
    virtual void finish(TaskContext& context) = 0;
    // True when a later command may cut the work short; its finish() then
    // finds TaskRunner::wasWorkCancelled() true.
    virtual bool isInterruptible() const { return false; }
};

}}}}
