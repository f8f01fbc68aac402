// A thread that takes runnables from its input queue in order, runs each and
// posts the same pointer to its output queue, whose owner learns of it
// through its dispatch loop. A null runnable (requestStop) ends the thread.
// The file browser and the picture store run their reads on one.
#pragma once

#include <string>

#include "common/dispatch/ProcessLocalEventQueue.h"
#include "common/system/Runnable.h"
#include "common/system/Thread.h"

namespace qrn { namespace common { namespace dispatch {

class WorkerThread : public system::Thread {
public:
    using Queue = ProcessLocalEventQueue<system::Runnable*>;

    WorkerThread(const std::string& name, Queue& input, Queue& output);
    // Stops the thread (after the runnables posted before) and joins it.
    ~WorkerThread() override;

    void run() override;
    void requestStop() override;

private:
    Queue& m_Input;
    Queue& m_Output;
};

}}}
