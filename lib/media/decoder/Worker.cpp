#include "lib/media/decoder/Worker.h"

#include "common/errors/Assert.h"
#include "common/ipc/Ipc.h"

namespace qrn { namespace media { namespace decoder {

using qrn::common::system::Runnable;

Worker::Worker(const char* threadName)
    : Thread(threadName), m_WakeUp(0), m_Done(qrn::common::ipc::createCountingSemaphore(0))
{
    start();
    m_Transmission.registerCallback(this);
}

Worker::~Worker()
{
    QRN_ASSERT_FATAL(!m_WorkerActive);
    m_Job = nullptr;
    m_WakeUp.up();
    join();
}

void Worker::workerPost(Runnable* item)
{
    QRN_ASSERT_FATAL(!m_WorkerActive);
    QRN_ASSERT_FATAL(item != NULL);
    m_Job = item;
    m_WorkerActive = true;
    m_WakeUp.up();
    // The completion reaches this thread's dispatch loop.
    m_Transfer.init(nullptr, 0, 0);
    m_Done.asynchronousReceive(m_Transmission, m_Transfer);
}

bool Worker::transmissionSignaled(qrn::common::ipc::Transfer&)
{
    m_WorkerActive = false;
    return true;
}

Runnable* Worker::workerCheck()
{
    if (m_WorkerActive)
        return nullptr;
    Runnable* job = m_Job;
    m_Job = nullptr;
    return job;
}

void Worker::run()
{
    // The semaphore orders every access to the job: the poster writes it
    // before the wake-up and clears it only after the completion, which
    // follows the release of the done object below.
    m_WakeUp.down();
    while (m_Job != nullptr) {
        m_Job->run();
        m_Done.release();
        m_WakeUp.down();
    }
}

}}}
