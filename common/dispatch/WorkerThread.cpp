/*
 * Moves runnables from the input to the output queue after running them; a stop request travels
 * through the same input queue and so waits its turn.
 */
#include "common/dispatch/WorkerThread.h"

namespace qrn { namespace common { namespace dispatch {

WorkerThread::WorkerThread(const std::string& name, Queue& input, Queue& output)
    : Thread(name), m_Input(input), m_Output(output)
{
}

WorkerThread::~WorkerThread()
{
    if (isStarted()) {
        requestStop();
        join();
    }
}

void WorkerThread::run()
{
    for (;;) {
        ipc::waitForSemaphore(m_Input.getObject());
        system::Runnable* item = nullptr;
        // A count without an event, as when another taker was faster, just leads to the next wait.
        if (!m_Input.getEvent(item)) {
            continue;
        }
        if (!item) {
            return;
        }
        item->run();
        m_Output.postEvent(item);
    }
}

void WorkerThread::requestStop()
{
    m_Input.postEvent(nullptr);
}

}}}
