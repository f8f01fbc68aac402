// The task context: an empty object that the network task's run loop (and
// the task runner's worker for a Task's work step) keeps in its own stack
// frame and hands, unchanged, as the first argument to every operation that
// must run on that thread. It carries no data; taking it as a parameter
// marks an operation as one for the owning thread only.
#pragma once

namespace qrn { namespace halden2 { namespace media { namespace network {

class TaskContext {
public:
    TaskContext() = default;
    TaskContext(const TaskContext&) = delete;
    TaskContext& operator=(const TaskContext&) = delete;
};

}}}}
