/*
 * Hands one item at a time to a second thread and reports back through a semaphore. workerPost
 * stores the item and wakes run(), whose release of m_Done completes the receive armed by the
 * task. m_WorkerActive is not touched by run(), so it needs no lock.
 */
#include "app/media/common/task/Worker.h"

#include "common/errors/Assert.h"
#include "common/ipc/Ipc.h"

namespace qrn { namespace halden2 { namespace media { namespace common {

namespace ipc = qrn::common::ipc;

Worker::Worker(const std::string& name) : Thread(name), m_Item(nullptr), m_Wake(0),
    m_Done(ipc::createCountingSemaphore(0)), m_WorkerActive(false)
{
    start();
}

Worker::~Worker()
{
    QRN_ASSERT_FATAL(!m_WorkerActive);
    // A null item tells run() to return, so it must be set before the wake.
    m_Item = nullptr;
    m_Wake.up();
    join();
    ipc::unlinkObject(m_Done);
}

void Worker::run()
{
    for (;;) {
        m_Wake.down();
        if (!m_Item) {
            return;
        }
        m_Item->run();
        ipc::releaseSemaphore(m_Done);
    }
}

void Worker::workerPost(qrn::common::system::Runnable* item)
{
    QRN_ASSERT_FATAL(!m_WorkerActive);
    QRN_ASSERT_FATAL(item != 0);
    m_Item = item;
    m_WorkerActive = true;
    m_Wake.up();
    // The item may already have finished here; the semaphore's count keeps its completion for this
    // receive.
    m_Transfer.init(nullptr, 0);
    m_Done->asynchronousReceive(m_Transfer);
}

bool Worker::workerCheck(const ipc::Transfer* transfer)
{
    if (transfer != &m_Transfer) {
        return false;
    }
    QRN_ASSERT_FATAL(m_WorkerActive);
    m_WorkerActive = false;
    return true;
}

}}}}
